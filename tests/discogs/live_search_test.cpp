/*
 * Tests the functions that build the search query, then whole runs of run_discogs_search against a
 * loopback server. The fixture's run() does the search within the call, so events and requests can
 * be compared as soon as it returns. A test first registers pages and details on the server, then
 * runs, then checks the order of events, the cards and the requests made. In the payloads, found
 * counts the cards sent and processed counts the hits dealt with, whether or not they gave a card.
 * The cancel flag belongs to the fixture, so a request handler can set it in the middle of a run.
 */
#include "discogs/live_search.hpp"

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discogs/discogs_test_app.hpp"
#include "fakes/discogs_fake.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;
using gs::fakes::FakeRequest;
using gs::fakes::open_search_filters;
using gs::http::QueryPairs;
using gs::search::SearchFilters;
using gs::testing::done_payload;
using gs::testing::status_payload;

// ---- the query of the database search ----

struct ParamsCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the cases capture nothing. Each one
    // changes the filters from open_search_filters(), whose years are 1990 to 1999, so a case that
    // wants no year pair sets sin_anyo.
    void (*set)(SearchFilters&);
    QueryPairs expected;
    // GoogleTest finds this by its name and prints the case's name in failure messages instead of
    // the raw bytes of the struct.
    friend void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.name; }
};

class BuildSearchParams : public testing::TestWithParam<ParamsCase> {};

