#include "search/search_registry.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using gs::search::SearchRegistry;

// Damages a lock the way a failing holder does.
template <class G>
void fail_while_holding(G& guarded) {
    try {
        auto held = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(guarded.damaged());
}

TEST(Cancel, SetsTheRegisteredFlag) {
    SearchRegistry registry;
    auto flag = registry.register_search("search-1");
    ASSERT_TRUE(flag.has_value());
    EXPECT_FALSE((*flag)->load());
    EXPECT_TRUE(gs::search::cancel_discogs_search("search-1", registry).has_value());
    EXPECT_TRUE((*flag)->load());
    EXPECT_TRUE(gs::search::cancel_discogs_search("search-1", registry).has_value());  // twice is fine
    EXPECT_TRUE((*flag)->load());
}

TEST(Cancel, UnknownIdIsASuccess) {
    SearchRegistry registry;
    EXPECT_TRUE(gs::search::cancel_discogs_search("never", registry).has_value());
}

TEST(Cancel, DamagedMapIsRefusedAndLeftAlone) {
    SearchRegistry registry;
    auto flag = registry.register_search("search-1");
    fail_while_holding(registry.cancel_flags);
    EXPECT_EQ(gs::search::cancel_discogs_search("search-1", registry).error(), "No se pudo cancelar la busqueda");
    EXPECT_FALSE((*flag)->load());
}

TEST(Register, ASecondRegistrationReplacesTheFirst) {
    SearchRegistry registry;
    auto first = registry.register_search("search-1");
    auto second = registry.register_search("search-1");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(gs::search::cancel_discogs_search("search-1", registry).has_value());
    EXPECT_FALSE((*first)->load());
    EXPECT_TRUE((*second)->load());
}

TEST(Register, DamagedMapRegistersNothing) {
    SearchRegistry registry;
    registry.cancel_flags.mark_damaged();
    EXPECT_FALSE(registry.register_search("search-1").has_value());
    registry.session_tokens.mark_damaged();
    EXPECT_FALSE(registry.register_session_token("remote-hybrid-search-1", "tok").has_value());
}

TEST(Remove, LeavesTheTasksFlagUsable) {
    SearchRegistry registry;
    auto flag = registry.register_search("search-1");
    registry.remove_search("search-1");
    EXPECT_TRUE((*registry.cancel_flags.lock())->empty());
    ASSERT_TRUE(gs::search::cancel_discogs_search("search-1", registry).has_value());
    EXPECT_FALSE((*flag)->load());  // nobody reaches it any more, but it still lives
}

TEST(Remove, DamagedMapIsSkippedSilently) {
    SearchRegistry registry;
    (void)registry.register_search("search-1");
    (void)registry.register_session_token("search-1", "tok");
    registry.cancel_flags.mark_damaged();
    registry.session_tokens.mark_damaged();
    registry.remove_search("search-1");
    registry.remove_session_token("search-1");
    SUCCEED();
}

class UpdateToken : public testing::Test {
protected:
    SearchRegistry registry;
    gs::search::SessionToken token = *registry.register_session_token("remote-hybrid-search-1", "old");

    std::expected<void, std::string> update(const std::string& id, const std::string& text) {
        return gs::search::update_discogs_search_auth_token(id, text, registry);
    }
    std::string current() { return **token->lock(); }
};

TEST_F(UpdateToken, ReplacesTheTextExactlyAsGiven) {
    ASSERT_TRUE(update("remote-hybrid-search-1", " new-token\t").has_value());
    EXPECT_EQ(current(), " new-token\t");
}

TEST_F(UpdateToken, BlankTokenIsRefusedBeforeAnyLookup) {
    for (const char* blank : {"", "   ", "\u3000\n"}) {
        EXPECT_EQ(update("remote-hybrid-search-1", blank).error(), "El token de sesion renovado esta vacio");
        EXPECT_EQ(update("not-registered", blank).error(), "El token de sesion renovado esta vacio");
    }
    registry.session_tokens.mark_damaged();
    EXPECT_EQ(update("remote-hybrid-search-1", "   ").error(), "El token de sesion renovado esta vacio");
    EXPECT_EQ(current(), "old");
}

TEST_F(UpdateToken, OnlyRemoteHybridSearchesHaveATokenEntry) {
    (void)registry.register_search("search-5");
    EXPECT_EQ(update("search-5", "tok").error(), "La busqueda ya no esta activa");
    registry.remove_session_token("remote-hybrid-search-1");
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "La busqueda ya no esta activa");
}

TEST_F(UpdateToken, DamagedMapOrTokenIsRefused) {
    fail_while_holding(*token);
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
    fail_while_holding(registry.session_tokens);
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
    EXPECT_EQ(update("unknown", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
}

}  // namespace
