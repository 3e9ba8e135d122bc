// What the catalog tells about a seller's releases: the statement on the
// seeded catalog, the catalog server's answers, and the filter rule.
#include "sellers/seller_enrichment.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog_connection.hpp"
#include "fakes/catalog_server_fake.hpp"
#include "fakes/http_fake.hpp"
#include "support/pg_test_server.hpp"
#include "support/print_expected.hpp"

namespace gs::sellers {
namespace {

using base::Json;
using fakes::FakeAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

// ---- the statement, on the seeded catalog ----

class LocalSellerReleasesTest : public gs::testing::PgTest {
protected:
    // Opens a connection to the test server for the statement tests. The text in extra goes
    // through server.dsn, so a test can aim at another database. A failed connect is reported with
    // the error's own text.
    catalog::PgConnection connect(std::string_view extra = "") {
        auto connection = catalog::connect_catalog(server.dsn(extra));
        EXPECT_TRUE(connection.has_value()) << connection.error().text;
        return std::move(*connection);
    }
};

TEST_F(LocalSellerReleasesTest, ReadsEveryFieldOfTheAskedReleases) {
    // Leaves the body when the set-up failed fatally or skipped the test, so nothing below tries
    // to connect on a fixture that is not ready.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    auto connection = connect();
    // The list mixes stored ids with 999999, which the catalog does not hold, and asks for 1
    // twice. The keys below must still be 1, 4, 5, 6, 8 and 14: a repeated id gives one entry, and
    // an unknown id gives none and is no error.
    const std::vector<std::int64_t> ids{1, 4, 5, 6, 8, 14, 999999, 1};
    auto releases = fetch_local_catalog_seller_releases(connection, ids);
    ASSERT_TRUE(releases.has_value()) << releases.error().text;
    std::vector<std::int64_t> keys;
    // The keys are collected in the container's own order, so the ElementsAre check also proves
    // that the result is walked by ascending id.
    for (const auto& [id, release] : *releases) {
        keys.push_back(id);
    }
    EXPECT_THAT(keys, ElementsAre(1, 4, 5, 6, 8, 14));

    const CatalogSellerRelease& blue = releases->at(1);
    EXPECT_EQ(blue.release_id, 1);
    EXPECT_EQ(blue.master_id, 100);
    EXPECT_EQ(blue.title, "Blue Lines");
    EXPECT_EQ(blue.artist, "Massive Attack");
    EXPECT_EQ(blue.year, 1991);
    EXPECT_EQ(blue.country, "UK");
    EXPECT_EQ(blue.thumb, "https://i.discogs.test/1-150.jpg");
    EXPECT_EQ(blue.uri, "https://www.discogs.com/release/1");
    EXPECT_EQ(blue.have, 500);
    EXPECT_EQ(blue.want, 800);
    // 4.5 has an exact binary form, so a plain equality check is enough for the floating-point
    // rating.
    EXPECT_EQ(blue.rating, 4.5);
    EXPECT_EQ(blue.version_count, 3);
    EXPECT_TRUE(blue.has_youtube);
    EXPECT_FALSE(blue.is_not_on_label);
    EXPECT_THAT(blue.genres, ElementsAre("Electronic"));
    // ElementsAre is strict about order. The statement hands styles and formats over
    // alphabetically, unlike the catalog server's answers, whose lists keep the order they were
    // sent in.
    EXPECT_THAT(blue.styles, ElementsAre("Downtempo", "Trip Hop"));
    EXPECT_THAT(blue.formats, ElementsAre("Album", "LP", "Vinyl"));

    // Year 0 with a released date of 1998-05-01; no master, so one version.
    const CatalogSellerRelease& ruido = releases->at(4);
    EXPECT_EQ(ruido.year, 1998);
    EXPECT_EQ(ruido.master_id, std::nullopt);
    EXPECT_EQ(ruido.version_count, 1);
    EXPECT_EQ(ruido.rating, std::nullopt);

    // Nearly everything missing.
    const CatalogSellerRelease& untitled = releases->at(5);
    // Missing numbers come back as nullopt while missing texts come back as empty strings. A
    // caller can therefore tell an unknown year or have count from a real 0, but not a missing
    // title from a blank one.
    EXPECT_EQ(untitled.year, std::nullopt);
    EXPECT_EQ(untitled.artist, "");
    EXPECT_EQ(untitled.country, "");
    EXPECT_EQ(untitled.thumb, "");
    EXPECT_EQ(untitled.uri, "");
    EXPECT_EQ(untitled.have, std::nullopt);
    EXPECT_EQ(untitled.want, std::nullopt);
    EXPECT_FALSE(untitled.has_youtube);
    EXPECT_THAT(untitled.genres, IsEmpty());
    EXPECT_THAT(untitled.styles, IsEmpty());
    EXPECT_THAT(untitled.formats, IsEmpty());

    // Labels: "Not On Label (Various)" and "not on label" count; a label
    // holding the words further in does not. A free format text is a format.
    EXPECT_TRUE(releases->at(6).is_not_on_label);
    // The quote mark belongs to the format text. The list is sorted by character, which puts the
    // digit of 12" ahead of the letters.
    EXPECT_THAT(releases->at(6).formats, ElementsAre("12\"", "Vinyl", "White Label"));
    EXPECT_EQ(releases->at(6).version_count, 2);
    EXPECT_TRUE(releases->at(8).is_not_on_label);
    EXPECT_THAT(releases->at(8).genres, ElementsAre("Jazz", "Rock"));
    EXPECT_FALSE(releases->at(14).is_not_on_label);
    EXPECT_EQ(releases->at(14).master_id, 400);
    EXPECT_EQ(releases->at(14).version_count, 1);  // a master without a count row
}

// An empty question and a question that matches nothing are both successes with an empty map, so a
// caller need not treat either as a failure.
TEST_F(LocalSellerReleasesTest, NoIdsAndUnknownIdsGiveAnEmptyMap) {
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    auto connection = connect();
    auto none = fetch_local_catalog_seller_releases(connection, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_THAT(*none, IsEmpty());
    // Negative ids and zero are put to the database like other numbers and simply find no row.
    const std::vector<std::int64_t> unknown{-1, 0, 424242};
    auto missing = fetch_local_catalog_seller_releases(connection, unknown);
    ASSERT_TRUE(missing.has_value()) << missing.error().text;
    EXPECT_THAT(*missing, IsEmpty());
}

// Runs the statement in a database that accepts the connection but has no catalog tables. The
// failure then comes from the statement and not from connecting, and it must carry the server's
// own error code.
TEST_F(LocalSellerReleasesTest, ACatalogWithoutTheTablesFails) {
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    auto connection = connect("dbname=postgres");
    const std::vector<std::int64_t> ids{1};
    auto releases = fetch_local_catalog_seller_releases(connection, ids);
    ASSERT_FALSE(releases.has_value());
    // The server part of the error is optional, so its presence is asserted before the code is
    // read through it. 42P01 is PostgreSQL's code for an undefined table.
    ASSERT_TRUE(releases.error().server.has_value());
    EXPECT_EQ(releases.error().server->code, "42P01");
}

// ---- the catalog server ----

constexpr const char* kPath = "/api/catalog/releases/by-ids";
// Start of the message for answers that arrive with status 200 but whose records cannot be used.
// FailureTexts matches it as a prefix, because the rest depends on what was wrong with the record.
constexpr const char* kInvalid = "El catalogo devolvio datos de vendedor invalidos: ";

// Builds a complete record with its seventeen fields in the object form. Tests take a copy and
// spoil or remove one field, so a failure can be traced to that field. The array form in
// ReadsTheRecordForms lists its values in this same order.
Json release_json(std::int64_t id) {
    return Json{{"release_id", id},
                {"master_id", 7},
                {"title", "T"},
                {"artist", "A"},
                {"year", 1999},
                {"country", "UK"},
                {"thumb", "t.jpg"},
                {"uri", "u"},
                {"have", 1},
                {"want", 2},
                {"rating", 4},
                {"version_count", 3},
                {"has_youtube", true},
                {"is_not_on_label", false},
                {"genres", {"Rock"}},
                {"styles", {"Punk"}},
                {"formats", {"Vinyl", "LP"}}};
}

// One fake catalog server with a client for it. It is a plain struct that a test creates itself,
// so a test over many cases can make a fresh one per case and no request or answer carries over.
struct ServerFixture {
    // The fake serves under /api, which is why kPath starts with that prefix.
    fakes::CatalogServerFake fake{"/api"};
    http::Client client = *http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = 20s});