TEST_P(BuildSearchParams, SendsThePairsInOrder) {
    SearchFilters filters = open_search_filters();
    GetParam().set(filters);
    // The pairs are compared as a sequence, so a changed order or a lost repeat of a key such as
    // "format" fails the case too.
    EXPECT_EQ(gs::discogs::build_search_params(filters), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildSearchParams,
    testing::Values(
        ParamsCase{
            "NothingButPaging", [](SearchFilters& f) { f.sin_anyo = true; }, {{"per_page", "50"}, {"page", "1"}}},
        ParamsCase{"YearRange", [](SearchFilters&) {}, {{"per_page", "50"}, {"page", "1"}, {"year", "1990-1999"}}},
        ParamsCase{"OneYear",
                   [](SearchFilters& f) {
                       // Equal ends collapse into one value: 1995 and 1995 give "1995", not
                       // "1995-1995".
                       f.year_start = 1995;
                       f.year_end = 1995;
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"year", "1995"}}},
        ParamsCase{"NegativeAndZeroYears",
                   [](SearchFilters& f) {
                       // The years are joined by a dash without any range check, so -5 and 0 give
                       // "-5-0".
                       f.year_start = -5;
                       f.year_end = 0;
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"year", "-5-0"}}},
        ParamsCase{"SortByYear",
                   [](SearchFilters& f) {
                       f.sin_anyo = true;
                       f.sort_by = "year";
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"sort", "year"}, {"sort_order", "desc"}}},
        ParamsCase{"SortByAdded",
                   [](SearchFilters& f) {
                       f.sin_anyo = true;
                       f.sort_by = "added";
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"sort", "added"}, {"sort_order", "desc"}}},
        ParamsCase{"OtherSortSendsNone",
                   [](SearchFilters& f) {
                       // The sort name is matched with its case: "Year" is not "year", so neither
                       // sort nor sort_order is sent.
                       f.sin_anyo = true;
                       f.sort_by = "Year";
                   },
                   {{"per_page", "50"}, {"page", "1"}}},
        ParamsCase{"MasterHasNoFormat",
                   [](SearchFilters& f) {
                       // With the type "master" the selected formats are left out of the query,
                       // although two are set.
                       f.sin_anyo = true;
                       f.type_selected = "master";
                       f.formats_selected = {"Vinyl", "CD"};
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"type", "master"}}},
        ParamsCase{"ReleaseType",
                   [](SearchFilters& f) {
                       f.sin_anyo = true;
                       f.type_selected = "release";
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"type", "release"}}},
        ParamsCase{"OneCountryOnly",
                   [](SearchFilters& f) {
                       f.sin_anyo = true;
                       f.countries_selected = {"UK"};
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"country", "UK"}}},
        ParamsCase{"TwoCountriesNone",
                   [](SearchFilters& f) {
                       // The country is sent when exactly one is selected. With two, the pair is
                       // left out entirely rather than repeated or cut to the first.
                       f.sin_anyo = true;
                       f.countries_selected = {"UK", "US"};
                   },
                   {{"per_page", "50"}, {"page", "1"}}},
        ParamsCase{"FormatsKeptAsGiven",
                   [](SearchFilters& f) {
                       // "LP" yields no pair, while the others are sent exactly as given,
                       // including the spaces around " Vinyl ".
                       f.sin_anyo = true;
                       f.formats_selected = {" Vinyl ", "LP", "CD", "BOX SET"};
                   },
                   {{"per_page", "50"}, {"page", "1"}, {"format", " Vinyl "}, {"format", "CD"}, {"format", "BOX SET"}}},
        ParamsCase{"GenresAndStylesUntrimmed",
                   [](SearchFilters& f) {
                       // Entries that are empty or hold only spaces are dropped, but the test for
                       // blankness does not trim what is sent: " Rock " keeps its spaces.
                       f.sin_anyo = true;
                       f.genres = {" Rock ", "  ", "Electronic"};
                       f.styles = {"", "Deep House"};
                       f.not_on_label_only = true;
                   },
                   {{"per_page", "50"},
                    {"page", "1"},
                    {"genre", " Rock "},
                    {"genre", "Electronic"},
                    {"style", "Deep House"},
                    {"label", "Not On Label"}}},
        ParamsCase{"EverythingInOrder",
                   [](SearchFilters& f) {
                       // The years are not set here, yet a year pair is expected: it comes from
                       // the default range of the starting filters.
                       f.sort_by = "year";
                       f.type_selected = "release";
                       f.countries_selected = {"Germany"};
                       f.formats_selected = {"Vinyl"};
                       f.genres = {"Electronic"};
                       f.styles = {"Techno"};
                       f.not_on_label_only = true;
                   },
                   {{"per_page", "50"},
                    {"page", "1"},
                    {"sort", "year"},
                    {"sort_order", "desc"},
                    {"year", "1990-1999"},
                    {"type", "release"},
                    {"country", "Germany"},
                    {"format", "Vinyl"},
                    {"genre", "Electronic"},
                    {"style", "Techno"},
                    {"label", "Not On Label"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(UpsertQueryParam, ReplacesTheFirstInPlaceOrAppends) {
    QueryPairs pairs = {{"per_page", "50"}, {"page", "1"}, {"style", "a"}, {"style", "b"}};
    gs::discogs::upsert_query_param(pairs, "page", "7");
    // Only the first "style" changes, so "b" stays behind "c". Keys are compared with their case,
    // which is why "Page" below is appended instead of replacing "page".
    gs::discogs::upsert_query_param(pairs, "style", "c");
    gs::discogs::upsert_query_param(pairs, "Page", "9");
    EXPECT_EQ(pairs, (QueryPairs{{"per_page", "50"}, {"page", "7"}, {"style", "c"}, {"style", "b"}, {"Page", "9"}}));
}

// ---- whole runs against the fake ----

class LiveSearch : public testing::Test {
protected:
    LiveSearch() : test_app_(fake_.base()) {}

    std::expected<void, std::string> run(const SearchFilters& filters) {
        auto client =
            gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(5)});
        // Each call uses a new client but the same application and cancel flag, so events from
        // several calls within one test would add up.
        return gs::discogs::run_discogs_search(test_app_.app(), *client, "tok", "search-1", filters, cancel_);
    }

    // Hits whose releases the fake serves as they are.
    std::vector<Json> hits(std::int64_t first, int count) {
        // Building a hit also registers its release on the server. A test that wants another
        // answer for one of these ids registers it after calling hits().
        std::vector<Json> out;
        for (std::int64_t id = first; id < first + count; ++id) {
            fake_.serve_release(id, DiscogsFake::release(id));
            out.push_back(fake_.hit(id));
        }
        return out;
    }

    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& event : test_app_.events()) {
            out.push_back(event.kind);
        }
        return out;
    }

    std::vector<std::int64_t> item_ids() {
        std::vector<std::int64_t> ids;
        for (const auto& event : test_app_.events()) {
            if (event.kind == "item") {
                // The id is read back from the digits after the last space of the title, so "Title
                // 12" gives 12 and "Master Title 700" gives 700. A title that does not end in a
                // number makes stoll throw, so tests with such titles compare the card directly.
                const std::string title = event.payload["card"]["title"];
                ids.push_back(std::stoll(title.substr(title.rfind(' ') + 1)));
            }
        }
        return ids;
    }

    // Needs at least one event, as back() on an empty vector is undefined. The event is returned
    // by value because the vector it comes from is a temporary.
    gs::testing::DecodedEvent last() { return test_app_.events().back(); }

    // The cancel arrives while the release's details are being fetched.
    void cancel_while_fetching(std::int64_t id) {
        // The flag is set before the answer is returned, so the fetch itself succeeds normally and
        // the cancel is already visible when the run goes on with this hit.
        fake_.route("/releases/" + std::to_string(id), [this, id](const FakeRequest&) {
            cancel_->store(true);
            return FakeAnswer::json(DiscogsFake::release(id));
        });
    }

    DiscogsFake fake_;
    gs::testing::DiscogsTestApp test_app_;
    // Shared with the run, and new for each test, since GoogleTest builds a fresh fixture every
    // time.
    gs::search::CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LiveSearch, StreamsStatusItemsAndDoneInOrder) {
    // Three hits and two hits give nine events: the opening status, three items, the status after
    // page 1, two items, the status after page 2, and done.
    fake_.serve_search({hits(1, 3), hits(4, 2)});
    ASSERT_TRUE(run(open_search_filters()).has_value());

    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"status", "item", "item", "item", "status", "item", "item", "status", "done"}));
    for (const auto& event : events) {
        EXPECT_EQ(event.search_id, "search-1");
    }
    EXPECT_EQ(events[0].payload, status_payload(1, 2, 0, 0));
    // The status after a page carries that page's number with the totals so far, so page 1 ends
    // with 3 found and 3 processed, and page 2 with 5 and 5.
    EXPECT_EQ(events[4].payload, status_payload(1, 2, 3, 3));
    EXPECT_EQ(events[7].payload, status_payload(2, 2, 5, 5));
    EXPECT_EQ(events[8].payload, done_payload(5, 5, "end_pages"));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(events[static_cast<std::size_t>(i)].payload["idx"], i);
    }
    // The index runs through the whole search and does not restart on a page: the first card of
    // page 2 has 4.
    EXPECT_EQ(events[5].payload["idx"], 4);
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

    // The card comes from the release details.
    const Json& card = events[1].payload["card"];
    EXPECT_EQ(card["title"], "Title 1");
    EXPECT_EQ(card["artist"], "Artist 1");
    EXPECT_EQ(card["year"], 1995);
    EXPECT_EQ(card["have"], 340);
    EXPECT_EQ(card["formats"], Json({"12\"", "33 ⅓ rpm", "ep", "vinyl"}));
    EXPECT_EQ(card["has_youtube"], true);
    EXPECT_TRUE(card["version_count"].is_null());

    // The envelope is written in its own order, the payload sorted.
    EXPECT_EQ(
        test_app_.raw_events().front(),
        R"({"search_id":"search-1","event":"status","payload":{"found":0,"page":1,"processed":0,"total_pages":2}})");
}

