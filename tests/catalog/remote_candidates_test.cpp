// The catalog server client and one page of remote candidates: the request
// as sent, the retries of failed sends, and the reading of every answer.
#include "catalog/remote_candidates.hpp"

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_server_client.hpp"
#include "fakes/catalog_server_fake.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/http_fake.hpp"
#include "framework/app.hpp"
#include "support/print_expected.hpp"
#include "support/search_filter_keys.hpp"

namespace gs::catalog {
namespace {

using base::Json;
using fakes::CandidatePage;
using fakes::CatalogServerFake;
using fakes::FakeAnswer;
using namespace std::chrono_literals;

// The whole text a user sees after a 401. Unlike the other HTTP errors, it carries neither the
// status number nor the body.
constexpr const char* kExpired = "Tu sesion expiro. Cierra sesion y vuelve a entrar para seguir buscando.";
constexpr const char* kNoCandidates = "El catalogo remoto respondio, pero no devolvio candidatos validos.";
// Ends in an open parenthesis on purpose: each expectation appends the cause and the closing ")",
// so a test pins the complete message and not just its start.
constexpr const char* kUnreadable =
    "No se pudo leer la respuesta del catalogo remoto: respuesta invalida o incompleta (";
// Used when the answer is valid JSON with an item list but one element does not fit the record.
// `bad` appends the reason and closes the parenthesis.
constexpr const char* kBadElement =
    "No se pudieron interpretar los candidatos remotos: estructura de datos inesperada (";

// Sleeps recorded, never taken.
class SleepLog {
public:
    SleepLog() {
        // The callback captures `this`, so the log must outlive every use of the services it
        // fills. The mutex member already keeps the object from being copied or moved, which would
        // leave the captured pointer stale.
        services_->sleep = [this](std::chrono::nanoseconds wait) {
            std::lock_guard lock(mutex_);
            // The cast drops anything below a millisecond, so the waits can be compared directly
            // with literals such as 1200ms.
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        };
        app_ = framework::AppHandle(services_);
    }
    [[nodiscard]] const framework::AppHandle& app() const { return app_; }
    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::shared_ptr<framework::AppServices> services_ = std::make_shared<framework::AppServices>();
    framework::AppHandle app_;
    // Mutable so that the const reader `sleeps()` can take the same lock as the callback that
    // appends.
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

http::Client client_with_timeout(std::chrono::milliseconds timeout = 20s) {
    return *http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = timeout});
}

// Needs an address that `create` accepts, because the result is dereferenced for the caller. The
// test for a refused address therefore calls `create` itself.
CatalogServerClient server_at(const std::string& address, std::chrono::milliseconds timeout = 20s) {
    auto server = CatalogServerClient::create(client_with_timeout(timeout), address);
    EXPECT_TRUE(server.has_value()) << server.error();
    return *server;
}

// Runs the whole path of client, retries and page reading for offset 0 and limit 500, then reduces
// the error to its text so tests can compare plain strings. Only the address, the token and the
// timeout vary.
std::expected<RemoteCatalogPage, std::string> fetch(const SleepLog& sleeps, const std::string& address,
                                                    std::string_view token = "acc-1",
                                                    std::chrono::milliseconds timeout = 20s) {
    auto page = fetch_remote_catalog_candidates(sleeps.app(), server_at(address, timeout), token,
                                                fakes::open_search_filters(), 0, 500);
    if (!page) {
        return std::unexpected(std::move(page.error().text));
    }
    return std::move(*page);
}

// ---- base address ----

TEST(CatalogServerBase, TrimsBlanksThenEveryTrailingSlash) {
    // Blanks go first, which exposes the slashes at the end; then both slashes go. In the other
    // order the trailing blanks would shield the slashes.
    EXPECT_EQ(trim_catalog_base("  http://10.0.0.1:8080//  "), "http://10.0.0.1:8080");
    EXPECT_EQ(trim_catalog_base("\thttp://h/api/\n"), "http://h/api");
    // Blanks are trimmed once, before the slashes. Removing the slash here uncovers a blank, and
    // that blank stays.
    EXPECT_EQ(trim_catalog_base("http://h/ /"), "http://h/ ");
    // Nothing protects the slashes of a scheme: an address made of slashes alone shrinks to the
    // empty string.
    EXPECT_EQ(trim_catalog_base("///"), "");
}

TEST(CatalogServerBase, TakesOnlyHttpAndHttps) {
    // The scheme is matched without regard to case, and blanks around the address or a path after
    // the host do not disqualify it.
    for (const char* good : {"http://127.0.0.1:8080", " https://catalog.example/api/ ", "HTTP://127.0.0.1:1/"}) {
        EXPECT_TRUE(catalog_server_base(good).has_value()) << good;
    }
    // Besides foreign schemes, the list holds addresses with no scheme at all, blank ones, and
    // http ones that lack a host or the second slash.
    for (const char* bad : {"ftp://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)", "127.0.0.1:8080", "",
                            "   ", "http://", "ws://127.0.0.1:1", "http:/nohost"}) {
        auto base = catalog_server_base(bad);
        ASSERT_FALSE(base.has_value()) << bad;
        // Only the start is compared, since the message goes on to name the refused address, which
        // differs for each entry.
        EXPECT_TRUE(base.error().starts_with(
            "La direccion del catalogo remoto no es valida (solo se admiten direcciones http o https)"))
            << base.error();
    }
}

// ---- the request as sent ----

TEST(RemoteCandidates, SendsTheFiltersInDeclarationOrderWithTheBearerToken) {
    CatalogServerFake fake;
    fake.serve_candidates({CatalogServerFake::candidate(1)});
    SleepLog sleeps;
    // Blanks and doubled slashes around the base check that it is trimmed before the path is
    // joined; otherwise the target below would not start with a single slash.
    const std::string address = "  " + fake.base() + "//  ";
    // A token with a blank, "+", "/" and "=" shows that it goes into the header as given, without
    // any percent encoding.
    auto page = fetch(sleeps, address, "acc token+/=");
    ASSERT_TRUE(page.has_value()) << page.error();

    const auto requests = fake.candidate_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/catalog/candidates?offset=0&limit=500");
    EXPECT_EQ(requests[0].authorization, "Bearer acc token+/=");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].user_agent, "GrooveseekDesktop/0.1");
    // Compares the serialized text, not parsed JSON, so a change in key order fails even when the
    // values are equal. The next check holds that order against a separately kept key list.
    EXPECT_EQ(requests[0].body, fakes::open_search_filters().serialize());
    EXPECT_EQ(CatalogServerFake::keys_in_order(requests[0].body), gs::testing::search_filter_keys());
    const auto method = fake.requests_to("/catalog/candidates");
    ASSERT_EQ(method.size(), 1U);
    EXPECT_EQ(method[0].method, "POST");
    EXPECT_TRUE(sleeps.sleeps().empty());
}