    // The address is deliberately untidy, with blanks on both sides and two slashes at the end.
    // SendsTheIdsInOrderWithTheBearerToken still expects the request target to be exactly kPath,
    // so create has to tidy what it is given.
    catalog::CatalogServerClient server() const {
        return *catalog::CatalogServerClient::create(client, "  " + fake.address() + "// ");
    }
    // Sets the answer first and then asks, since the call sends its request at once. The token
    // holds a blank so that a test can see it reach the header unchanged.
    std::expected<CatalogSellerReleases, std::string> ask(const FakeAnswer& answer,
                                                          std::vector<std::int64_t> ids = {1}) {
        fake.answer(kPath, answer);
        return fetch_catalog_seller_releases(server(), "tok en", ids);
    }
    // Takes the body as raw text, so a test decides the exact characters that are sent, with
    // status 200 and the JSON content type.
    std::expected<CatalogSellerReleases, std::string> ask_text(const std::string& body) {
        return ask(FakeAnswer::text(200, body, "application/json"));
    }
};

// Asks for 3, 1 and 3 again and gets two records back. The ids must travel as given, neither
// sorted nor stripped of the repeat, while the result holds one entry per release.
TEST(CatalogServerSellerReleases, SendsTheIdsInOrderWithTheBearerToken) {
    ServerFixture f;
    auto releases =
        f.ask(FakeAnswer::json(Json{{"items", Json::array({release_json(3), release_json(1)})}}), {3, 1, 3});
    ASSERT_TRUE(releases.has_value()) << releases.error();
    EXPECT_EQ(releases->size(), 2u);
    auto requests = f.fake.requests_to(kPath);
    // The count is asserted because the lines below index the first request. It also proves that
    // three ids, one of them repeated, go out in a single request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, kPath);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(requests[0].header("User-Agent"), "GrooveseekDesktop/0.1");
    // Compares the raw text, so the key name, the compact form and the order of the ids are all
    // fixed here.
    EXPECT_EQ(requests[0].body, R"({"release_ids":[3,1,3]})");

    const CatalogSellerRelease& one = releases->at(1);
    EXPECT_EQ(one.master_id, 7);
    EXPECT_EQ(one.rating, 4.0);  // an integer is a number
    // The lists keep the order of the answer: Vinyl stays ahead of LP, with no sorting on the
    // client's side.
    EXPECT_THAT(one.formats, ElementsAre("Vinyl", "LP"));
}

// An empty list of ids is answered without touching the network. The request count of 0 is the
// real check, since an empty map could also come from a server that was asked.
TEST(CatalogServerSellerReleases, NoIdsSendNothing) {
    ServerFixture f;
    auto releases = fetch_catalog_seller_releases(f.server(), "t", {});
    ASSERT_TRUE(releases.has_value());
    EXPECT_THAT(*releases, IsEmpty());
    EXPECT_EQ(f.fake.request_count(), 0u);
}

// One answer carries the accepted shapes of a record: an object with missing, null and unknown
// keys, a plain array of values, and two records for the same release.
TEST(CatalogServerSellerReleases, ReadsTheRecordForms) {
    ServerFixture f;
    Json sparse = release_json(5);
    // These four keys may be absent altogether and then read as nullopt. The title has no such
    // freedom: FailureTexts expects a record without it to be refused.
    for (const char* key : {"year", "have", "want", "rating"}) {
        sparse.erase(key);
    }
    // A null master id means the same as no master id, and the unknown extra key set next must not
    // disturb the record, even though it holds an object.
    sparse["master_id"] = nullptr;
    sparse["extra"] = Json{{"nested", true}};
    // In the array form the position names the field: 6 is the release id, the null after it the
    // master id, "Arr" the title. The pair false, true near the end is has_youtube and then
    // is_not_on_label, followed by genres, styles and formats.
    Json as_array = Json::array({6, nullptr, "Arr", "", nullptr, "", "", "", nullptr, nullptr, nullptr, 1, false, true,
                                 Json::array(), Json::array(), Json::array({"CD"})});
    // Both records carry id 9. The later one replaces the earlier, so four records give three
    // entries and the title that stays is "second".
    Json first = release_json(9);
    first["title"] = "first";
    Json second = release_json(9);
    second["title"] = "second";
    auto releases =
        f.ask(FakeAnswer::json(Json{{"items", Json::array({sparse, as_array, first, second})}, {"total", "ignored"}}));
    ASSERT_TRUE(releases.has_value()) << releases.error();
    ASSERT_EQ(releases->size(), 3u);
    const CatalogSellerRelease& five = releases->at(5);
    EXPECT_EQ(five.master_id, std::nullopt);
    EXPECT_EQ(five.year, std::nullopt);
    EXPECT_EQ(five.have, std::nullopt);
    EXPECT_EQ(five.want, std::nullopt);
    EXPECT_EQ(five.rating, std::nullopt);
    EXPECT_EQ(releases->at(6).title, "Arr");
    EXPECT_TRUE(releases->at(6).is_not_on_label);
    EXPECT_THAT(releases->at(6).formats, ElementsAre("CD"));
    EXPECT_EQ(releases->at(9).title, "second");
}

TEST(CatalogServerSellerReleases, AnswersWithoutItemsAreEmpty) {
    // An items value that is an empty object or null, a missing items key and even a top-level
    // array count as no releases. The reader is strict about the records in a list but lenient
    // about the list itself.
    for (const char* body : {R"({"items": []})", R"({})", R"({"items": {}})", R"({"items": null})", "[]"}) {
        ServerFixture f;
        auto releases = f.ask_text(body);
        ASSERT_TRUE(releases.has_value()) << body << ": " << releases.error();
        EXPECT_THAT(*releases, IsEmpty()) << body;
    }
}

// Runs one request per case and checks the text that reaches the user. Three families are told
// apart: records that cannot be used, an HTTP status that is no success, and a body that could not
// be fetched.
TEST(CatalogServerSellerReleases, FailureTexts) {
    Json float_id = release_json(1);
    // 12.0 is a whole number but is written to the body with its decimal point, so it arrives as a
    // float. An id must be an integer, whereas a rating may come as either.
    float_id["release_id"] = 12.0;
    Json missing_title = release_json(1);
    missing_title.erase("title");
    Json string_list = release_json(1);
    string_list["genres"] = Json::array({1});
    // The answer is a function and not a value, so it is built when its case runs. The 33 MiB body
    // therefore exists during its own case and not for the whole test. The lambdas refer to the
    // records above, which outlive the list.
    struct Case {
        const char* name;
        std::function<FakeAnswer()> answer;
        std::function<void(const std::string&)> check;
    };
    const std::vector<Case> cases{
        {"float id",
         [&] {
             return FakeAnswer::json(Json{{"items", Json::array({float_id})}});
         },
         [](const std::string& text) { EXPECT_THAT(text, StartsWith(kInvalid)); }},
        {"missing title",
         [&] {
             return FakeAnswer::json(Json{{"items", Json::array({missing_title})}});
         },
         [](const std::string& text) {
             EXPECT_THAT(text, StartsWith(kInvalid));
             // The message must name the missing field, or a broken answer could not be traced to
             // its cause.
             EXPECT_THAT(text, HasSubstr("title"));
         }},
        {"number in a list",
         [&] {
             return FakeAnswer::json(Json{{"items", Json::array({string_list})}});
         },
         [](const std::string& text) { EXPECT_THAT(text, StartsWith(kInvalid)); }},
        {"repeated key",
         [] { return FakeAnswer::text(200, R"({"items": [{"release_id": 1, "release_id": 2}]})", "application/json"); },
         [](const std::string& text) { EXPECT_THAT(text, StartsWith(kInvalid)); }},
        {"short array",
         [] {
             // Two values where seventeen are expected: a short array is refused, not filled up
             // with defaults.
             return FakeAnswer::json(Json{{"items", Json::array({Json::array({1, nullptr})})}});
         },
         [](const std::string& text) { EXPECT_THAT(text, StartsWith(kInvalid)); }},
        {"server error", [] { return FakeAnswer::text(503, "busy"); },
         [](const std::string& text) { EXPECT_EQ(text, "El catalogo no pudo enriquecer el inventario (HTTP 503)."); }},
        {"unauthorized",
         [] {
             // The body would be a valid empty answer. The case proves that the status decides
             // before the body is looked at.
             return FakeAnswer::json(Json{{"items", Json::array()}}, 401);
         },
         [](const std::string& text) { EXPECT_EQ(text, "El catalogo no pudo enriquecer el inventario (HTTP 401)."); }},
        {"not json", [] { return FakeAnswer::text(200, "<html>"); },
         [](const std::string& text) {
             EXPECT_FALSE(text.empty());
             // A body that is no JSON at all gives neither of the two texts that start with "El
             // catalogo". The check leaves the wording open and asks only that there is some.
             EXPECT_THAT(text, ::testing::Not(StartsWith("El catalogo")));
         }},
        {"cut body",
         [] {
             FakeAnswer answer = FakeAnswer::json(Json{{"items", Json::array()}});
             // The body breaks off before its end, so reading it fails and the message has the
             // same start as for a server that cannot be reached.
             answer.cut_body = true;
             return answer;
         },
         [](const std::string& text) {
             EXPECT_THAT(text, StartsWith("No se pudo consultar el catalogo para el vendedor: "));
         }},
        {"past the size limit",
         [] {
             // Blanks between the brackets keep the body valid JSON, so its size is the sole
             // reason to refuse it: 33 MiB are 34,603,008 blanks, against a limit of 33,554,432
             // bytes.
             return FakeAnswer::text(200, R"({"items": [)" + std::string(33U * 1024U * 1024U, ' ') + "]}",
                                     "application/json");
         },
         [](const std::string& text) {
             EXPECT_EQ(text,
                       "No se pudo consultar el catalogo para el vendedor: el catalogo remoto envio una respuesta "
                       "demasiado grande (mas de 32 MiB)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerFixture f;
        auto releases = f.ask(c.answer());
        // Ends the test when a case succeeds unexpectedly, because the next line reads the error
        // and there would be none. The trace above tells which case it was.
        ASSERT_FALSE(releases.has_value());
        c.check(releases.error());
    }
}

TEST(CatalogServerSellerReleases, AServerThatCannotBeReachedFails) {
    fakes::RefusingPort refusing;
    http::Client client = *http::Client::build({.timeout = 5s});
    const std::vector<std::int64_t> ids{1};
    auto releases =
        fetch_catalog_seller_releases(*catalog::CatalogServerClient::create(client, refusing.base()), "t", ids);
    ASSERT_FALSE(releases.has_value());
    // Only the start is fixed, since the rest of the text is the transport's own account of the
    // refused connection.
    EXPECT_THAT(releases.error(), StartsWith("No se pudo consultar el catalogo para el vendedor: "));
}

// ---- the filter rule ----

CatalogSellerRelease sample() {
    // A release that passes the open filters. Its values are uneven on purpose: the country and
    // one genre are padded with blanks and "vinyl" is lower case, so the cases can show where
    // blanks and case are ignored.
    CatalogSellerRelease r;
    r.release_id = 1;
    r.master_id = 10;
    r.title = "T";
    r.artist = "Massive Attack";
    r.year = 1995;
    r.country = " UK ";
    r.thumb = "t.jpg";
    r.have = 50;
    r.want = 60;
    r.rating = 4.0;
    r.version_count = 3;
    r.has_youtube = true;
    r.is_not_on_label = false;
    r.genres = {" Rock ", "Pop"};
    r.styles = {"Punk", "New Wave"};
    r.formats = {"vinyl", "LP", "Album"};
    return r;
}

search::SearchFilters open_filters() {
    search::SearchFilters filters;
    // The range 0 to 9999 counts as no year filter. A release without a year passes it, while a
    // range that starts at 1990 turns the same release away.
    filters.year_start = 0;
    filters.year_end = 9999;
    filters.type_selected = "release";
    filters.youtube_status = "Todos";
    return filters;
}

// Every case starts from fresh open filters and a fresh sample, changes one or two things in its
// setup and states whether the release still passes. What a case does not touch cannot be the
// cause of its result.
TEST(SellerCatalogReleasePasses, Rules) {
    using Filters = search::SearchFilters;
    using Release = CatalogSellerRelease;
    // The two price fields come last and have defaults, so just the price cases spell them out.
    // With a minimum of 10, a price of 9.99 fails and 10.0 passes. A maximum of 0 means no
    // maximum, as the price of 1e9 shows. A listing without a price fails either bound.
    struct Case {
        const char* name;
        std::function<void(Filters&, Release&)> setup;
        bool passes;
        bool has_price = true;
        double price = 20.0;
    };
    const std::vector<Case> cases{
        {"open filters", [](Filters&, Release&) {}, true},
        {"no year, open range, sin_anyo",
         [](Filters& f, Release& r) {
             // With the open range sin_anyo has no effect: this case passes without a year, and
             // the next passes with one.
             f.sin_anyo = true;
             r.year.reset();
         },
         true},
        {"year, open range, sin_anyo", [](Filters& f, Release&) { f.sin_anyo = true; }, true},
        {"year inside",
         [](Filters& f, Release&) {
             // Both ends belong to the range, so 1995 to 1995 keeps a release of 1995.
             f.year_start = 1995;
             f.year_end = 1995;
         },
         true},
        {"year below", [](Filters& f, Release&) { f.year_start = 1996; }, false},
        {"year above", [](Filters& f, Release&) { f.year_end = 1994; }, false},
        {"no year, range",
         [](Filters& f, Release& r) {
             f.year_start = 1990;
             r.year.reset();
         },
         false},
        {"sin_anyo keeps only no year",
         [](Filters& f, Release&) {
             // Once the range is narrowed, sin_anyo replaces it. The sample's 1995 lies inside
             // 1990 to 9999 and is still turned away, because only releases without a year are
             // wanted.
             f.year_start = 1990;
             f.sin_anyo = true;
         },
         false},
        {"sin_anyo, no year",
         [](Filters& f, Release& r) {
             f.year_start = 1990;
             f.sin_anyo = true;
             r.year.reset();
         },
         true},
        {"have min", [](Filters& f, Release&) { f.have_min = 51; }, false},
        {"have max", [](Filters& f, Release&) { f.have_max = 49; }, false},
        {"missing have is 0",
         [](Filters& f, Release& r) {
             // A missing have count is treated as 0, which is below the minimum of 1.
             f.have_min = 1;
             r.have.reset();
         },
         false},
        {"want min", [](Filters& f, Release&) { f.want_min = 61; }, false},
        {"want max", [](Filters& f, Release&) { f.want_max = 59; }, false},
        {"want max equal", [](Filters& f, Release&) { f.want_max = 60; }, true},
        {"versions", [](Filters& f, Release&) { f.max_versions = 2; }, false},
        {"master without master id",
         [](Filters& f, Release& r) {
             // The type is compared without regard to case, and a master search needs a release
             // with a master id. The padded value further down shows that blanks are not trimmed
             // here, so " master" asks for nothing special.
             f.type_selected = "MaStEr";
             r.master_id.reset();
         },
         false},
        {"master with master id", [](Filters& f, Release&) { f.type_selected = "master"; }, true},
        {"master padded is not master",
         [](Filters& f, Release& r) {
             f.type_selected = " master";
             r.master_id.reset();
         },
         true},
        {"country chosen", [](Filters& f, Release&) { f.countries_selected = {"uk "}; }, true},
        {"country not chosen", [](Filters& f, Release&) { f.countries_selected = {"US"}; }, false},
        {"country excluded", [](Filters& f, Release&) { f.exclude_countries = {"Uk"}; }, false},
        {"genre lower case", [](Filters& f, Release&) { f.genres = {"rock"}; }, true},
        {"genre missing",
         [](Filters& f, Release&) {
             // The release must have all the genres asked for. It has rock but not jazz, so one
             // match is not enough. Formats work the other way round: one match among those chosen
             // will do.
             f.genres = {"rock", "jazz"};
         },
         false},
        {"strict genre counts",
         [](Filters& f, Release&) {
             // Strict mode also refuses extra genres: the release has Rock and Pop, but rock alone
             // was asked for. Without any genre asked, strict mode changes nothing.
             f.genres = {"rock"};
             f.strict_genre = true;
         },
         false},
        {"strict genre equal",
         [](Filters& f, Release&) {
             f.genres = {"rock", "POP"};
             f.strict_genre = true;
         },
         true},
        {"strict genre, no genres asked", [](Filters& f, Release&) { f.strict_genre = true; }, true},
        {"style", [](Filters& f, Release&) { f.styles = {"new wave"}; }, true},
        {"strict style",
         [](Filters& f, Release&) {
             f.styles = {"punk"};
             f.strict_style = true;
         },
         false},
        {"excluded style",
         [](Filters& f, Release&) {
             // One hit on the excluded list is enough to reject. " PUNK" meets "Punk" because
             // blanks and case are ignored.
             f.exclude_styles = {"Disco", " PUNK"};
         },
         false},
        {"format any of",
         [](Filters& f, Release&) {
             f.formats_selected = {"Vinyl", "CD"};
         },
         true},
        {"format none of", [](Filters& f, Release&) { f.formats_selected = {"CD"}; }, false},
        {"various",
         [](Filters& f, Release& r) {
             f.exclude_various = true;
             r.artist = " VARIOUS";
         },
         false},
        {"not various", [](Filters& f, Release&) { f.exclude_various = true; }, true},
        {"not on label only", [](Filters& f, Release&) { f.not_on_label_only = true; }, false},
        {"not on label",
         [](Filters& f, Release& r) {
             f.not_on_label_only = true;
             r.is_not_on_label = true;
         },
         true},
        {"white label",
         [](Filters& f, Release& r) {
             f.exclude_white_label = true;
             r.formats.push_back("White Label");
         },
         false},
        {"no photo",
         [](Filters& f, Release& r) {
             f.exclude_no_photo = true;
             // A thumb of blanks is as good as none, so the photo filter has to look past the mere
             // length of the text.
             r.thumb = "  ";
         },
         false},
        {"photo", [](Filters& f, Release&) { f.exclude_no_photo = true; }, true},
        {"video wanted",
         [](Filters& f, Release& r) {
             f.youtube_status = "Si";
             r.has_youtube = false;
         },
         false},
        {"video unwanted", [](Filters& f, Release&) { f.youtube_status = "No"; }, false},
        {"video lower case has no effect",
         [](Filters& f, Release& r) {
             // The video choice is compared exactly, so lower-case "si" is no choice and a release
             // without video passes.
             f.youtube_status = "si";
             r.has_youtube = false;
         },
         true},
        {"minimum price without price", [](Filters& f, Release&) { f.precio_minimo = 10; }, false, false, 0.0},
        {"minimum price below", [](Filters& f, Release&) { f.precio_minimo = 10; }, false, true, 9.99},
        {"minimum price met", [](Filters& f, Release&) { f.precio_minimo = 10; }, true, true, 10.0},
        {"maximum price 0", [](Filters& f, Release&) { f.precio_maximo = 0; }, true, true, 1e9},
        {"maximum price above", [](Filters& f, Release&) { f.precio_maximo = 15; }, false, true, 15.5},
        {"maximum price without price", [](Filters& f, Release&) { f.precio_maximo = 15; }, false, false, 0.0},
        {"sold out only", [](Filters& f, Release&) { f.solo_sold_out = true; }, false},
        {"rating min without rating",
         [](Filters& f, Release& r) {
             // A release without a rating fails a minimum rating.
             f.rating_min = 3;
             r.rating.reset();
         },
         false},
        {"rating min", [](Filters& f, Release&) { f.rating_min = 4; }, true},
        {"rating max", [](Filters& f, Release&) { f.rating_max = 3.5; }, false},
        {"fields that play no part",
         [](Filters& f, Release&) {
             // These fields are set to values that could exclude the release if the rule looked at
             // them. They are not its concern: the result cap, for one, is applied by the search
             // that walks the inventory.
             f.solo_en_venta = true;
             f.max_copias_venta = 1;
             f.new_releases_only = true;
             f.tope_resultados = 1;
             f.sort_by = "year";
         },
         true},
    };
    for (const auto& c : cases) {
        Filters filters = open_filters();
        Release release = sample();
        c.setup(filters, release);
        // A failed case is reported by name and the loop goes on, so one run shows every broken
        // rule.
        EXPECT_EQ(seller_catalog_release_passes(release, filters, c.has_price, c.price), c.passes) << c.name;
    }
}

}  // namespace
}  // namespace gs::sellers