TEST_F(LiveSearch, RequestsEachPageOnceWithThePageReplacedInPlace) {
    fake_.serve_search({hits(1, 1), hits(2, 1), hits(3, 1)});
    ASSERT_TRUE(run(open_search_filters()).has_value());
    auto pages = fake_.requests_to("/database/search");
    // The page number keeps its place between per_page and year, so the three queries differ in
    // nothing else.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].query, "per_page=50&page=1&year=1990-1999");
    EXPECT_EQ(pages[1].query, "per_page=50&page=2&year=1990-1999");
    EXPECT_EQ(pages[2].query, "per_page=50&page=3&year=1990-1999");
    for (const auto& request : fake_.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Discogs token=tok") << request.path;
        EXPECT_EQ(request.header("User-Agent"), "GrooveseekDesktop/0.1") << request.path;
    }
    EXPECT_EQ(fake_.request_count(), 6u);  // three pages, three details
}

TEST_F(LiveSearch, PageCountsAreCappedAndDefaulted) {
    {
        // The server announces 350 pages, and the status reports the cap of 200.
        fake_.serve_search({{}}, 350);
        ASSERT_TRUE(run(open_search_filters()).has_value());
        EXPECT_EQ(test_app_.events().front().payload, status_payload(1, 200, 0, 0));
    }
    {
        // A second server and application keep this part's events apart from those of the first
        // run. The answer has no "pagination" object, which counts as one page.
        DiscogsFake fake;
        gs::testing::DiscogsTestApp test_app(fake.base());
        fake.answer("/database/search", FakeAnswer::json({{"results", Json::array({fake.hit(1)})}}));
        fake.serve_release(1, DiscogsFake::release(1));
        auto client = gs::http::Client::build({});
        ASSERT_TRUE(
            gs::discogs::run_discogs_search(test_app.app(), *client, "tok", "s", open_search_filters(), cancel_));
        const auto events = test_app.events();
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].payload, status_payload(1, 1, 0, 0));
        EXPECT_EQ(events[3].payload, done_payload(1, 1, "end_pages"));
    }
}