TEST(RemoteCandidates, PathFollowsABasePathAndTheOffset) {
    CatalogServerFake fake("/api/v1");
    SleepLog sleeps;
    // Offset 1500 with limit 500 shows that the offset counts candidates, not pages: the fourth
    // page is asked for as 1500, not as 3.
    auto page = fetch_remote_catalog_candidates(sleeps.app(), server_at(fake.address() + "/"), "t",
                                                fakes::open_search_filters(), 1500, 500);
    ASSERT_TRUE(page.has_value()) << page.error().text;
    ASSERT_EQ(fake.candidate_requests().size(), 1U);
    EXPECT_EQ(fake.candidate_requests()[0].target, "/api/v1/catalog/candidates?offset=1500&limit=500");
}

// ---- sending failures and their retries ----

TEST(RemoteCandidates, ConnectionRefusedThreeTimes) {
    fakes::RefusingPort refusing;
    SleepLog sleeps;
    auto page = fetch(sleeps, refusing.base());
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(),
              "No se pudo consultar el catalogo remoto: fallo de conexion en el intento 3/3. Revisa el servidor "
              "remoto o la red.");
    // Three attempts have two waits between them, the second twice as long as the first. No wait
    // follows the last failure, since nothing is left to try.
    EXPECT_EQ(sleeps.sleeps(), (std::vector<std::chrono::milliseconds>{1200ms, 2400ms}));
}

