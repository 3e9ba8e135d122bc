#include "discogs/discogs_client.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/discogs_fake.hpp"

namespace {

using gs::discogs::discogs_get;
using gs::discogs::discogs_get_with_retries;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using namespace std::chrono_literals;
using Sleeps = std::vector<std::chrono::nanoseconds>;

// The pause recorded after a successful answer. At this spacing sixty calls take 63 seconds,
// slightly more than a minute.
constexpr std::chrono::nanoseconds kPause = 1050ms;
constexpr const char* kTimeoutText =
    "Timeout al conectar con Discogs. Revisa la red o vuelve a intentarlo en unos segundos.";

// Sleeps are recorded, never taken.
class DiscogsClientTest : public ::testing::Test {
protected:
    DiscogsClientTest() {
        auto services = std::make_shared<gs::framework::AppServices>();
        // The function holds a pointer to the fixture, so it may be called only while the fixture
        // lives. The lock allows a wait to be recorded on one thread and read on another.
        services->sleep = [this](std::chrono::nanoseconds wait) {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(wait);
        };
        app_ = gs::framework::AppHandle(services);
    }

    gs::http::Client client(std::chrono::milliseconds timeout = 5s) {
        return *gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = timeout});
    }

    std::expected<gs::base::Json, std::string> get(const std::string& path, std::uint32_t attempts = 6,
                                                   std::chrono::milliseconds timeout = 5s) {
        return discogs_get_with_retries(app_, client(timeout), fake_.base() + path, "tok", {}, attempts);
    }

    // Hands out a copy made under the lock, so later waits do not change a list that is being
    // compared.
    Sleeps sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    DiscogsFake fake_;
    gs::framework::AppHandle app_;
    std::mutex mutex_;
    Sleeps sleeps_;
};

// The body carries the message "x", which is why texts after exhausted attempts end in "Mensaje de
// Discogs: x".
FakeAnswer status(int code) { return FakeAnswer::json({{"message", "x"}}, code); }
FakeAnswer ok() { return FakeAnswer::json({{"ok", true}}); }

// With zero attempts there is no last answer to describe, so a general text is returned, and the
// answer set here is never asked for.
TEST_F(DiscogsClientTest, NoAttemptsAnswersTheDefaultTextWithoutARequest) {
    fake_.answer("/x", ok());
    auto result = get("/x", 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Discogs no respondio correctamente.");
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(DiscogsClientTest, SendsTheTokenAsGivenAndAppendsQueryPairsAfterTheUrlsOwn) {
    fake_.answer("/database/search", ok());
    // The URL already has "q=a", so the pairs must be joined with "&" in their given order. The
    // space in "Deep House" is sent as "+".
    const gs::http::QueryPairs query = {{"style", "Deep House"}, {"page", "2"}};
    auto result = discogs_get(app_, client(), fake_.base() + "/database/search?q=a", " my token", query);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto logged = fake_.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].query, "q=a&style=Deep+House&page=2");
    // The token's leading space is kept: it is sent as stored, without trimming.
    EXPECT_EQ(logged[0].header("Authorization"), "Discogs token= my token");
    EXPECT_EQ(logged[0].header("User-Agent"), "GrooveseekDesktop/0.1");
    EXPECT_EQ(sleeps(), Sleeps{kPause});
}

TEST_F(DiscogsClientTest, ATokenThatWouldSplitTheHeaderNeverLeaves) {
    fake_.answer("/x", ok());
    // A line break inside a header value would end that header and turn the rest of the token into
    // another one.
    auto result = discogs_get(app_, client(), fake_.base() + "/x", "tok\r\nX-Evil: 1");
    ASSERT_FALSE(result.has_value());
    // Said as what it is, before any request and without a retry wait.
    EXPECT_EQ(result.error(),
              "El token de Discogs contiene caracteres que no se pueden enviar (saltos de linea o caracteres nulos). "
              "Vuelve a guardarlo en Settings.");
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(sleeps_.empty());
}

