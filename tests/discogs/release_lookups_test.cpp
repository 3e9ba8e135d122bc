/*
 * Runs the two release lookups, the styles of a release and the ratings given by named users,
 * against a fake HTTP server. A test sets the fake's answers, calls a lookup through an app
 * pointed at the fake's address, then inspects the result, the logged requests and the recorded
 * pauses. The lookups fail differently: a bad styles answer becomes an error text, while a bad
 * rating answer only leaves that user out. A missing token is an error for both, unless the user
 * list is empty.
 */
#include "discogs/release_lookups.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discogs/discogs_test_app.hpp"
#include "fakes/discogs_fake.hpp"
#include "support/texts.hpp"

namespace {

using gs::base::Json;
using gs::discogs::RaterHit;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using gs::fakes::FakeRequest;
using namespace std::chrono_literals;

class ReleaseLookups : public testing::Test {
protected:
    ReleaseLookups() : test_app_(fake_.base()) {}

    // Must stay declared before test_app_: members are built in declaration order, and the app's
    // constructor argument calls base() on this fake.
    DiscogsFake fake_;
    gs::testing::DiscogsTestApp test_app_;
};

TEST_F(ReleaseLookups, StylesAnswerTheTextsInOrderWithTheLookupsOwnHeaders) {
    // The number and the null are skipped, not turned into text and not treated as an error.
    fake_.answer("/releases/123", FakeAnswer::json({{"styles", {"Techno", 5, nullptr, "Minimal"}}}));
    auto styles = gs::discogs::fetch_release_styles(test_app_.app(), "u1", "123");
    ASSERT_TRUE(styles.has_value()) << styles.error();
    EXPECT_EQ(*styles, (std::vector<std::string>{"Techno", "Minimal"}));
    auto logged = fake_.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "/releases/123");
    EXPECT_EQ(logged[0].header("Authorization"), "Discogs token=tok");
    EXPECT_EQ(logged[0].header("User-Agent"), "Grooveseek/1.0 +https://grooveseek.app");
}

TEST_F(ReleaseLookups, StylesThatAreNoListAnswerAnEmptyList) {
    // All four are valid JSON with status 200, so an unexpected shape is a success without styles;
    // only a body that is not JSON is an error.
    for (const char* body : {R"({})", R"({"styles":"Techno"})", R"(["Techno"])", "null"}) {
        fake_.answer("/releases/1", FakeAnswer::text(200, body, "application/json"));
        auto styles = gs::discogs::fetch_release_styles(test_app_.app(), "u1", "1");
        ASSERT_TRUE(styles.has_value()) << body;
        EXPECT_TRUE(styles->empty()) << body;
    }
}

TEST_F(ReleaseLookups, StylesFailWithTheStatusOrTheClientsText) {
    struct Case {
        FakeAnswer answer;
        const char* text;
    };
    // Other success codes fail too: 299 carries a readable JSON body and is still reported by its
    // status.
    const Case cases[] = {
        {FakeAnswer::json({}, 429), "HTTP 429 Too Many Requests"},
        {FakeAnswer::json({}, 404), "HTTP 404 Not Found"},
        {FakeAnswer::text(204, ""), "HTTP 204 No Content"},
        {FakeAnswer::json({}, 503), "HTTP 503 Service Unavailable"},
        {FakeAnswer::text(299, "{}"), "HTTP 299 <unknown status code>"},
        {FakeAnswer::text(200, "<html></html>", "text/html"), "la respuesta no es JSON valido"},
    };
    for (const auto& c : cases) {
        // A fresh fake and app for each case start the request count and the recorded pauses at
        // zero, so the checks below speak for one call alone.
        DiscogsFake fake;
        gs::testing::DiscogsTestApp test_app(fake.base());
        fake.answer("/releases/1", c.answer);
        auto styles = gs::discogs::fetch_release_styles(test_app.app(), "u1", "1");
        ASSERT_FALSE(styles.has_value()) << c.text;
        EXPECT_EQ(styles.error(), c.text);
        EXPECT_EQ(fake.request_count(), 1u) << c.text;  // never retried
        EXPECT_TRUE(test_app.sleeps().empty());
    }
}

TEST_F(ReleaseLookups, StylesOfAnUnreachableApiNameTheAddress) {
    gs::fakes::RefusingPort refusing;
    gs::testing::DiscogsTestApp test_app(refusing.base());
    auto styles = gs::discogs::fetch_release_styles(test_app.app(), "u1", "77");
    ASSERT_FALSE(styles.has_value());
    EXPECT_EQ(styles.error(), "error sending request for url (" + refusing.base() + "/releases/77)");
}

TEST_F(ReleaseLookups, TheReleaseIdStaysOnePathSegment) {
    fake_.fallback([](const FakeRequest&) { return FakeAnswer::json({{"styles", Json::array()}}); });
    ASSERT_TRUE(gs::discogs::fetch_release_styles(test_app_.app(), "u1", "1/rating/x?y#z% w").has_value());
    // Slash, question mark, hash, percent and space are all encoded, so the id cannot open a
    // further segment or a query. The percent sign becomes %25, which keeps decoding exact.
    EXPECT_EQ(fake_.requests().at(0).target, "/releases/1%2Frating%2Fx%3Fy%23z%25%20w");
    // Dot segments are names here, not steps up the path.
    ASSERT_TRUE(gs::discogs::fetch_release_styles(test_app_.app(), "u1", "..").has_value());
    EXPECT_EQ(fake_.requests().at(1).target, "/releases/%2E%2E");
}