TEST_F(LiveSearch, NoPagesGivesTheFirstStatusAndEndPages) {
    // The page holds two hits, but an announced count of 0 wins: the hits are not processed, no
    // details are fetched, and the run still ends normally with done.
    fake_.serve_search({hits(1, 2)}, 0);
    ASSERT_TRUE(run(open_search_filters()).has_value());
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, status_payload(1, 0, 0, 0));
    EXPECT_EQ(events[1].payload, done_payload(0, 0, "end_pages"));
    EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(LiveSearch, AFailedPageEndsTheRunWithItsTextAndNoDone) {
    auto page1 = hits(1, 1);
    auto page2 = hits(2, 1);
    // Four pages are announced and the third fails, so the failure falls in the middle of a run
    // that has already sent cards.
    fake_.route("/database/search", [&](const FakeRequest& request) {
        const std::string page = request.param("page").value_or("");
        if (page == "3") {
            return FakeAnswer::json({{"message", "gone"}}, 404);
        }
        return FakeAnswer::json({{"pagination", {{"pages", 4}}}, {"results", page == "1" ? page1 : page2}});
    });
    auto result = run(open_search_filters());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Discogs devolvio un error inesperado: HTTP status client error (404 Not Found) for url (" +
                  fake_.base() + "/database/search?per_page=50&page=3&year=1990-1999)");
    // Both complete pages keep their items and closing statuses. The run reports the failure
    // through its return value and sends no done itself; that event is left to its caller.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "status", "item", "status"}));
}

TEST_F(LiveSearch, AFailedFirstPageEmitsNothing) {
    fake_.answer("/database/search", FakeAnswer::json({}, 401));
    auto result = run(open_search_filters());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Token de Discogs invalido o no autorizado (401).");
    // The opening status needs the page count from the first answer, so a first page that fails
    // leaves no events at all.
    EXPECT_TRUE(test_app_.events().empty());
}

TEST_F(LiveSearch, HitsWithoutUsableDetailsAreCountedButDropped) {
    gs::fakes::HttpFake elsewhere;
    // The other server would answer properly, so a run that followed the foreign address would
    // send a card and be caught by the checks below.
    elsewhere.answer("/releases/9", FakeAnswer::json(DiscogsFake::release(9)));
    Json no_address = fake_.hit(5);
    no_address.erase("resource_url");
    Json numeric_address = fake_.hit(6);
    numeric_address["resource_url"] = 6;
    Json foreign = fake_.hit(9);
    foreign["resource_url"] = elsewhere.base() + "/releases/9";
    Json lookalike = fake_.hit(10);
    // This address begins with the same characters as the API base but names another host.
    // Comparing it with the base as a plain prefix would accept it, so the check has to respect
    // where the host ends.
    lookalike["resource_url"] = fake_.base() + ".evil.example/releases/10";
    Json failing = fake_.hit(7);
    fake_.answer("/releases/7", FakeAnswer::json({}, 404));
    std::vector<Json> page = hits(1, 1);
    for (const Json& hit : {no_address, numeric_address, foreign, lookalike, failing}) {
        page.push_back(hit);
    }
    fake_.serve_search({page});

    ASSERT_TRUE(run(open_search_filters()).has_value());
    EXPECT_EQ(item_ids(), std::vector<std::int64_t>{1});
    // All six hits are processed and one is found. The three requests further down are the page,
    // release 1 and the failing release 7; the other four hits are dropped without any request.
    EXPECT_EQ(last().payload, done_payload(1, 6, "end_pages"));
    // The token went nowhere but the API base.
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(fake_.requests_to("/releases/7").size(), 1u);
    EXPECT_EQ(fake_.request_count(), 3u);
}

