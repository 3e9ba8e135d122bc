/*
 * Checks an HTTP client against local fake servers: what goes out on the wire, how answers come
 * back and how failures are classified. A typical test scripts answers by path on a fake, builds a
 * client, sends a request, then compares the result and often the fake's request log. Failures
 * have two layers: send() itself fails when no usable answer arrived, while a transfer that breaks
 * after the headers gives a response whose bytes() or json() hold the error. Different causes can
 * share one message, so tests also look at kind() and the is_ predicates. Time bounds sit between
 * the expected cut-off and the next longer limit, which shows what ended the transfer.
 */
#include "http/http_client.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "support/env_var.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using gs::fakes::FakeAnswer;
using gs::fakes::FakeRequest;
using gs::fakes::HttpFake;
using gs::http::Client;
using gs::http::ClientOptions;
using gs::http::ErrorKind;
using gs::http::Request;
using gs::testing::EnvVar;
using gs::testing::TempDir;
using gs::testing::write_file;
using namespace std::chrono_literals;

// Callers name just the options they care about and the others keep their defaults. A test that
// expects building to fail calls Client::build itself, because this helper counts a failed build
// as a test failure.
Client client(ClientOptions options = {}) {
    auto built = Client::build(std::move(options));
    EXPECT_TRUE(built.has_value());
    return *built;
}

TEST(HttpClient, SendsUserAgentHeadersAndQueryAfterTheUrlsOwnQuery) {
    HttpFake fake;
    fake.answer("/echo", FakeAnswer::json({{"ok", true}}));
    auto request = Request::get(fake.base() + "/echo?first=1&b=x");
    // The pairs repeat a key and mix blanks, reserved, non-ASCII and plain punctuation characters,
    // so that both order and encoding show in the logged query.
    request.header("Authorization", "Discogs token= padded ")
        .query_pairs({{"style", "Deep House"}, {"q", "a&b=c/ñ"}, {"style", "EBM"}, {"keep", "*-._~"}});

    auto response = client({.user_agent = "GrooveseekDesktop/0.1"}).send(request);

    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status(), 200);
    auto logged = fake.requests();
    // Fatal on purpose, because the lines below read element 0.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    // The URL's own query stays first and unchanged, then the pairs follow in call order with both
    // style entries kept. Encoding is that of forms: a blank becomes +, & becomes %26, ñ becomes
    // its two UTF-8 bytes %C3%B1, and ~ becomes %7E while * - . _ pass as they are.
    EXPECT_EQ(logged[0].query, "first=1&b=x&style=Deep+House&q=a%26b%3Dc%2F%C3%B1&style=EBM&keep=*-._%7E");
    EXPECT_EQ(logged[0].header("User-Agent"), "GrooveseekDesktop/0.1");
    // The inner blank arrives; the trailing one is dropped by the receiver's header parsing.
    EXPECT_EQ(logged[0].header("Authorization"), "Discogs token= padded");
    EXPECT_TRUE(logged[0].body.empty());
}

TEST(HttpClient, AnswersFirstHeaderInstanceByAnyCaseAndTheBody) {
    HttpFake fake;
    // The control byte at the end of the body checks that bytes are handed over untouched. The
    // header is sent twice with different values to show which one a lookup answers.
    fake.answer("/h", FakeAnswer::text(200, "raw bytes\x01", "application/octet-stream")
                          .header("X-Discogs-Ratelimit-Remaining", "3")
                          .header("X-Discogs-Ratelimit-Remaining", "9"));
    auto response = client().send(Request::get(fake.base() + "/h"));
    ASSERT_TRUE(response.has_value());
    // Asked in lower case although it was sent in mixed case. The first value, 3, wins over the
    // later 9.
    EXPECT_EQ(response->header("x-discogs-ratelimit-remaining"), "3");
    EXPECT_FALSE(response->header("retry-after").has_value());
    ASSERT_TRUE(response->bytes().has_value());
    EXPECT_EQ(*response->bytes(), "raw bytes\x01");
    EXPECT_EQ(response->url(), fake.base() + "/h");
}

