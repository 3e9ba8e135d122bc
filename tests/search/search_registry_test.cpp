/*
 * Exercises SearchRegistry, which keeps cancel flags, session tokens and tracked runs in three
 * separately locked maps. A search registers a flag and may be tracked as a run under that flag,
 * so cancelling or interrupting reaches the task through shared state. A lock whose holder failed
 * counts as damaged: registering, cancelling and updating then return an error, while removing
 * carries on without reporting one. Each test builds its own registry, so damage does not spread
 * between tests.
 */
#include "search/search_registry.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using gs::search::SearchRegistry;

// Damages a lock the way a failing holder does.
template <class G>
void fail_while_holding(G& guarded) {
    try {
        // Must be a named object, so that the lock is still held when the exception unwinds
        // through it.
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

// The second call stores a new flag under the same id. Cancelling then reaches the new holder
// alone, and the first task's flag stays clear.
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

// Removal drops the registry's hold on the flag and does not set it. A later cancel meets an
// unknown id, which counts as success.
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
    // Declared after registry, which its initialiser needs. It refers to the same text the
    // registry updates, which is how current() sees a change.
    gs::search::SessionToken token = *registry.register_session_token("remote-hybrid-search-1", "old");

    std::expected<void, std::string> update(const std::string& id, const std::string& text) {
        return gs::search::update_discogs_search_auth_token(id, text, registry);
    }
    // The first star takes the lock result, the second the text. Neither is checked, so do not
    // call this once the token is damaged.
    std::string current() { return **token->lock(); }
};

TEST_F(UpdateToken, ReplacesTheTextExactlyAsGiven) {
    ASSERT_TRUE(update("remote-hybrid-search-1", " new-token\t").has_value());
    EXPECT_EQ(current(), " new-token\t");
}

// The blank check comes before the map is touched: an unknown id and even a damaged map give the
// blank error. Blank goes beyond ASCII, as U+3000 is the ideographic space.
TEST_F(UpdateToken, BlankTokenIsRefusedBeforeAnyLookup) {
    for (const char* blank : {"", "   ", "\u3000\n"}) {
        EXPECT_EQ(update("remote-hybrid-search-1", blank).error(), "El token de sesion renovado esta vacio");
        EXPECT_EQ(update("not-registered", blank).error(), "El token de sesion renovado esta vacio");
    }
    registry.session_tokens.mark_damaged();
    EXPECT_EQ(update("remote-hybrid-search-1", "   ").error(), "El token de sesion renovado esta vacio");
    EXPECT_EQ(current(), "old");
}

// register_search fills the flag map and not the token map, so a registered search without a token
// gets the same answer as one whose token was removed.
TEST_F(UpdateToken, OnlyRemoteHybridSearchesHaveATokenEntry) {
    (void)registry.register_search("search-5");
    EXPECT_EQ(update("search-5", "tok").error(), "La busqueda ya no esta activa");
    registry.remove_session_token("remote-hybrid-search-1");
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "La busqueda ya no esta activa");
}

// Damages the token under an intact map first, then the map itself. The unknown id in the last
// check gets the damage error and not the inactive one, so the map's lock is tested before the id
// is looked up.
TEST_F(UpdateToken, DamagedMapOrTokenIsRefused) {
    fail_while_holding(*token);
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
    fail_while_holding(registry.session_tokens);
    EXPECT_EQ(update("remote-hybrid-search-1", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
    EXPECT_EQ(update("unknown", "tok").error(), "No se pudo actualizar la sesion de la busqueda");
}

}  // namespace

namespace {

TEST(Runs, APageOrAUserThatGoesAwayInterruptsOnlyItsOwnRuns) {
    SearchRegistry registry;
    struct Started {
        std::string id, webview, user;
    };
    const std::vector<Started> started = {{"a", "main", "u1"}, {"b", "main", "u2"}, {"c", "other", "u1"}};
    std::vector<gs::search::TrackedRun> tracked;
    std::vector<gs::search::CancelFlag> flags;
    for (const auto& run : started) {
        flags.push_back(*registry.register_search(run.id));
        // The run shares the flag registered above, so an interruption also sets the flag the task
        // holds.
        tracked.push_back(*registry.track_run(run.id, "", flags.back()));
        registry.claim_run(run.id, run.webview, run.user);
    }
    auto state = [&] {
        std::string text;
        for (std::size_t i = 0; i < started.size(); ++i) {
            text += flags[i]->load() ? (tracked[i].interrupted->load() ? "I" : "C") : "-";
        }
        return text;
    };
    EXPECT_EQ(registry.interrupt_page_runs("nowhere").size(), 0U);
    EXPECT_EQ(state(), "---");
    EXPECT_EQ(registry.interrupt_page_runs("main").size(), 2U);
    EXPECT_EQ(state(), "II-");
    // Counts a again as well as c, because an interrupted run stays recorded until finish_run.
    EXPECT_EQ(registry.interrupt_user_runs("u1").size(), 2U);
    EXPECT_EQ(state(), "III");

    // An ended run sets its end and is no one's any more.
    EXPECT_FALSE(tracked[2].end->finished());
    registry.finish_run("c");
    EXPECT_TRUE(tracked[2].end->finished());
    EXPECT_TRUE(gs::search::wait_for_ends({tracked[2].end}, std::chrono::milliseconds(0)));
    EXPECT_FALSE(gs::search::wait_for_ends({tracked[0].end}, std::chrono::milliseconds(1)));
    EXPECT_EQ(registry.interrupt_user_runs("u1").size(), 1U);
    registry.claim_run("c", "main", "u1");  // too late: nothing is recorded
    EXPECT_EQ((*registry.runs.lock())->size(), 2U);
}

// Tracking saved-1 again interrupts the first run at once and hands back its end in earlier, which
// a caller can pass to wait_for_ends. The run of saved-2 is left alone.
TEST(Runs, ASecondRunOfASavedSearchInterruptsTheFirstAndWaitsForIt) {
    SearchRegistry registry;
    auto first_flag = *registry.register_search("first");
    auto first = *registry.track_run("first", "saved-1", first_flag);
    EXPECT_TRUE(first.earlier.empty());
    auto other_flag = *registry.register_search("other");
    auto other = *registry.track_run("other", "saved-2", other_flag);
    auto second_flag = *registry.register_search("second");
    auto second = *registry.track_run("second", "saved-1", second_flag);
    ASSERT_EQ(second.earlier.size(), 1U);
    EXPECT_EQ(second.earlier[0], first.end);
    EXPECT_TRUE(first_flag->load() && first.interrupted->load());
    EXPECT_FALSE(other_flag->load());
    EXPECT_FALSE(second_flag->load());
    EXPECT_TRUE(other.earlier.empty());

    registry.runs.mark_damaged();
    EXPECT_FALSE(registry.track_run("third", "saved-1", second_flag).has_value());
}

}  // namespace