TEST(RemoteCandidates, TimeoutOnTheFirstAttemptThenAnAnswer) {
    CatalogServerFake fake;
    fake.serve_candidates({CatalogServerFake::candidate(7)});
    // The queued answer is used before the served page and arrives after 10s, well past the 1s
    // timeout. It has no items, so finding release 7 below proves that the page came from the
    // second attempt.
    fake.queue_answers({FakeAnswer::json(Json{{"items", Json::array()}}).after(10s)});
    SleepLog sleeps;
    auto page = fetch(sleeps, fake.base(), "t", 1s);
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->items.size(), 1U);
    EXPECT_EQ(page->items[0].release_id, 7);
    EXPECT_EQ(sleeps.sleeps(), (std::vector<std::chrono::milliseconds>{1200ms}));
    // The attempt that timed out still reached the server, so it counts as a request there along
    // with the successful one.
    EXPECT_EQ(fake.candidate_requests().size(), 2U);
}

TEST(RemoteCandidates, TimeoutEveryTimeNamesTheLastAttempt) {
    CatalogServerFake fake;
    const FakeAnswer slow = FakeAnswer::json(Json{{"items", Json::array()}}).after(10s);
    // One slow answer for each attempt; with fewer, a later attempt would get a prompt answer and
    // succeed. As the waits between attempts are only recorded, the test takes roughly three times
    // 300ms.
    fake.queue_answers({slow, slow, slow});
    SleepLog sleeps;
    auto page = fetch(sleeps, fake.base(), "t", 300ms);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(),
              "No se pudo consultar el catalogo remoto: timeout en el intento 3/3. El servidor respondio demasiado "
              "lento.");
}

TEST(RemoteCandidates, AnAnswerThatIsNoHttpIsATransportFailure) {
    // The connection succeeds and bytes come back, but they do not form an HTTP answer. That
    // counts as a failed send, so it is retried, unlike an answer with an error status.
    fakes::RawAnswerPort raw("this is not http\r\n\r\n");
    SleepLog sleeps;
    auto page = fetch(sleeps, raw.base());
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), "No se pudo consultar el catalogo remoto: request invalida en el intento 3/3.");
    EXPECT_EQ(sleeps.sleeps().size(), 2U);
}

TEST(RemoteCandidates, ARequestThatCannotBeBuiltCarriesTheClientText) {
    CatalogServerFake fake;
    SleepLog sleeps;
    // A line break is not allowed in a header value, so the request fails before anything is sent.
    // The message still names attempt 3/3, while the server sees no request.
    auto page = fetch(sleeps, fake.base(), "line\nbreak");
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), "No se pudo consultar el catalogo remoto en el intento 3/3: builder error");
    EXPECT_TRUE(fake.candidate_requests().empty());
}

TEST(SendingFailureText, KindsAreTestedInOrder) {
    // The first three errors share the kind `request` and differ only in their timeout and connect
    // flags. The flags must be tested before the kind, or the timeout and the refused connection
    // would both read "request invalida".
    const http::Error timeout(http::ErrorKind::request, "u", 0, true);
    const http::Error connect(http::ErrorKind::request, "u", 0, false, "", true);
    const http::Error transport(http::ErrorKind::request, "u", 0, false);
    // Matches none of the special cases, so its message falls back to the client's own error text
    // after the attempt number.
    const http::Error redirect(http::ErrorKind::redirect, "u");
    EXPECT_EQ(sending_failure_text(timeout, 1),
              "No se pudo consultar el catalogo remoto: timeout en el intento 1/3. El servidor respondio demasiado "
              "lento.");
    EXPECT_EQ(sending_failure_text(connect, 2),
              "No se pudo consultar el catalogo remoto: fallo de conexion en el intento 2/3. Revisa el servidor "
              "remoto o la red.");
    EXPECT_EQ(sending_failure_text(transport, 3),
              "No se pudo consultar el catalogo remoto: request invalida en el intento 3/3.");
    EXPECT_EQ(sending_failure_text(redirect, 1),
              "No se pudo consultar el catalogo remoto en el intento 1/3: error following redirect");
}