TEST(HttpClient, ParsesJsonBodiesAndNamesBodiesThatAreNotJson) {
    HttpFake fake;
    fake.answer("/null", FakeAnswer::text(200, "null", "application/json"));
    fake.answer("/html", FakeAnswer::text(200, "<html>hi</html>", "text/html"));
    fake.answer("/empty", FakeAnswer::text(200, "", "application/json"));
    auto http = client();

    auto null_body = http.send(Request::get(fake.base() + "/null"))->json();
    ASSERT_TRUE(null_body.has_value());
    // The literal null is valid JSON, so it must come back as a value holding null and not be
    // confused with a failed parse.
    EXPECT_TRUE(null_body->is_null());
    // The empty body is labelled application/json and still fails, so the declared type does not
    // make a body count as JSON.
    for (const char* path : {"/html", "/empty"}) {
        auto body = http.send(Request::get(fake.base() + path))->json();
        ASSERT_FALSE(body.has_value()) << path;
        EXPECT_EQ(body.error().kind(), ErrorKind::decode);
        EXPECT_EQ(body.error().message(), "la respuesta no es JSON valido");
    }
}

TEST(HttpClient, StatusErrorsNameTheCodeTheReasonAndTheUrl) {
    struct Case {
        int status;
        const char* text;
    };
    // 4xx codes read as client errors and 5xx as server errors. A code without a known phrase,
    // such as 599, still gets its class and a placeholder for the reason. {base} stands for the
    // fake's address, which is known only at run time.
    const Case cases[] = {
        {404, "HTTP status client error (404 Not Found) for url ({base}/s?a=1)"},
        {429, "HTTP status client error (429 Too Many Requests) for url ({base}/s?a=1)"},
        {501, "HTTP status server error (501 Not Implemented) for url ({base}/s?a=1)"},
        {599, "HTTP status server error (599 <unknown status code>) for url ({base}/s?a=1)"},
    };
    HttpFake fake;
    auto http = client();
    for (const auto& c : cases) {
        // Registers the same path again on each round, so the test relies on the newest answer
        // being the one served.
        fake.answer("/s", FakeAnswer::text(c.status, "{}"));
        auto response = http.send(Request::get(fake.base() + "/s").query_pairs({{"a", "1"}}));
        // An error status is still a successful send; it turns into an error only when
        // error_for_status() is asked.
        ASSERT_TRUE(response.has_value());
        auto status = response->error_for_status();
        ASSERT_FALSE(status.has_value()) << c.status;
        std::string expected = c.text;
        // 6 is the length of the placeholder {base}.
        expected.replace(expected.find("{base}"), 6, fake.base());
        EXPECT_EQ(status.error().message(), expected);
        EXPECT_EQ(status.error().status(), c.status);
    }
    // Errors start at 400, so 399 is the upper edge of what passes. The 302 here has no Location,
    // so there is nothing to follow and it comes back as a plain answer.
    for (int ok : {200, 204, 302, 399}) {
        fake.answer("/s", FakeAnswer::text(ok, ""));
        auto response = http.send(Request::get(fake.base() + "/s"));
        ASSERT_TRUE(response.has_value());
        EXPECT_TRUE(response->error_for_status().has_value()) << ok;
    }
}

TEST(HttpClient, SizeTexts) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Values are cut to one decimal, not rounded, and a zero decimal is dropped: 1048575 / 1024 is
    // 1023.999 and reads 1023.9 KiB, and 10,000,000 / 1048576 is 9.53 and reads 9.5 MiB. MiB is
    // the largest unit expected, so 60 GiB reads 61440 MiB. The ULL suffix keeps that product from
    // overflowing int.
    const Case cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1024 * 1024 - 1, "1023.9 KiB"},
        {16 * 1024 * 1024, "16 MiB"},
        {16 * 1024 * 1024 + 1, "16 MiB"},
        {10'000'000, "9.5 MiB"},
        {60ULL * 1024 * 1024 * 1024, "61440 MiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs::http::size_text(c.bytes), c.text) << c.bytes;
    }
}