TEST_F(LiveSearch, DetailsPastTheBodyCeilingDropOnlyTheirHit) {
    auto page = hits(1, 3);
    // Leading spaces are valid before JSON, so this body would parse if it were read in full. Its
    // length alone, just past the ceiling, makes it fail.
    fake_.answer("/releases/2",
                 FakeAnswer::text(200, std::string(gs::discogs::kDiscogsMaxBodyBytes + 1, ' ') + "{}"));
    fake_.serve_search({page});
    ASSERT_TRUE(run(open_search_filters()).has_value());
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(fake_.requests_to("/releases/2").size(), 1u) << "never asked again";
}

TEST_F(LiveSearch, DetailsWithoutCommunityTakeTheMainRelease) {
    Json master_hit = fake_.hit(50);
    master_hit["type"] = "master";
    // These details have no community, so the main release is fetched and supplies the card. Its
    // id is a string here and a number for release 70 below; both forms lead to a request.
    fake_.answer("/releases/50",
                 FakeAnswer::json({{"title", "The Master"}, {"main_release", "51"}, {"genres", {"Rock"}}}));
    Json main_release = DiscogsFake::release(51);
    main_release["title"] = "Main Release";
    fake_.serve_release(51, main_release);
    // Community and genres present: used as fetched, no second request.
    Json complete = DiscogsFake::release(60);
    // Missing styles alone do not cause a second request, as the community and the genres are
    // there.
    complete.erase("styles");
    fake_.serve_release(60, complete);
    // A failing main release keeps the details it had (and the filter drops them: no year).
    fake_.answer("/releases/70", FakeAnswer::json({{"title", "Orphan"}, {"main_release", 71}}));
    fake_.answer("/releases/71", FakeAnswer::json({}, 404));
    fake_.serve_search({{master_hit, fake_.hit(60), fake_.hit(70)}});

    ASSERT_TRUE(run(open_search_filters()).has_value());
    const auto events = test_app_.events();
    ASSERT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "status", "done"}));
    // The title "Main Release" shows that the fetched release, not "The Master", filled the card.
    EXPECT_EQ(events[1].payload["card"]["title"], "Main Release");
    EXPECT_EQ(events[2].payload["card"]["title"], "Title 60");
    EXPECT_EQ(fake_.requests_to("/releases/51").size(), 1u);
    EXPECT_EQ(fake_.requests_to("/releases/61").size(), 0u);
    EXPECT_EQ(fake_.requests_to("/releases/71").size(), 1u);
}

TEST_F(LiveSearch, ArtistAndLabelHitsAreCountedButNeverFetched) {
    Json untyped = fake_.hit(2);
    untyped.erase("type");
    Json odd_type = fake_.hit(3);
    // A hit without a type is still fetched and sent, so 2 appears among the items. A type that is
    // not a string rules the hit out before any request, so 3 does not.
    odd_type["type"] = 1;
    std::vector<Json> page = hits(1, 3);
    page[1] = untyped;
    page[2] = odd_type;
    // The artist goes in second place and the label last, which makes the page: release 1, artist,
    // untyped 2, odd 3, label. That is five processed and two found.
    page.insert(page.begin() + 1, fake_.artist_hit(95780, "Trash80"));
    page.push_back(fake_.label_hit(1818, "Tresor"));
    fake_.serve_search({page});
    // Releases without a year and a filter that asks for those: what an
    // artist's object would have passed too.
    for (std::int64_t id = 1; id <= 3; ++id) {
        Json undated = DiscogsFake::release(id);
        undated.erase("year");
        // Replaces the dated release that hits() registered for the same id.
        fake_.serve_release(id, undated);
    }
    SearchFilters filters = open_search_filters();
    filters.sin_anyo = true;

    ASSERT_TRUE(run(filters).has_value());
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(last().payload, done_payload(2, 5, "end_pages"));
    EXPECT_TRUE(fake_.requests_to("/artists/95780").empty());
    EXPECT_TRUE(fake_.requests_to("/labels/1818").empty());
    EXPECT_TRUE(fake_.requests_to("/releases/3").empty());
    EXPECT_EQ(fake_.request_count(), 3u);  // the page and two releases
}