// ---- HTTP answers: never retried ----

struct StatusCase {
    const char* name;
    FakeAnswer answer;
    std::string expected;
    // Makes a failing case show up by its name in the test output instead of as a dump of the
    // struct.
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteCandidatesStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RemoteCandidatesStatus, AnswersOnceWithTheText) {
    CatalogServerFake fake;
    // Only one answer is queued, and the request count below must stay at one: once a status has
    // arrived, sending again is not allowed, even for a 500.
    fake.queue_answers({GetParam().answer});
    SleepLog sleeps;
    auto page = fetch(sleeps, fake.base());
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), GetParam().expected);
    EXPECT_EQ(fake.candidate_requests().size(), 1U);
    EXPECT_TRUE(sleeps.sleeps().empty());
}

// Makes the body break off while it is being read. With an error status the message keeps the
// status and an empty body; with a 200 the page itself becomes unreadable.
FakeAnswer cut(FakeAnswer answer) {
    answer.cut_body = true;
    return answer;
}

// The status is judged before the body: a 401 wins over a well-formed page, and a 304 is an error
// although it lies below 400. Only a 200 gets as far as the parser, which rejects "<html>" at its
// first character.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCandidatesStatus,
    ::testing::Values(
        StatusCase{"ServerError", FakeAnswer::text(500, "boom"), "El catalogo remoto devolvio un error HTTP 500: boom"},
        StatusCase{"ExpiredEvenWithAValidPage", FakeAnswer::json(Json{{"items", Json::array()}, {"total", 0}}, 401),
                   kExpired},
        StatusCase{"UnreadableErrorBodyIsEmpty", cut(FakeAnswer::text(404, "gone")),
                   "El catalogo remoto devolvio un error HTTP 404: "},
        StatusCase{"Forbidden", FakeAnswer::json(Json{{"detail", "no"}}, 403),
                   R"(El catalogo remoto devolvio un error HTTP 403: {"detail":"no"})"},
        StatusCase{"NotModifiedIsNoPage", FakeAnswer::text(304, ""), "El catalogo remoto devolvio un error HTTP 304: "},
        StatusCase{"TruncatedPage", cut(FakeAnswer::text(200, R"({"items":[)", "application/json")),
                   std::string(kUnreadable) + "request or response body error)"},
        StatusCase{"NotJson", FakeAnswer::text(200, "<html>"),
                   std::string(kUnreadable) + "expected value at line 1 column 1)"}));

// ---- reading a page ----

std::expected<RemoteCatalogPage, std::string> read(const std::string& body) {
    return read_candidates_page(std::string_view(body));
}

// A complete record with every field set. It also stands ahead of each faulty element in the error
// cases, so those pages always contain something readable.
const std::string kGood =
    R"({"release_id":1,"master_id":2,"title":"T","artist":"A","year":1995,"country":"DE","uri":"u","thumb":"t"})";

TEST(ReadCandidatesPage, ReadsTheCandidatesInOrder) {
    // The second record leaves out `master_id`, has a null year and carries an unknown key, which
    // is ignored. The third is an array, whose eight values are taken by position in the order of
    // the struct's fields.
    auto page = read(R"({"items":[)" + kGood +
                     R"(,{"release_id":-4,"title":"T2","artist":"A2","year":null,"country":"","uri":"","thumb":"",)"
                     R"("extra":{"x":1}},[9,null,"T3","A3",2001,"UK","u3","t3"]],"total":120,"has_more":true})");
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->items.size(), 3U);
    EXPECT_EQ(page->items[0], (HybridCatalogCandidate{1, 2, "T", "A", 1995, "DE", "u", "t"}));
    EXPECT_EQ(page->items[1], (HybridCatalogCandidate{-4, std::nullopt, "T2", "A2", std::nullopt, "", "", ""}));
    EXPECT_EQ(page->items[2], (HybridCatalogCandidate{9, std::nullopt, "T3", "A3", 2001, "UK", "u3", "t3"}));
    EXPECT_EQ(page->total, 120);
    EXPECT_TRUE(page->has_more);
}