// The wait is held between 15 and 120 seconds, so "5" becomes 15 and "300" becomes 120. A missing
// or unreadable value gives 60, and that includes a negative number, a fraction and the date form
// of the header.
TEST_F(DiscogsClientTest, RateLimitAnswersWaitWhatRetryAfterAsksWithinBounds) {
    struct Case {
        std::optional<std::string> retry_after;
        std::int64_t wait;
    };
    const Case cases[] = {
        {std::nullopt, 60}, {"5", 15},         {"300", 120},
        {"+30", 30},        {"-5", 60},        {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
        {"2.5", 60},        {"3\xC3\xA9", 60},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        FakeAnswer limited = status(429);
        if (c.retry_after) {
            limited.header("Retry-After", *c.retry_after);
        }
        fake.script("/x", {limited, ok()});
        sleeps_.clear();
        auto result = discogs_get(app_, client(), fake.base() + "/x", "tok");
        ASSERT_TRUE(result.has_value()) << result.error();
        // The first wait comes from the header and the second is the usual pause after success.
        EXPECT_EQ(sleeps(), (Sleeps{std::chrono::seconds(c.wait), kPause})) << c.retry_after.value_or("(none)");
        EXPECT_EQ(fake.request_count(), 2u);
    }
}

TEST_F(DiscogsClientTest, SixRateLimitAnswersEndWithTheLastWaitInTheText) {
    // The last scripted answer repeats once the script runs out, so the six requests get 20 once
    // and then 30 five times.
    fake_.script("/x", {status(429).header("Retry-After", "20"), status(429).header("Retry-After", "30")});
    auto result = get("/x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Discogs siguio fallando tras 6 intentos (ultima respuesta: 429). Mensaje de Discogs: x");
    // Six waits for six requests: the wait is taken after the final attempt too.
    EXPECT_EQ(sleeps(), (Sleeps{20s, 30s, 30s, 30s, 30s, 30s}));
    EXPECT_EQ(fake_.request_count(), 6u);
}

TEST_F(DiscogsClientTest, ServerTroubleBacksOffAndDoublesUpToTwentySeconds) {
    fake_.script("/x", {status(503), status(503), status(503), status(503), status(503), ok()});
    auto recovered = get("/x");
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    EXPECT_EQ((*recovered)["ok"], true);
    // The wait doubles with each failure, and the success in sixth place is followed by the normal
    // pause, not by another back-off.
    EXPECT_EQ(sleeps(), (Sleeps{1s, 2s, 4s, 8s, 16s, kPause}));

    DiscogsFake failing;
    failing.answer("/x", status(502));
    sleeps_.clear();
    auto failed = discogs_get(app_, client(), failing.base() + "/x", "tok");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Discogs siguio fallando tras 6 intentos (ultima respuesta: 502). Mensaje de Discogs: x");
    // Doubling 16 would give 32, so the sixth wait shows the cap of 20 seconds.
    EXPECT_EQ(sleeps(), (Sleeps{1s, 2s, 4s, 8s, 16s, 20s}));
    EXPECT_EQ(failing.request_count(), 6u);
}

// Once the attempts have run out nothing will retry: the text says what kept
// happening, in Discogs' own words when its answer had some.
TEST_F(DiscogsClientTest, TheLastAttemptsTextSaysDiscogsKeptFailing) {
    // Cut at 300 bytes, inside an "á": the whole letter goes.
    std::string words;
    // Each " más" takes five bytes because "á" needs two, so the loop adds 275. With the 22 bytes
    // of "Line one. Line two ok." that makes 297. The next " m" reaches 299, and the following "á"
    // would fill bytes 300 and 301, across the limit.
    for (int i = 0; i < 55; ++i) {
        words += " más";
    }
    // The line break and tab between the two sentences are expected to come out as a single space.
    const std::string long_message = "Line one.\n\tLine two ok." + words + " más más más más";
    const std::string cut = "Line one. Line two ok." + words + " m...";
    struct Case {
        const char* name;
        std::vector<FakeAnswer> answers;
        // Doubles as the expected number of requests, since none of these answers ends the call
        // early.
        std::uint32_t attempts;
        std::string text;
    };
    // The quoted part is left out when the body is not JSON or its message is not a string. A
    // single attempt uses the singular "intento", and with mixed answers the status and the words
    // both come from the last one.
    const Case cases[] = {
        {"a query Discogs cannot answer",
         {FakeAnswer::json({{"message", "Query time exceeded. Please try a simpler query."}}, 500)},
         6,
         "Discogs siguio fallando tras 6 intentos (ultima respuesta: 500). Mensaje de Discogs: Query time exceeded. "
         "Please try a simpler query."},
        {"a body without a message",
         {FakeAnswer::text(503, "<html>Service Unavailable</html>", "text/html")},
         2,
         "Discogs siguio fallando tras 2 intentos (ultima respuesta: 503)."},
        {"a message that is no text",
         {FakeAnswer::json({{"message", 5}}, 504)},
         1,
         "Discogs siguio fallando tras 1 intento (ultima respuesta: 504)."},
        {"the last answer's status and words",
         {FakeAnswer::json({{"message", "You are making requests too quickly."}}, 429),
          FakeAnswer::json({{"message", "Bad gateway."}}, 502)},
         2,
         "Discogs siguio fallando tras 2 intentos (ultima respuesta: 502). Mensaje de Discogs: Bad gateway."},
        {"a long message on many lines",
         {FakeAnswer::json({{"message", long_message}}, 500)},
         1,
         "Discogs siguio fallando tras 1 intento (ultima respuesta: 500). Mensaje de Discogs: " + cut},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.script("/x", c.answers);
        auto result = discogs_get_with_retries(app_, client(), fake.base() + "/x", "tok", {}, c.attempts);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
        EXPECT_EQ(fake.request_count(), c.attempts) << c.name;
    }
}

TEST_F(DiscogsClientTest, TimeOutsAndServerTroubleShareOneBackOff) {
    // The first answer arrives after two seconds, well past the 150 ms limit, so it counts as a
    // time-out. The 500 that follows waits 2 s: it continues the same doubling instead of starting
    // again at 1 s.
    fake_.script("/x", {ok().after(2s), status(500), ok()});
    auto result = get("/x", 6, 150ms);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(sleeps(), (Sleeps{1s, 2s, kPause}));
    EXPECT_EQ(fake_.request_count(), 3u);
}

TEST_F(DiscogsClientTest, TimeOutsToTheLastAttemptAnswerTheTimeoutText) {
    fake_.answer("/x", ok().after(2s));
    auto result = get("/x", 2, 100ms);
    ASSERT_FALSE(result.has_value());
    // When the last attempt times out there is no status to report, so this text takes the place
    // of the one that counts attempts.
    EXPECT_EQ(result.error(), kTimeoutText);
    EXPECT_EQ(sleeps(), (Sleeps{1s, 2s}));
}

// A refused connection gives up without using the remaining attempts. The single wait of 1 s shows
// it, as a second back-off would have added 2 s.
TEST_F(DiscogsClientTest, RefusedAnswersAtOnceAfterOneBackOff) {
    gs::fakes::RefusingPort refusing;
    auto result = discogs_get(app_, client(), refusing.base() + "/releases/1", "tok");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "No se pudo conectar con Discogs: error sending request for url (" + refusing.base() + "/releases/1)");
    EXPECT_EQ(sleeps(), Sleeps{1s});
}