TEST(HttpClient, ReasonPhrases) {
    EXPECT_EQ(gs::http::reason_phrase(200), "OK");
    EXPECT_EQ(gs::http::reason_phrase(204), "No Content");
    EXPECT_EQ(gs::http::reason_phrase(404), "Not Found");
    EXPECT_EQ(gs::http::reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(gs::http::reason_phrase(503), "Service Unavailable");
    // A number inside a valid class but without a phrase gets the same placeholder as one that is
    // no status at all.
    EXPECT_EQ(gs::http::reason_phrase(299), "<unknown status code>");
    EXPECT_EQ(gs::http::reason_phrase(0), "<unknown status code>");
}

TEST(HttpClient, ATimeOutBeforeTheAnswerIsATimedOutSendError) {
    HttpFake fake;
    // The answer comes after 3 s, the client gives up after 200 ms, and the 2 s bound below lies
    // between them, so passing it proves that the client did not wait for the answer.
    fake.answer("/slow", FakeAnswer::json({{"late", true}}).after(3s));
    auto started = std::chrono::steady_clock::now();
    auto response = client({.timeout = 200ms}).send(Request::get(fake.base() + "/slow"));
    ASSERT_FALSE(response.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(response.error().is_timeout());
    // The connection itself was made; only the answer was late. The message has the same form as
    // for a refused connection, so callers need these predicates to tell the two apart.
    EXPECT_FALSE(response.error().is_connect());
    EXPECT_EQ(response.error().kind(), ErrorKind::request);
    EXPECT_EQ(response.error().message(), "error sending request for url (" + fake.base() + "/slow)");
}

// Sets the flag after `wait`, from another thread, while the test sends.
struct LateCancel {
    // Must stay declared before setter: members are initialised in declaration order, and the
    // thread's lambda copies this pointer as it is created.
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::thread setter;
    // The lambda holds its own share of the flag and a copy of the wait, so the thread never
    // reaches back into this object.
    explicit LateCancel(std::chrono::milliseconds wait)
        : setter([flag = flag, wait] {
              std::this_thread::sleep_for(wait);
              flag->store(true);
          }) {}
    // Destroying a thread that is still joinable ends the process, so the join must also happen
    // when a failed ASSERT leaves the scope early. Leaving can therefore take up to the whole
    // wait.
    ~LateCancel() { setter.join(); }
};

TEST(HttpClient, TheCancelFlagStopsASendStillWaitingAndABodyStillArriving) {
    HttpFake fake;
    // The 20 s delay is longer than the 15 s time-out used below, so neither an answer nor a
    // time-out can come before the cancel at 300 ms.
    fake.answer("/hang", FakeAnswer::json({{"late", true}}).after(20s));
    fake.answer("/trickle", FakeAnswer::text(200, std::string(2000, 'x')).trickling(50ms));
    fake.answer("/quick", FakeAnswer::json({{"ok", true}}));

    {
        LateCancel cancel(300ms);
        auto started = std::chrono::steady_clock::now();
        auto hanging = client({.timeout = 15s, .cancel = cancel.flag}).send(Request::get(fake.base() + "/hang"));
        ASSERT_FALSE(hanging.has_value());
        // Well after the flag is set at 300 ms and well before the 15 s time-out, so a send that
        // ends in this span was ended by the flag.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(hanging.error().kind(), ErrorKind::request);
        EXPECT_FALSE(hanging.error().is_timeout());
        EXPECT_FALSE(hanging.error().is_connect());
        EXPECT_TRUE(hanging.error().is_cancelled());
        EXPECT_EQ(hanging.error().message(), "error sending request for url (" + fake.base() + "/hang)");
    }
    {
        LateCancel cancel(300ms);
        auto trickling = client({.timeout = 15s, .cancel = cancel.flag}).send(Request::get(fake.base() + "/trickle"));
        // The headers were in before the flag was set, so the send succeeds and the cancellation
        // shows up as an error of the body.
        ASSERT_TRUE(trickling.has_value()) << trickling.error().message();
        EXPECT_EQ(trickling->status(), 200);
        ASSERT_FALSE(trickling->bytes().has_value());
        EXPECT_EQ(trickling->bytes().error().kind(), ErrorKind::body);
        EXPECT_FALSE(trickling->bytes().error().is_timeout());
        EXPECT_TRUE(trickling->bytes().error().is_cancelled());
    }
    // A flag that stays unset changes nothing; a flag already set stops the next send.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // One client serves both sends below, which shows that the flag is looked at for each send and
    // not just once when the client is built.
    auto http = client({.timeout = 5s, .cancel = flag});
    auto quick = http.send(Request::get(fake.base() + "/quick"));
    ASSERT_TRUE(quick.has_value()) << quick.error().message();
    EXPECT_EQ(quick->json()->at("ok"), true);
    // An error made from a kind alone carries no cancellation; the mark has to come from a
    // transfer that was stopped.
    EXPECT_FALSE(gs::http::Error(ErrorKind::request).is_cancelled());
    flag->store(true);
    auto after_cancel = http.send(Request::get(fake.base() + "/quick"));
    ASSERT_FALSE(after_cancel.has_value());
    EXPECT_TRUE(after_cancel.error().is_cancelled());
    // The three are /hang, /trickle and the first /quick.
    EXPECT_EQ(fake.request_count(), 3u) << "nothing is sent once the flag is set";
}

TEST(HttpClient, ATricklingBodyCutByTheTimeOutIsATimedOutBodyError) {
    HttpFake fake;
    fake.answer("/trickle", FakeAnswer::text(200, std::string(2000, 'x')).trickling(50ms));
    // The time-out covers the whole transfer, not just the wait for the headers: these arrive in
    // time, and the body is cut at 400 ms.
    auto response = client({.timeout = 400ms}).send(Request::get(fake.base() + "/trickle"));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    ASSERT_FALSE(response->bytes().has_value());
    EXPECT_EQ(response->bytes().error().kind(), ErrorKind::body);
    EXPECT_TRUE(response->bytes().error().is_timeout());
}

TEST(HttpClient, ARefusedConnectionIsASendErrorThatIsNoTimeOut) {
    gs::fakes::RefusingPort refusing;
    // The blank in the pair shows as a+b in the message below, so the error names the final URL
    // with its encoded query.
    auto response = client({.timeout = 5s}).send(Request::get(refusing.base() + "/x").query_pairs({{"q", "a b"}}));
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().is_timeout());
    EXPECT_TRUE(response.error().is_connect());
    EXPECT_EQ(response.error().message(), "error sending request for url (" + refusing.base() + "/x?q=a+b)");
}

TEST(HttpClient, HeaderValuesThatWouldSplitALineFailBeforeAnythingIsSent) {
    HttpFake fake;
    fake.answer("/x", FakeAnswer::json({}));
    auto http = client();
    // The length 7 is needed for the last value: without it the string would end at the zero byte
    // and become the harmless abc.
    for (std::string bad : {std::string("abc\rdef"), std::string("abc\ndef"), std::string("abc\0def", 7)}) {
        auto response = http.send(Request::get(fake.base() + "/x").header("Authorization", "Discogs token=" + bad));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind(), ErrorKind::builder);
        EXPECT_EQ(response.error().message(), "builder error");
    }
    // A blank is not allowed in a header name, so names are checked as well as values.
    auto bad_name = http.send(Request::get(fake.base() + "/x").header("Bad Name", "v"));
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().message(), "builder error");
    // None of the four requests above reached the fake, so the checks run before sending.
    EXPECT_EQ(fake.request_count(), 0u);

    // The user agent belongs to the client, so a bad one fails the build and no client comes to
    // exist that could send it.
    auto bad_agent = Client::build({.user_agent = "agent\r\nX-Injected: 1"});
    ASSERT_FALSE(bad_agent.has_value());
    EXPECT_EQ(bad_agent.error().message(), "builder error");
}