struct TotalCase {
    const char* name;
    // Spliced between the closing bracket of the list and the closing brace, so it is either empty
    // or starts with a comma.
    const char* tail;  // after the three items
    std::int64_t total;
    bool has_more;
    friend void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }
};

class ReadCandidatesTotals : public ::testing::TestWithParam<TotalCase> {};

TEST_P(ReadCandidatesTotals, FallBackToTheItemCount) {
    // The same record three times: repeats are not merged, so the fallback total is 3.
    auto page = read(R"({"items":[)" + kGood + "," + kGood + "," + kGood + "]" + GetParam().tail + "}");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total, GetParam().total);
    EXPECT_EQ(page->has_more, GetParam().has_more);
}

// A total counts only if written as an integer that fits 64 signed bits: 1e3 equals 1000 but is a
// floating point literal, and 9223372036854775808 is one past the maximum. Both fall back to 3,
// while -7 is kept unchanged. `has_more` is true only for a JSON true, so "true", 1 and null read
// as false.
INSTANTIATE_TEST_SUITE_P(Cases, ReadCandidatesTotals,
                         ::testing::Values(TotalCase{"Absent", "", 3, false},
                                         TotalCase{"Quoted", R"(,"total":"1000")", 3, false},
                                         TotalCase{"Fraction", R"(,"total":10.5)", 3, false},
                                         TotalCase{"Exponent", R"(,"total":1e3)", 3, false},
                                         TotalCase{"TooBig", R"(,"total":9223372036854775808)", 3, false},
                                         TotalCase{"Negative", R"(,"total":-7,"has_more":false)", -7, false},
                                         TotalCase{"HasMoreText", R"(,"total":9,"has_more":"true")", 9, false},
                                         TotalCase{"HasMoreNumber", R"(,"has_more":1)", 3, false},
                                         TotalCase{"HasMoreNull", R"(,"has_more":null)", 3, false}));

TEST(ReadCandidatesPage, EmptyItemsIsAPage) {
    // An empty list differs from a missing one, which is an error. The total falls back to 0, and
    // `has_more` is still taken from the answer, not derived from the count.
    auto page = read(R"({"items":[],"has_more":true})");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_TRUE(page->items.empty());
    EXPECT_EQ(page->total, 0);
    EXPECT_TRUE(page->has_more);
}

struct BadCase {
    const char* name;
    std::string body;
    std::string expected;
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadCandidatesErrors : public ::testing::TestWithParam<BadCase> {};

// One faulty element discards the page, including the good record before it; the caller gets an
// error rather than a shortened list.
TEST_P(ReadCandidatesErrors, FailTheWholePage) {
    auto page = read(GetParam().body);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), GetParam().expected);
}

std::string bad(const char* why) { return std::string(kBadElement) + why + ")"; }
// Puts the faulty element second, so the reader has to get past a valid record before it fails.
std::string one(const std::string& element) { return R"({"items":[)" + kGood + "," + element + "]}"; }

// Three outcomes: broken JSON is unreadable, JSON without an item list has no candidates, and a
// list with a misfit element gives the structure error. In "Truncated" the text is 10 characters
// long, hence column 10. Null is refused for `thumb` though accepted for `master_id` and `year`,
// and a repeated key is an error instead of the last value winning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCandidatesErrors,
    ::testing::Values(
        BadCase{"ItemsObject", R"({"items":{"a":1}})", kNoCandidates},
        BadCase{"AnswerArray", "[" + kGood + "]", kNoCandidates}, BadCase{"NoItems", R"({"total":3})", kNoCandidates},
        BadCase{"Truncated", R"({"items":[)",
                std::string(kUnreadable) + "EOF while parsing a list at line 1 column 10)"},
        BadCase{"NullThumb", one(R"({"release_id":1,"title":"T","artist":"A","country":"DE","uri":"u","thumb":null})"),
                bad("invalid type: null, expected a string")},
        BadCase{"NoTitle", one(R"({"release_id":1,"artist":"A","country":"DE","uri":"u","thumb":"t"})"),
                bad("missing field `title`")},
        BadCase{"FractionId",
                one(R"({"release_id":1.5,"title":"T","artist":"A","country":"DE","uri":"u","thumb":"t"})"),
                bad("invalid type: floating point `1.5`, expected i64")},
        BadCase{"QuotedId", one(R"({"release_id":"1","title":"T","artist":"A","country":"DE","uri":"u","thumb":"t"})"),
                bad("invalid type: string \"1\", expected i64")},
        BadCase{"RepeatedKey",
                one(R"({"release_id":1,"title":"T","title":"U","artist":"A","country":"DE","uri":"u","thumb":"t"})"),
                bad("duplicate field `title`")},
        BadCase{"ShortArray", one(R"([1,null,"T","A",1995,"DE","u"])"),
                bad("invalid length 7, expected struct HybridCatalogCandidate with 8 elements")},
        BadCase{"NotARecord", one("5"), bad("invalid type: integer `5`, expected struct HybridCatalogCandidate")}));