TEST_F(LiveSearch, EachReleaseIsSentOnceInARun) {
    // Page 1: a master and its own main release; page 2: that release again,
    // and a second master whose main release was sent already.
    fake_.serve_master(500, DiscogsFake::master(500, 20));
    fake_.serve_master(501, DiscogsFake::master(501, 20));
    std::vector<Json> second = hits(21, 1);
    second.insert(second.begin(), fake_.hit(20));
    second.push_back(fake_.master_hit(501));
    fake_.serve_search({{fake_.master_hit(500), fake_.hit(20)}, second});
    fake_.serve_release(20, DiscogsFake::release(20));

    ASSERT_TRUE(run(open_search_filters()).has_value());
    // The master 500 is sent as its main release 20, so the hits for 20 on both pages are skipped
    // without a fetch. Then 21 is sent, and 501 is dropped because it leads to 20 again: two found
    // out of five processed.
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{20, 21}));
    EXPECT_EQ(last().payload, done_payload(2, 5, "end_pages"));
    EXPECT_EQ(fake_.requests_to("/releases/20").size(), 1u);
    // The master 501 has to be fetched even though it is dropped, since its details are what name
    // its main release.
    EXPECT_EQ(fake_.requests_to("/masters/501").size(), 1u);
}

TEST_F(LiveSearch, CardsWithoutArtistsSortOrCommunityTakeTheMastersArtistsAndTheHit) {
    // A master whose main release fails, and an old release of neither
    // "artists_sort", "artists" nor "community".
    fake_.serve_master(600, DiscogsFake::master(600, 601));
    fake_.answer("/releases/601", FakeAnswer::json({{"message", "Release not found."}}, 404));
    Json old = DiscogsFake::release(30);
    // Whatever the card still shows for these keys cannot come from the details, so the expected
    // values for release 30 below must have been taken from the search hit.
    for (const char* key : {"artists_sort", "artists", "community", "title", "uri"}) {
        old.erase(key);
    }
    fake_.serve_release(30, old);
    fake_.serve_search({{fake_.master_hit(600), fake_.hit(30)}});

    ASSERT_TRUE(run(open_search_filters()).has_value());
    const auto events = test_app_.events();
    ASSERT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "status", "done"}));
    const Json& master = events[1].payload["card"];
    // The master's details list two artists, and the card joins them with " & " because there is
    // no ready-made name to use.
    EXPECT_EQ(master["artist"], "Master Artist 600 & Guest 600");
    EXPECT_EQ(master["title"], "Master Title 600");
    EXPECT_EQ(master["have"], 210);
    EXPECT_EQ(master["want"], 77);
    const Json& release = events[2].payload["card"];
    EXPECT_EQ(release["artist"], "Artist 30");
    EXPECT_EQ(release["title"], "Title 30");
    EXPECT_EQ(release["have"], 340);
    EXPECT_EQ(release["want"], 120);
    EXPECT_EQ(release["uri"], "/release/30-Artist-Title");
}

// A master sent as itself, its main release failing, stands for that
// release: the release's own hit later on the page, answering by then, is
// counted but neither fetched nor sent.
struct UnfetchedMainRelease {
    const char* name;
    int status;
    std::uint32_t failures;  // answers before the release answers
};

// LiveSearch is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class MasterWithUnfetchedMainRelease : public LiveSearch, public testing::WithParamInterface<UnfetchedMainRelease> {};