TEST(HttpClient, AddressesThatAreNoHttpUrlFailAsBuilderErrors) {
    auto http = client();
    // Two of these are well-formed URLs with a scheme other than http or https; they fail the same
    // way as text that is no URL and as an empty address.
    for (const char* url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
        auto response = http.send(Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().message(), "builder error") << url;
    }
}

// A TLS failure names what is wrong with the certificate; a trusted one is used.
TEST(HttpClient, TlsFailuresNameTheCertificateProblem) {
    HttpFake fake(gs::fakes::FakeTls{.enabled = true});
    fake.answer("/x", FakeAnswer::json({{"ok", true}}));
    // All three rows use the same self-signed certificate. The first leaves it out of the trust
    // store, the second trusts it but reaches the server under a name it does not cover, and the
    // third trusts it and uses the fake's own address.
    const struct {
        const char* name;
        bool trusted;
        std::string url;
        std::string problem;  // empty: the request succeeds
    } cases[] = {
        {"untrusted", false, fake.base() + "/x", "SSL certificate problem: self-signed certificate"},
        {"another name", true, "https://localhost:" + std::to_string(fake.port()) + "/x",
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"trusted", true, fake.base() + "/x", ""},
    };
    TempDir trust;
    write_file(trust.path() / "fake.pem", fake.certificate_pem());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the client is built. Each row builds its own client, so no row depends on the
        // trust settings of the one before.
        EnvVar store("SSL_CERT_FILE", c.trusted ? std::optional<std::string>((trust.path() / "fake.pem").string())
                                                : std::nullopt);
        auto response = client({.timeout = 5s}).send(Request::get(c.url));
        if (c.problem.empty()) {
            ASSERT_TRUE(response.has_value()) << response.error().message();
            EXPECT_EQ(response->status(), 200);
            continue;
        }
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind(), ErrorKind::request);
        EXPECT_TRUE(response.error().is_tls());
        // The problem follows the closing bracket after a colon, where failures outside TLS end at
        // the bracket.
        EXPECT_EQ(response.error().message(), "error sending request for url (" + c.url + "): " + c.problem);
    }
    // Only the trusted row gets as far as a request; the other two end during the handshake,
    // before any HTTP is sent.
    EXPECT_EQ(fake.request_count(), 1u);
    // Failures of no TLS keep their short text.
    gs::fakes::RefusingPort refusing;
    auto refused = client({.timeout = 5s}).send(Request::get(refusing.base() + "/x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().is_tls());
}

// No caller is ever led from https to plain http; other redirects are followed.
TEST(HttpClient, NeverFollowsARedirectFromHttpsToHttp) {
    HttpFake secure(gs::fakes::FakeTls{.enabled = true});
    HttpFake plain;
    TempDir trust;
    write_file(trust.path() / "fake.pem", secure.certificate_pem());
    // Lives to the end of the test, because every request below that reaches the secure fake needs
    // its certificate trusted.
    EnvVar store("SSL_CERT_FILE", (trust.path() / "fake.pem").string());
    secure.answer("/here", FakeAnswer::json({{"at", "secure"}}));
    plain.answer("/here", FakeAnswer::json({{"at", "plain"}}));
    const auto to_plain = plain.base() + "/here";
    secure.answer("/down", FakeAnswer::text(302, "").header("Location", to_plain));
    // URL schemes ignore case, so a check that looked for a lower-case http: would let this one
    // through.
    secure.answer("/down-upper", FakeAnswer::text(301, "").header("Location", "HTTP://127.0.0.1:" +
                                                                                 std::to_string(plain.port()) + "/here"));
    // The first hop is relative and stays on https; the second one leads to plain http. The rule
    // must therefore hold at each hop, not just at the first.
    secure.answer("/down-later", FakeAnswer::text(307, "").header("Location", "/down"));
    secure.answer("/within", FakeAnswer::text(308, "").header("Location", "/here"));
    // Starts on plain http, climbs to https and is then sent down again: what counts is the hop
    // from https to http, not the scheme the caller began with.
    plain.answer("/up", FakeAnswer::text(302, "").header("Location", secure.base() + "/down"));
    // Takes three redirect-free-of-downgrade steps in effect: up to /within on https, then on to
    // /here on the same server, where it ends with the secure answer.
    plain.answer("/up-and-stay", FakeAnswer::text(302, "").header("Location", secure.base() + "/within"));
    const struct {
        std::string url;
        std::optional<std::string> at;  // none: refused as a redirect
    } cases[] = {
        {secure.base() + "/down", std::nullopt},
        {secure.base() + "/down-upper", std::nullopt},
        {secure.base() + "/down-later", std::nullopt},
        {plain.base() + "/up", std::nullopt},
        {secure.base() + "/within", "secure"},
        {plain.base() + "/up-and-stay", "secure"},
    };
    auto http = client({.timeout = 5s});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Redirect codes treat a POST differently: 307 and 308 keep method and body, while 301 and
        // 302 often turn it into a GET. The rule has to hold either way.
        for (const bool post : {false, true}) {
            auto response = http.send(post ? Request::post(c.url).json_body(std::string("{}")) : Request::get(c.url));
            if (c.at) {
                ASSERT_TRUE(response.has_value()) << response.error().message();
                EXPECT_EQ(response->json()->at("at"), *c.at);
                continue;
            }
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind(), ErrorKind::redirect);
            EXPECT_EQ(response.error().message(), "error following redirect");
        }
    }
    // The plain server holds an answer for /here but was never asked for it, so the redirect is
    // refused before the next request goes out and not after.
    EXPECT_TRUE(plain.requests_to("/here").empty());
    // Taken as an answer, such a redirect is the caller's to judge.
    auto request = Request::get(secure.base() + "/down");
    // With following switched off no hop is taken, so the 302 is an ordinary answer and its
    // Location can be read.
    request.follow_redirects = false;
    auto answer = http.send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->header("Location"), to_plain);
}