TEST_F(ReleaseLookups, StylesWithoutATokenFailBeforeAnyRequest) {
    auto styles = gs::discogs::fetch_release_styles(test_app_.app(), "someone-else", "1");
    ASSERT_FALSE(styles.has_value());
    EXPECT_EQ(styles.error(), gs::testing::kNoDiscogsToken);
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(ReleaseLookups, LookupRequestsAreBoundedInTime) {
    // Not set by the lookups' own rules: without it a stalled answer would
    // hold the page's call forever.
    EXPECT_EQ(gs::discogs::lookup_client_options().timeout, std::chrono::milliseconds(20s));
    EXPECT_EQ(gs::discogs::lookup_client_options().user_agent, "Grooveseek/1.0 +https://grooveseek.app");
}

TEST_F(ReleaseLookups, NoRatersAnswerAtOnceWithoutTokenOrRequest) {
    // An empty list is answered before the token is looked up, so the log of secret reads stays
    // empty as well.
    auto hits = gs::discogs::fetch_rater_ratings(test_app_.app(), "nobody", 1, {});
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty());
    EXPECT_TRUE(test_app_.secrets().calls().empty());
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(test_app_.sleeps().empty());
}

TEST_F(ReleaseLookups, RatersWithoutARatingAreLeftOutAndEachIsFollowedByAPause) {
    fake_.answer("/releases/7/rating/alice", FakeAnswer::json({{"username", "alice"}, {"rating", 4}}));
    fake_.answer("/releases/7/rating/bob", FakeAnswer::json({{"message", "down"}}, 500));
    // A rating of 0 arrives with status 200 but means the user gave none, so carol is left out
    // like bob.
    fake_.answer("/releases/7/rating/carol", FakeAnswer::json({{"rating", 0}}));
    auto hits = gs::discogs::fetch_rater_ratings(test_app_.app(), "u1", 7, {"alice", "bob", "carol"});
    ASSERT_TRUE(hits.has_value()) << hits.error();
    EXPECT_EQ(*hits, (std::vector<RaterHit>{{"alice", 4}}));
    // Three raters, three pauses: one follows the failed request and one follows the last rater
    // too.
    EXPECT_EQ(test_app_.sleeps(), (std::vector<std::chrono::nanoseconds>{200ms, 200ms, 200ms}));
    const auto logged = fake_.requests();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1].target, "/releases/7/rating/bob");
    EXPECT_EQ(logged[1].header("Authorization"), "Discogs token=tok");
}

TEST_F(ReleaseLookups, OnlyAPlainPositiveIntegerIsARating) {
    struct Case {
        const char* body;
        bool kept;
    };
    // The upper limit is that of an unsigned 32-bit number: 4294967295 is kept, and 4294967296 is
    // dropped instead of wrapping to 0. A float, a text or a body that is not JSON loses the hit
    // but not the call.
    const Case cases[] = {
        {R"({"rating":5})", true},          {R"({"rating":4.0})", false},        {R"({"rating":-1})", false},
        {R"({"rating":"4"})", false},       {R"({"rating":null})", false},       {R"({})", false},
        {R"({"rating":4294967295})", true}, {R"({"rating":4294967296})", false}, {"not json", false},
    };
    for (const auto& c : cases) {
        fake_.answer("/releases/1/rating/r", FakeAnswer::text(200, c.body, "application/json"));
        auto hits = gs::discogs::fetch_rater_ratings(test_app_.app(), "u1", 1, {"r"});
        ASSERT_TRUE(hits.has_value());
        EXPECT_EQ(hits->size(), c.kept ? 1u : 0u) << c.body;
    }
}

TEST_F(ReleaseLookups, UnreachableRatersAreLeftOut) {
    gs::fakes::RefusingPort refusing;
    gs::testing::DiscogsTestApp test_app(refusing.base());
    auto hits = gs::discogs::fetch_rater_ratings(test_app.app(), "u1", 1, {"a", "b"});
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(test_app.sleeps().size(), 2u);
}

TEST_F(ReleaseLookups, RatersAreAskedAsSentEvenTwiceAndEncoded) {
    fake_.fallback([](const FakeRequest&) { return FakeAnswer::json({{"rating", 3}}); });
    auto hits = gs::discogs::fetch_rater_ratings(test_app_.app(), "u1", -5, {"Dj Ä/b?c", "x", "x"});
    ASSERT_TRUE(hits.has_value());
    // Hits carry the names as given, while only the request path is encoded; the repeated name
    // yields two hits.
    EXPECT_EQ(*hits, (std::vector<RaterHit>{{"Dj Ä/b?c", 3}, {"x", 3}, {"x", 3}}));
    const auto logged = fake_.requests();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].target, "/releases/-5/rating/Dj%20%C3%84%2Fb%3Fc");

    ASSERT_TRUE(gs::discogs::fetch_rater_ratings(test_app_.app(), "u1", 1, {".", ".."}).has_value());
    // The log still holds the three requests from above, hence indexes 3 and 4.
    EXPECT_EQ(fake_.requests().at(3).target, "/releases/1/rating/%2E");
    EXPECT_EQ(fake_.requests().at(4).target, "/releases/1/rating/%2E%2E");
}

TEST_F(ReleaseLookups, RatingsWithoutATokenFail) {
    auto hits = gs::discogs::fetch_rater_ratings(test_app_.app(), "someone-else", 1, {"a"});
    ASSERT_FALSE(hits.has_value());
    EXPECT_EQ(hits.error(), gs::testing::kNoDiscogsToken);
    EXPECT_EQ(fake_.request_count(), 0u);
}

}  // namespace