TEST_P(MasterWithUnfetchedMainRelease, SendsTheRecordOnce) {
    const auto& param = GetParam();
    fake_.serve_master(700, DiscogsFake::master(700, 701));
    // The failures come first and a good answer for 701 waits behind them. If the later hit for
    // 701 were fetched, it would get that answer, send a second card and raise the request count
    // by one.
    std::vector<FakeAnswer> answers(param.failures,
                                    FakeAnswer::json({{"message", "Release not found."}}, param.status));
    answers.push_back(FakeAnswer::json(DiscogsFake::release(701)));
    fake_.script("/releases/701", answers);
    fake_.serve_search({{fake_.master_hit(700), fake_.hit(701)}});

    ASSERT_TRUE(run(open_search_filters()).has_value());
    EXPECT_EQ(item_ids(), std::vector<std::int64_t>{700});
    EXPECT_EQ(last().payload, done_payload(1, 2, "end_pages"));
    // A 404 is final after one request, while the 500 is repeated until the client's attempts are
    // used up. In both cases the count equals the failures, so the good answer was never asked
    // for.
    EXPECT_EQ(fake_.requests_to("/releases/701").size(), param.failures);
}

INSTANTIATE_TEST_SUITE_P(Failures, MasterWithUnfetchedMainRelease,
                         testing::Values(UnfetchedMainRelease{"NotFound", 404, 1},
                                         UnfetchedMainRelease{"ServerTrouble", 500, gs::discogs::kDiscogsAttempts}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LiveSearch, TheVersionLimitAsksForOneVersionAndDropsCrowdedMasters) {
    auto page = hits(1, 3);
    // The masters follow the release ids here: release 1 belongs to master 1000001 and release 2
    // to 1000002. With a limit of 3, five versions drop release 1.
    fake_.serve_versions(1'000'001, 5);                                    // too many: dropped
    fake_.answer("/masters/1000002/versions", FakeAnswer::json({}, 404));  // unknown: kept
    Json no_master = DiscogsFake::release(3);
    no_master.erase("master_id");
    fake_.serve_release(3, no_master);  // no master: count 1
    fake_.serve_search({page});
    SearchFilters filters = open_search_filters();
    filters.max_versions = 3;

    ASSERT_TRUE(run(filters).has_value());
    const auto events = test_app_.events();
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{2, 3}));
    // The first item is release 2: a count that could not be fetched does not drop the card but
    // leaves version_count null. Release 3 has no master and counts as one version without a
    // request.
    EXPECT_TRUE(events[1].payload["card"]["version_count"].is_null());
    EXPECT_EQ(events[2].payload["card"]["version_count"], 1);
    auto versions = fake_.requests_to("/masters/1000001/versions");
    ASSERT_EQ(versions.size(), 1u);
    // Only the total is needed, so the request asks for a page of one version instead of the whole
    // list.
    EXPECT_EQ(versions[0].query, "per_page=1&page=1");
}

TEST_F(LiveSearch, AVersionCountWithinTheLimitReachesTheCard) {
    fake_.serve_search({hits(1, 1)});
    // The limit is inclusive: three versions with a maximum of 3 still pass.
    fake_.serve_versions(1'000'001, 3);
    SearchFilters filters = open_search_filters();
    filters.max_versions = 3;
    ASSERT_TRUE(run(filters).has_value());
    EXPECT_EQ(test_app_.events()[1].payload["card"]["version_count"], 3);
}

TEST_F(LiveSearch, TheResultCapEndsTheRunRightAfterItsCard) {
    fake_.serve_search({hits(1, 5), hits(6, 5)});
    SearchFilters filters = open_search_filters();
    filters.tope_resultados = 2;
    ASSERT_TRUE(run(filters).has_value());
    // The second card reaches the cap, and done follows at once: there is no closing status for
    // the page, and the second page is not requested.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "done"}));
    EXPECT_EQ(last().payload, done_payload(2, 2, "tope_resultados"));
    EXPECT_EQ(fake_.requests_to("/database/search").size(), 1u);
}