TEST_F(DiscogsClientTest, FailuresThatAreNotRetriedAnswerAtOnceWithoutSleeping) {
    struct Case {
        FakeAnswer answer;
        std::string text;
    };
    const std::string url = "/releases/7";
    const Case cases[] = {
        {status(401), "Token de Discogs invalido o no autorizado (401)."},
        {status(403), "Discogs rechazo el token o la peticion (403). Revisa permisos y estado de la cuenta."},
        {status(404), "Discogs devolvio un error inesperado: HTTP status client error (404 Not Found) for url ({url})"},
        {status(501),
         "Discogs devolvio un error inesperado: HTTP status server error (501 Not Implemented) for url ({url})"},
        {FakeAnswer::text(200, "<html>busy</html>", "text/html"), "la respuesta no es JSON valido"},
        {FakeAnswer::text(200, "", "application/json"), "la respuesta no es JSON valido"},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.answer(url, c.answer);
        sleeps_.clear();
        auto result = discogs_get(app_, client(), fake.base() + url, "tok");
        ASSERT_FALSE(result.has_value());
        std::string expected = c.text;
        if (auto at = expected.find("{url}"); at != std::string::npos) {
            // Five is the length of "{url}".
            expected.replace(at, 5, fake.base() + url);
        }
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(fake.request_count(), 1u) << expected;
        EXPECT_TRUE(sleeps().empty()) << expected;
    }
}