// A transfer below the low-speed limit ends, waiting for its answer or
// receiving its body; one above it, or a client without a limit, goes on.
TEST(HttpClient, ALowSpeedLimitEndsStalledTransfers) {
    HttpFake fake;
    fake.answer("/silent", FakeAnswer::json({{"late", true}}).after(20s));
    fake.answer("/trickle", FakeAnswer::text(200, std::string(2000, 'x')).trickling(50ms));
    fake.answer("/quick", FakeAnswer::text(200, std::string(300'000, 'q')));
    // Fewer than 1024 bytes per second over 300 ms counts as stalled. This is far shorter than the
    // 15 s time-out, so the two causes cannot be mixed up.
    const gs::http::LowSpeed limit{.bytes_per_second = 1024, .time = 300ms};
    auto http = client({.timeout = 15s, .low_speed = limit});

    const auto started = std::chrono::steady_clock::now();
    auto silent = http.send(Request::get(fake.base() + "/silent"));
    ASSERT_FALSE(silent.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(silent.error().kind(), ErrorKind::request);
    EXPECT_TRUE(silent.error().is_stalled());
    // A stall also counts as a time-out, but not the reverse: the last check of this test has a
    // time-out that is no stall. Callers who treat them differently must ask is_stalled() first.
    EXPECT_TRUE(silent.error().is_timeout());
    EXPECT_FALSE(silent.error().is_connect());

    auto trickling = http.send(Request::get(fake.base() + "/trickle"));
    ASSERT_TRUE(trickling.has_value()) << trickling.error().message();
    ASSERT_FALSE(trickling->bytes().has_value());
    EXPECT_EQ(trickling->bytes().error().kind(), ErrorKind::body);
    EXPECT_TRUE(trickling->bytes().error().is_stalled());

    auto quick = http.send(Request::get(fake.base() + "/quick"));
    ASSERT_TRUE(quick.has_value()) << quick.error().message();
    ASSERT_TRUE(quick->bytes().has_value());
    // The same limit lets a fast transfer through whole, so it acts on speed and not on size.
    EXPECT_EQ(quick->bytes()->size(), 300'000u);

    // The time-out alone does not count as a stall.
    auto patient = client({.timeout = 400ms}).send(Request::get(fake.base() + "/trickle"));
    ASSERT_TRUE(patient.has_value());
    ASSERT_FALSE(patient->bytes().has_value());
    EXPECT_TRUE(patient->bytes().error().is_timeout());
    EXPECT_FALSE(patient->bytes().error().is_stalled());
}

TEST(HttpClient, ABodyCutShortIsABodyErrorOfAnArrivedResponse) {
    HttpFake fake;
    FakeAnswer cut = FakeAnswer::text(200, "{\"partial\":", "application/json");
    cut.cut_body = true;
    fake.answer("/cut", cut);
    auto response = client({.timeout = 5s}).send(Request::get(fake.base() + "/cut"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), 200);
    // The partial text is not valid JSON either, but the broken transfer is reported ahead of any
    // parse error: the kind is body, not decode.
    auto body = response->json();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), ErrorKind::body);
    EXPECT_EQ(body.error().message(), "request or response body error");
}

TEST(HttpClient, FollowsRedirectsAndStopsAtALoop) {
    HttpFake fake;
    // A relative Location is resolved against the address that sent it, so url() below gives the
    // full final address and not the one first asked for.
    fake.answer("/old", FakeAnswer::text(302, "").header("Location", "/new"));
    fake.answer("/new", FakeAnswer::json({{"moved", true}}).header("X-Where", "new"));
    // Points to itself, so following it can end only when the client gives up.
    fake.answer("/loop", FakeAnswer::text(302, "").header("Location", "/loop"));
    auto http = client();

    auto moved = http.send(Request::get(fake.base() + "/old"));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status(), 200);
    EXPECT_EQ(moved->url(), fake.base() + "/new");
    EXPECT_EQ(moved->header("X-Where"), "new");
    // Headers of the redirect hop do not leak into the final response.
    EXPECT_FALSE(moved->header("Location").has_value());

    auto loop = http.send(Request::get(fake.base() + "/loop"));
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().kind(), ErrorKind::redirect);
    EXPECT_EQ(loop.error().message(), "error following redirect");
}

TEST(HttpClient, ARequestMayTakeRedirectsAsAnswers) {
    HttpFake fake;
    fake.answer("/old", FakeAnswer::text(301, "").header("Location", "https://elsewhere.example/new"));
    auto request = Request::get(fake.base() + "/old");
    request.follow_redirects = false;
    auto answer = client().send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status(), 301);
    EXPECT_EQ(answer->header("Location"), "https://elsewhere.example/new");
    // The single request is the one for /old, so the target in Location was not looked up on this
    // fake.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(HttpClient, ABodyPastTheRequestsLimitStopsTheTransfer) {
    HttpFake fake;
    // One byte over the limit here and exactly at the limit in the next answer: a body of 100,000
    // bytes still fits, so the limit is inclusive.
    fake.answer("/big", FakeAnswer::text(200, std::string(100'001, 'x')));
    fake.answer("/fits", FakeAnswer::text(200, std::string(100'000, 'x')));
    auto http = client();
    auto request = Request::get(fake.base() + "/big");
    request.max_body_bytes = 100'000;
    auto big = http.send(request);
    // Going over the limit spoils the body alone; the response and its status stay readable.
    ASSERT_TRUE(big.has_value()) << big.error().message();
    EXPECT_EQ(big->status(), 200);
    ASSERT_FALSE(big->bytes().has_value());
    EXPECT_EQ(big->bytes().error().kind(), ErrorKind::too_large);
    // 100,000 / 1024 is 97.65, cut to 97.6 in the same way as the size texts.
    EXPECT_EQ(big->bytes().error().message(), "la respuesta supera el limite de 97.6 KiB");
    EXPECT_EQ(big->bytes().error().limit(), 100'000u);
    EXPECT_FALSE(big->bytes().error().is_timeout());

    // Only the address changes; the request keeps its limit of 100,000.
    request.url = fake.base() + "/fits";
    auto fits = http.send(request);
    ASSERT_TRUE(fits.has_value());
    ASSERT_TRUE(fits->bytes().has_value());
    EXPECT_EQ(fits->bytes()->size(), 100'000u);
}

// A sink takes the body of a success piece by piece; other answers keep theirs.
TEST(HttpClient, BodySinkTakesSuccessfulBodiesWithinTheLimit) {
    HttpFake fake;
    // Filled with a repeating alphabet instead of one letter, so that pieces joined in the wrong
    // order can show up in the comparison and not just a wrong length.
    std::string large(300'000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + i % 26);
    }
    fake.answer("/large", FakeAnswer::text(200, large));
    fake.answer("/missing", FakeAnswer::text(404, "no such file"));
    auto http = client();
    std::string sunk;
    bool accept = true;
    auto request = Request::get(fake.base() + "/large");
    // Captures sunk and accept by reference, so both must outlive every send of this request.
    // Returning false refuses the piece and stops the transfer.
    request.body_sink = [&](std::string_view piece) {
        sunk += piece;
        return accept;
    };

    auto taken = http.send(request);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    ASSERT_TRUE(taken->bytes().has_value());
    // What the sink has taken is not stored a second time, so the body is present but empty.
    EXPECT_TRUE(taken->bytes()->empty());
    EXPECT_EQ(sunk, large);

    sunk.clear();
    request.url = fake.base() + "/missing";
    auto missing = http.send(request);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status(), 404);
    // The body of a 404 skips the sink and stays in the response, so an error page never ends up
    // among the data being collected.
    EXPECT_EQ(*missing->bytes(), "no such file");
    EXPECT_TRUE(sunk.empty());

    request.url = fake.base() + "/large";
    request.max_body_bytes = 100'000;
    auto over = http.send(request);
    ASSERT_TRUE(over.has_value());
    ASSERT_FALSE(over->bytes().has_value());
    EXPECT_EQ(over->bytes().error().kind(), ErrorKind::too_large);
    // Pieces within the limit may already have reached the sink when the transfer fails, so a
    // caller must be ready to discard a partial result.
    EXPECT_LE(sunk.size(), 100'000u);

    sunk.clear();
    accept = false;
    // Without the limit, the sink's refusal is the one cause left, and it is reported as body and
    // not as too_large.
    request.max_body_bytes.reset();
    auto refused = http.send(request);
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->bytes().has_value());
    EXPECT_EQ(refused->bytes().error().kind(), ErrorKind::body);
}

TEST(HttpClient, ServerAnswersThatCannotBeUsedAreNoBuilderErrors) {
    HttpFake fake;
    gs::fakes::RawAnswerPort garbage("garbage here\r\n\r\n");
    auto http = client({.timeout = 5s});

    // An answer that is no HTTP fails the send, not the building.
    auto not_http = http.send(Request::get(garbage.base() + "/x"));
    ASSERT_FALSE(not_http.has_value());
    EXPECT_EQ(not_http.error().kind(), ErrorKind::request);
    // The connection was made and something came back, so this is no connect failure although the
    // message has the same form.
    EXPECT_FALSE(not_http.error().is_connect());
    EXPECT_EQ(not_http.error().message(), "error sending request for url (" + garbage.base() + "/x)");

    // A Location that cannot be followed fails the redirect.
    fake.answer("/to-ftp", FakeAnswer::text(302, "").header("Location", "ftp://127.0.0.1/x"));
    // The bracket around the IPv6 address is never closed, so this is no valid URL.
    fake.answer("/to-nowhere", FakeAnswer::text(302, "").header("Location", "http://[::1"));
    for (const char* path : {"/to-ftp", "/to-nowhere"}) {
        auto response = http.send(Request::get(fake.base() + path));
        ASSERT_FALSE(response.has_value()) << path;
        // A bad address sent by the server is a redirect error, while the same kind of address
        // given by the caller is a builder error. The kind tells whose input was wrong.
        EXPECT_EQ(response.error().kind(), ErrorKind::redirect) << path;
        EXPECT_EQ(response.error().message(), "error following redirect") << path;
    }
}

TEST(HttpClient, PostsJsonBodies) {
    HttpFake fake;
    // Sends the body back as received, so the response shows the exact text that was posted.
    fake.route("/post", [](const FakeRequest& request) { return FakeAnswer::text(200, request.body); });
    gs::base::OrderedJson body;
    // z is set before a to show that keys go out in insertion order; sorted keys would put a
    // first.
    body["z"] = 1;
    body["a"] = "x";
    auto response = client().send(Request::post(fake.base() + "/post").json_body(body));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response->bytes(), R"({"z":1,"a":"x"})");
    auto logged = fake.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].header("Content-Type"), "application/json");
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
    HttpFake fake;
    // Each answer repeats the n of its own request, and the 5 ms delay makes requests from
    // different threads overlap.
    fake.route("/n", [](const FakeRequest& request) {
        return FakeAnswer::json({{"n", request.param("n").value_or("")}}).after(5ms);
    });
    auto http = client({.timeout = 10s});
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the threads run. The other names are
        // shared by reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Unique for each request, since i stays below 100: thread 3 in round 7 sends 307.
                // An answer handed to the wrong thread would not match.
                const std::string n = std::to_string(t * 100 + i);
                auto response = http.send(Request::get(fake.base() + "/n").query_pairs({{"n", n}}));
                if (response && response->json() && (*response->json())["n"] == n) {
                    ++right;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 8 threads with 10 requests each. A failed send, a body that is not JSON or a mixed-up answer
    // would each leave the count short.
    EXPECT_EQ(right.load(), 80);
}

TEST(HttpClient, EncodesFormValuesAndPathSegments) {
    EXPECT_EQ(gs::http::form_urlencode("Not On Label"), "Not+On+Label");
    EXPECT_EQ(gs::http::form_urlencode("a+b&c=d"), "a%2Bb%26c%3Dd");
    EXPECT_EQ(gs::http::form_urlencode("1990-1999"), "1990-1999");
    // Path segments follow other rules than form values: a blank becomes %20 instead of +, and ~
    // stays as it is. The slash is encoded too, so one value cannot turn into two segments.
    EXPECT_EQ(gs::http::encode_path_segment("a/b?c#d%e f~"), "a%2Fb%3Fc%23d%25e%20f~");
    EXPECT_EQ(gs::http::encode_path_segment("dj-shadow_1.0"), "dj-shadow_1.0");
    // A dot segment would climb out of its place in the path.
    EXPECT_EQ(gs::http::encode_path_segment("."), "%2E");
    EXPECT_EQ(gs::http::encode_path_segment(".."), "%2E%2E");
    // Three dots, or a dot before other text, are ordinary names and stay unencoded; just the
    // exact segments . and .. have a special meaning in a path.
    EXPECT_EQ(gs::http::encode_path_segment("..."), "...");
    EXPECT_EQ(gs::http::encode_path_segment(".a"), ".a");
}

}  // namespace