TEST_F(LiveSearch, DroppedReleasesDoNotCountTowardsTheCap) {
    std::vector<Json> page = hits(1, 4);
    Json old = DiscogsFake::release(2);
    old["year"] = 1980;
    fake_.serve_release(2, old);
    fake_.serve_search({page});
    SearchFilters filters = open_search_filters();
    filters.tope_resultados = 2;
    ASSERT_TRUE(run(filters).has_value());
    EXPECT_EQ(item_ids(), (std::vector<std::int64_t>{1, 3}));
    // Release 2 is from 1980, outside the range 1990 to 1999, so it raises processed but not
    // found. The cap of 2 is reached at release 3, after three hits, and release 4 is left alone.
    EXPECT_EQ(last().payload, done_payload(2, 3, "tope_resultados"));
}

TEST_F(LiveSearch, TheTenThousandthHitEndsTheRun) {
    Json page = Json::array();
    for (int i = 0; i < 50; ++i) {
        page.push_back({{"id", i}});  // no resource_url: counted, never fetched
    }
    fake_.answer("/database/search", FakeAnswer::json({{"pagination", {{"pages", 250}}}, {"results", page}}));
    ASSERT_TRUE(run(open_search_filters()).has_value());
    const auto events = test_app_.events();
    EXPECT_EQ(events.front().payload, status_payload(1, 200, 0, 0));
    EXPECT_EQ(events.back().payload, done_payload(0, 10000, "max_items"));
    // 250 announced pages are cut to 200, and 200 pages of 50 hits make 10000. The limit is
    // reached at the last hit of page 200, before that page's status, so the last status is for
    // page 199 with 199 * 50 = 9950. The same ids come back on every page and are counted each
    // time.
    EXPECT_EQ(events[events.size() - 2].payload, status_payload(199, 200, 0, 9950));
    EXPECT_EQ(fake_.request_count(), 200u);
}

TEST_F(LiveSearch, ACancelDuringADetailLetsThatHitFinish) {
    auto page = hits(1, 3);
    // Must follow hits(), which registers the plain answer for release 2.
    cancel_while_fetching(2);
    fake_.serve_search({page, hits(4, 1)});
    ASSERT_TRUE(run(open_search_filters()).has_value());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "done"}));
    // The hit being fetched is completed and its card sent, so two are found. The flag is looked
    // at before the next hit, so release 3 is not fetched, and no status closes the page.
    EXPECT_EQ(last().payload, done_payload(2, 2, "cancelled"));
    EXPECT_EQ(fake_.requests_to("/releases/3").size(), 0u);
}

TEST_F(LiveSearch, ACancelDuringAPagesLastHitIsSeenAtTheNextPage) {
    auto page = hits(1, 2);
    cancel_while_fetching(2);
    fake_.serve_search({page, hits(3, 1)});
    ASSERT_TRUE(run(open_search_filters()).has_value());
    // No hit is left on page 1 to notice the flag, so the page still gets its closing status. The
    // check at the start of page 2 then ends the run before that page is requested.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "item", "item", "status", "done"}));
    EXPECT_EQ(last().payload, done_payload(2, 2, "cancelled"));
    EXPECT_EQ(fake_.requests_to("/database/search").size(), 1u);
}

TEST_F(LiveSearch, ACancelDuringTheVeryLastHitIsNotSeen) {
    auto page = hits(1, 2);
    cancel_while_fetching(2);
    fake_.serve_search({page});
    ASSERT_TRUE(run(open_search_filters()).has_value());
    // After the last hit of the last page nothing looks at the flag again, so a run that was
    // cancelled this late reports that it reached the end.
    EXPECT_EQ(last().payload, done_payload(2, 2, "end_pages"));
}

TEST_F(LiveSearch, ACancelBeforeTheRunStopsAtTheFirstPageHead) {
    fake_.serve_search({hits(1, 2)});
    cancel_->store(true);
    ASSERT_TRUE(run(open_search_filters()).has_value());
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, done_payload(0, 0, "cancelled"));
    // Even with the flag already set, the first page is requested and the opening status sent,
    // because the flag is first looked at when the hits of that page are about to be handled.
    EXPECT_EQ(fake_.request_count(), 1u);
}

}  // namespace