// Whether asking again later may help: callers that retry on their own
// (the seller inventory pages) stop early on the failures that cannot pass.
TEST_F(DiscogsClientTest, FailuresSayWhetherTheyMayPass) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        bool transient;
    };
    // A good answer whose body is broken off, so the headers arrive but the JSON cannot be read to
    // its end.
    FakeAnswer cut = ok();
    cut.cut_body = true;
    // Transient is not the same as retried within the call: 501 fails at once in the test above,
    // yet is flagged as something that may pass. A cut body counts as lasting, like a body that is
    // not JSON.
    const Case cases[] = {
        {"400", status(400), false},
        {"404", status(404), false},
        {"422", status(422), false},
        {"401", status(401), false},
        {"403", status(403), false},
        {"not JSON", FakeAnswer::text(200, "<html>busy</html>", "text/html"), false},
        {"cut body", cut, false},
        {"429", status(429), true},
        {"503", status(503), true},
        {"501", status(501), true},
        {"time-out", ok().after(2s), true},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.answer("/x", c.answer);
        // The short time-out applies to every row but matters only for the delayed one. Two
        // attempts are enough to run out on the answers that are retried.
        auto result = gs::discogs::discogs_get_judged(app_, client(150ms), fake.base() + "/x", "tok", {}, 2);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().transient, c.transient) << c.name << ": " << result.error().text;
        EXPECT_FALSE(result.error().text.empty()) << c.name;
    }
    gs::fakes::RefusingPort refusing;
    auto refused = gs::discogs::discogs_get_judged(app_, client(), refusing.base() + "/x", "tok", {}, 2);
    ASSERT_FALSE(refused.has_value());
    // No connection was made, yet a later try may find the server there, so this counts as
    // transient too.
    EXPECT_TRUE(refused.error().transient);
}

// The status of the answer that failed the call, for callers to decide on;
// none when no answer came.
TEST_F(DiscogsClientTest, FailuresCarryTheStatusOfTheirAnswer) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        std::optional<int> status;
    };
    // The status belongs to the answer that came, even when it was not the status that failed the
    // call: a 200 with an HTML body reports 200. A time-out has no answer and therefore no status.
    const Case cases[] = {
        {"401", status(401), 401},
        {"403", status(403), 403},
        {"404", status(404), 404},
        {"not JSON", FakeAnswer::text(200, "<html>busy</html>", "text/html"), 200},
        {"429", status(429), 429},
        {"503", status(503), 503},
        {"time-out", ok().after(2s), std::nullopt},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.answer("/x", c.answer);
        auto result = gs::discogs::discogs_get_judged(app_, client(150ms), fake.base() + "/x", "tok", {}, 2);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().status, c.status) << c.name << ": " << result.error().text;
    }
    gs::fakes::RefusingPort refusing;
    auto refused = gs::discogs::discogs_get_judged(app_, client(), refusing.base() + "/x", "tok", {}, 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, std::nullopt);
    // The line break in the token stops the call before anything is sent. There is then no status,
    // and asking again with the same token cannot help.
    auto unsendable = gs::discogs::discogs_get_judged(app_, client(), fake_.base() + "/x", "t\nok", {}, 2);
    ASSERT_FALSE(unsendable.has_value());
    EXPECT_FALSE(unsendable.error().transient);
    EXPECT_EQ(unsendable.error().status, std::nullopt);
}

// The body "null" is valid JSON and must not be confused with a failure or with an empty body. The
// result holds a value, and that value is null.
TEST_F(DiscogsClientTest, ANullBodyIsAnAnswer) {
    fake_.answer("/x", FakeAnswer::text(200, "null", "application/json"));
    auto result = get("/x");
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
}

TEST_F(DiscogsClientTest, PausesLongerWhenFewRequestsAreLeft) {
    struct Case {
        std::optional<std::string> remaining;
        std::chrono::nanoseconds pause;
    };
    // Three or fewer requests left, zero and negative numbers included, lengthen the pause to 5 s.
    // From four upwards, or when the header is missing or unreadable, the normal pause applies.
    const Case cases[] = {
        {"3", 5s}, {"0", 5s}, {"-1", 5s}, {"4", kPause}, {"59", kPause}, {"abc", kPause}, {std::nullopt, kPause},
    };
    for (const auto& c : cases) {
        FakeAnswer answer = ok();
        if (c.remaining) {
            answer.header("X-Discogs-Ratelimit-Remaining", *c.remaining);
        }
        fake_.answer("/x", answer);
        sleeps_.clear();
        ASSERT_TRUE(get("/x").has_value());
        EXPECT_EQ(sleeps(), Sleeps{c.pause}) << c.remaining.value_or("(none)");
    }
}