// ---- redirects ----

TEST(CatalogServerClient, NeverSendsTheBearerTokenToAnotherServer) {
    CatalogServerFake elsewhere;
    elsewhere.serve_candidates({CatalogServerFake::candidate(3)});
    fakes::HttpFake first;
    // A 307 keeps the method and body, so the second server can answer the repeated POST with a
    // page. The search succeeds, and only the token is left behind.
    first.answer("/catalog/candidates", FakeAnswer::text(307, "").header(
                                            "Location", elsewhere.base() + "/catalog/candidates?offset=0&limit=500"));
    SleepLog sleeps;
    auto page = fetch(sleeps, first.base(), "secret-token");
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(first.requests().size(), 1U);
    EXPECT_EQ(first.requests()[0].header("Authorization"), "Bearer secret-token");
    const auto followed = elsewhere.candidate_requests();
    ASSERT_EQ(followed.size(), 1U);
    // The header must be absent altogether, not merely present with an empty value.
    EXPECT_EQ(followed[0].authorization, std::nullopt);
}

TEST(CatalogServerClient, KeepsTheTokenOnTheSameServer) {
    CatalogServerFake fake;
    fake.serve_candidates({CatalogServerFake::candidate(3)});
    // The base ends in "/old", so the first request lands here. The relative Location resolves to
    // the same server, which is why the token may go along.
    fake.answer("/old/catalog/candidates",
                FakeAnswer::text(308, "").header("Location", "/catalog/candidates?offset=0&limit=500"));
    SleepLog sleeps;
    auto page = fetch(sleeps, fake.base() + "/old", "secret-token");
    ASSERT_TRUE(page.has_value()) << page.error();
    const auto followed = fake.candidate_requests();
    ASSERT_EQ(followed.size(), 1U);
    EXPECT_EQ(followed[0].authorization, "Bearer secret-token");
    // The filters must survive the redirect too; a followed request without its body would ask for
    // something else.
    EXPECT_EQ(followed[0].body, fakes::open_search_filters().serialize());
}

TEST(CatalogServerClient, AnAnswerPastTheCeilingNamesIt) {
    fakes::HttpFake fake;
    // One byte over the limit. Blanks alone would also fail as JSON, so the message below shows
    // that the size check came first.
    fake.answer("/catalog/candidates", FakeAnswer::text(200, std::string(kCatalogMaxBodyBytes + 1, ' ')));
    SleepLog sleeps;
    auto page = fetch(sleeps, fake.base());
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), std::string(kUnreadable) + "la respuesta supera el limite de 32 MiB)");
    // The server did answer, so an oversized body is final and is not asked for again.
    EXPECT_EQ(fake.request_count(), 1U);
}

TEST(CatalogServerClient, RefusesAnAddressThatIsNoHttp) {
    auto server = CatalogServerClient::create(client_with_timeout(), "file:///tmp/catalog");
    ASSERT_FALSE(server.has_value());
    // The refused address is repeated at the end of the message, so the user can see which setting
    // to correct.
    EXPECT_EQ(server.error(),
              "La direccion del catalogo remoto no es valida (solo se admiten direcciones http o https): "
              "file:///tmp/catalog");
}

}  // namespace
}  // namespace gs::catalog