// The stand-in's answers carry Discogs's rate-limit headers, counted per
// token in a rolling minute, on every answer, refused ones included.
TEST_F(DiscogsClientTest, TheStandInSendsTheRateLimitHeadersPerToken) {
    fake_.answer("/x", ok());
    fake_.answer("/missing", status(404));
    auto http = client();
    // Sends the request straight through the HTTP client, because the client functions return only
    // the body and not the headers.
    const auto headers = [&](const std::string& path, const std::string& token) {
        auto request = gs::http::Request::get(fake_.base() + path);
        request.header("Authorization", "Discogs token=" + token);
        auto response = http.send(request);
        EXPECT_TRUE(response.has_value());
        std::vector<std::string> values;
        for (const char* name :
             {"X-Discogs-Ratelimit", "X-Discogs-Ratelimit-Used", "X-Discogs-Ratelimit-Remaining"}) {
            // A missing header or answer becomes a readable marker, so the comparison fails with a
            // clear text.
            values.emplace_back(response ? response->header(name).value_or("(none)") : "(no answer)");
        }
        return values;
    };
    using Values = std::vector<std::string>;
    EXPECT_EQ(headers("/x", "a"), (Values{"60", "1", "59"}));
    EXPECT_EQ(headers("/x", "a"), (Values{"60", "2", "58"}));
    EXPECT_EQ(headers("/x", "b"), (Values{"60", "1", "59"})) << "each token has its own allowance";
    // A 404 also uses up allowance. This is the third request for "a", as the one for "b" was
    // counted separately.
    EXPECT_EQ(headers("/missing", "a"), (Values{"60", "3", "57"}));
    // Three requests of "a" are already counted, so these 57 bring it to exactly 60.
    for (int i = 4; i <= 60; ++i) {
        headers("/x", "a");
    }
    // The 61st request leaves the used count at 60 and the remaining count at 0, not at 61 and -1.
    EXPECT_EQ(headers("/x", "a"), (Values{"60", "60", "0"})) << "past the allowance nothing is left";
}

TEST(DiscogsHeaderReaders, RetryAfter) {
    using gs::discogs::rate_limit_wait_seconds;
    EXPECT_EQ(rate_limit_wait_seconds(std::nullopt), 60u);
    EXPECT_EQ(rate_limit_wait_seconds("15"), 15u);
    EXPECT_EQ(rate_limit_wait_seconds("14"), 15u);
    EXPECT_EQ(rate_limit_wait_seconds("0"), 15u);
    EXPECT_EQ(rate_limit_wait_seconds("120"), 120u);
    EXPECT_EQ(rate_limit_wait_seconds("0090"), 90u);
    // The largest unsigned 64-bit number still parses and is cut to 120. One more, in the list
    // below, overflows and counts as unreadable, which gives 60.
    EXPECT_EQ(rate_limit_wait_seconds("18446744073709551615"), 120u);
    // The whole value has to be digits with at most one leading plus. Spaces, units and exponents
    // are not skipped over or read in part.
    for (const char* odd : {"", "+", "-", "++5", "5 ", " 5", "5s", "1e2", "18446744073709551616", "\t"}) {
        EXPECT_EQ(rate_limit_wait_seconds(odd), 60u) << '"' << odd << '"';
    }
}

TEST(DiscogsHeaderReaders, RequestsLeft) {
    using gs::discogs::requests_left;
    EXPECT_EQ(requests_left("3"), 3);
    EXPECT_EQ(requests_left("+3"), 3);
    EXPECT_EQ(requests_left("-1"), -1);
    // Both ends of the signed 64-bit range are accepted, while the first number above it is
    // rejected below instead of being cut to the maximum.
    EXPECT_EQ(requests_left("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(requests_left("9223372036854775807"), INT64_MAX);
    for (const char* odd : {"", "abc", "9223372036854775808", "-", "3.0", " 3", "3\x7F"}) {
        EXPECT_FALSE(requests_left(odd).has_value()) << '"' << odd << '"';
    }
    // No header and an unreadable one give the same empty result, which the pause test above
    // treats as no reason to slow down.
    EXPECT_FALSE(requests_left(std::nullopt).has_value());
}

}  // namespace
