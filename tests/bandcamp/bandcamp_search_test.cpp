// Whole Bandcamp searches, called as the pages call them: through the command
// bridge, against the loopback Bandcamp fake, in virtual time.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "bandcamp/bandcamp_search.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "bandcamp/bandcamp_test_app.hpp"
#include "bridge/command_bridge.hpp"
#include "bridge/page_runs.hpp"
#include "fakes/bandcamp_fake.hpp"
#include "support/command_answer.hpp"

namespace {

namespace base = gs::base;
using gs::fakes::BandcampFake;
using gs::fakes::FakeAnswer;
using gs::fakes::kDiscoverPath;
using gs::testing::AnswerCapture;
using gs::testing::BandcampEvent;
using gs::testing::CommandAnswer;
using namespace std::chrono_literals;

// Has no scheme, because the fake registers its pages and lists its requests in this form. Each
// number gets a host of its own: 3 gives "artist3.bandcamp.com/album/a3".
std::string host_path(int i) { return "artist" + std::to_string(i) + ".bandcamp.com/album/a" + std::to_string(i); }
// The full address, which is both the release's `uri` and the key of its item in the saved search.
std::string address(int i) { return "https://" + host_path(i); }

// Drives whole searches. A test prepares the fake's answers, starts a run with `search`, and then
// looks at three things: the events sent to the page, the requests the fake received and what the
// cache stored.
class BandcampSearchTest : public ::testing::Test {
protected:
    // Blocks until the command has answered. For a started search that answer is just the run's
    // id, and the run itself goes on afterwards. A missing answer fails the test and gives an
    // empty one, so the caller can carry on.
    CommandAnswer call(const std::string& name, const base::Json& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app.app(), {name, payload}, capture.responder()));
        auto answer = capture.wait();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(CommandAnswer{});
    }

    // Starts a search through the bridge and waits for the run to end; the run id.
    std::string search(base::Json filters, std::optional<std::string> resume = std::nullopt) {
        base::Json payload = {{"userId", "u1"}, {"filters", std::move(filters)}};
        // A fresh search sends the key as null; other tests leave it out, and both start a new
        // run.
        payload["resumeSearchId"] = resume ? base::Json(*resume) : base::Json(nullptr);
        auto answer = call("start_bandcamp_search", payload);
        EXPECT_TRUE(answer.ok) << answer.text;
        // The command answers while the run is still going, so its events and its saved search are
        // complete only after this wait.
        app.wait();
        auto id = base::parse(answer.text);
        EXPECT_TRUE(id && id->is_string()) << answer.text;
        const std::string run_id = id && id->is_string() ? id->get<std::string>() : "";
        EXPECT_TRUE(run_id.starts_with("bandcamp-search-")) << run_id;
        return run_id;
    }

    // Keeps the order of arrival, on which `done_of` and the checks by index rely. Filtering by
    // run matters because several runs can share one app.
    std::vector<BandcampEvent> run_events(const std::string& run_id) const {
        std::vector<BandcampEvent> out;
        for (auto& event : app.events()) {
            if (event.search_id == run_id) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }

    // The run's one done event, which must be its last.
    base::Json done_of(const std::string& run_id) const {
        auto events = run_events(run_id);
        EXPECT_FALSE(events.empty());
        // EXPECT does not stop the function, so this return keeps `back()` from being called on an
        // empty list.
        if (events.empty()) {
            return {};
        }
        EXPECT_EQ(events.back().kind, "done");
        // Counts by the `kind` member, so a run that reports its end twice fails even when its
        // last event is a "done".
        EXPECT_EQ(std::ranges::count(events, std::string("done"), &BandcampEvent::kind), 1);
        return events.back().payload;
    }

    // The run's items by their title.
    std::map<std::string, base::Json> items_by_title(const std::string& run_id) const {
        // Items with the same title overwrite each other, so this suits only tests whose pages
        // have different titles. Runs that serve `page_html` for every release need the address as
        // key instead.
        std::map<std::string, base::Json> items;
        for (const auto& event : run_events(run_id)) {
            if (event.kind == "item") {
                items[event.payload["item"]["title"]] = event.payload["item"];
            }
        }
        return items;
    }

    // Expects exactly one saved search for the user, so it also fails when a resume has opened a
    // second one beside the first.
    std::string only_saved_search() const {
        auto list = app.cache().list_recent("u1", "bandcamp");
        EXPECT_TRUE(list && list->size() == 1U);
        return list && !list->empty() ? list->front().id : "";
    }

    // A saved search whose discovery is done, with `fetched` items already
    // read and `pending` items to read (addresses 1..fetched+pending).
    std::string stored_search(int fetched, int pending) {
        // Writes straight into the cache, without a run, the state that a cancelled search leaves
        // behind.
        auto id = app.cache().open_or_create_search("u1", "bandcamp", "house");
        EXPECT_TRUE(id);
        std::vector<gs::search_cache::CacheItem> items;
        for (int i = 1; i <= fetched + pending; ++i) {
            gs::bandcamp::BandcampRelease release;
            release.uri = address(i);
            release.release_type = "album";
            release.source_position = static_cast<std::uint64_t>(i);
            release.supporters_count_type = "unavailable";
            // The flag tells whether the detail page was already read. With 40 fetched and 20
            // pending, items 1 to 40 are stored as read and 41 to 60 are left for the resume.
            items.push_back({release.uri, i <= fetched, release.to_json()});
        }
        EXPECT_TRUE(app.cache().save_items_batch(*id, items));
        // With discovery marked as done, a resume goes straight to the release pages. The total of
        // 77 matches none of the item counts in use, so an "available" of 77 in an event can only
        // come from this stored state.
        EXPECT_TRUE(app.cache().update_progress(
            *id, {{"cursor", nullptr}, {"discovery_done", true}, {"tags", {"house"}}, {"total_available", 77}},
            "aborted"));
        return *id;
    }

    // The addresses whose pages are still to be read, which is what a resume will ask for.
    std::vector<std::string> pending_keys(const std::string& saved_id) const {
        auto pending = app.cache().pending_detail_items(saved_id);
        EXPECT_TRUE(pending);
        std::vector<std::string> keys;
        for (const auto& item : *pending) {
            keys.push_back(item.key);
        }
        return keys;
    }

    // The app is built on the fake, so the fake has to be declared first: members are constructed
    // in this order and destroyed in reverse.
    BandcampFake fake;
    gs::testing::BandcampTestApp app{fake};
    const std::string page_html = gs::testing::fixture("album_full.html");
};

// Follows one run from the request to the saved search. Two discover pages bring five releases,
// each release page is then read, and events, requests and stored state are all checked against
// that.
TEST_F(BandcampSearchTest, DiscoversFetchesStreamsAndStores) {
    // The first page holds six results, but only these three count. The three added below are a
    // repeat, an address without an album or track path and one on a foreign host, so the first
    // status says 3 discovered.
    base::Json first = BandcampFake::items(1, 3);
    first.push_back(BandcampFake::item(address(1), "again"));            // already added by this run
    first.push_back(BandcampFake::item("https://bandcamp.com/", "no"));  // no album or track page
    first.push_back(BandcampFake::item("https://evilbandcamp.com/album/x"));
    // Answers are chosen by the cursor in the request. The first request has none and gets the ""
    // entry; its answer names "c2", and the second answer names no cursor, which ends discovery.
    fake.discover_by_cursor({{"", BandcampFake::discover_page(first, 5, "c2")},
                             {"c2", BandcampFake::discover_page(BandcampFake::items(4, 2), 5, std::nullopt)}});
    fake.pages_for_items(1, 5, page_html);

    // The tags are typed with capitals and stray spaces. Requests carry "deep-house" and "techno",
    // while the label of the saved search keeps the typed texts joined by ", ", hence the two
    // spaces before "Techno" further down.
    const auto run_id = search({{"tags", {"Deep House", " Techno "}}});

    // Discover requests: the normalised tags, then the cursor of the first page.
    const auto discover = fake.http().requests_to(kDiscoverPath);
    ASSERT_EQ(discover.size(), 2U);
    EXPECT_EQ(base::parse(discover[0].body)->at("tag_norm_names"), (base::Json{"deep-house", "techno"}));
    EXPECT_TRUE(base::parse(discover[0].body)->at("cursor").is_null());
    EXPECT_EQ(base::parse(discover[1].body)->at("cursor"), "c2");

    const auto events = run_events(run_id);
    // Two statuses for the discover pages, an item and a status for each of the five releases, and
    // the final "done": 2 + 10 + 1 = 13.
    ASSERT_EQ(events.size(), 2U + 5U * 2U + 1U);
    // Compared as raw text, so that the order of the keys and the exact form the page receives are
    // checked as well. The second status is compared by its values alone.
    EXPECT_EQ(
        app.raw_events()[0],
        R"({"search_id":")" + run_id +
            R"(","event":"status","payload":{"available":5,"discovered":3,"errors":0,)"
            R"("message":"3 releases descubiertos de 5 disponibles","page":1,"phase":"discovering","processed":0}})");
    EXPECT_EQ(events[1].payload["discovered"], 5);
    EXPECT_EQ(events[1].payload["page"], 2);
    // Pages are read several at a time and may finish in any order, so the positions are collected
    // in a set. The progress numbers do follow the order of arrival.
    std::set<std::uint64_t> positions;
    for (std::size_t i = 0; i < 5; ++i) {
        // After the two discover statuses the events come in pairs: index 2 and 3 for the first
        // release, up to 10 and 11 for the fifth, which leaves 12 for the "done".
        const auto& item = events[2 + 2 * i];
        const auto& status = events[3 + 2 * i];
        ASSERT_EQ(item.kind, "item");
        ASSERT_EQ(status.kind, "status");
        EXPECT_EQ(item.payload["item"]["title"], "Night Drive");
        // Only the searched tag that the page also carries is reported, so "techno" is absent
        // here.
        EXPECT_EQ(item.payload["item"]["matchedTags"], base::Json{"deep-house"});
        EXPECT_EQ(item.payload["item"]["error"], "");
        positions.insert(item.payload["item"]["sourcePosition"].get<std::uint64_t>());
        EXPECT_EQ(status.payload, (base::Json{{"available", 5},
                                              {"discovered", 5},
                                              {"errors", 0},
                                              {"message", "Procesados " + std::to_string(i + 1) + " de 5 releases"},
                                              {"page", 2},
                                              {"pending", 4 - i},
                                              {"phase", "processing"},
                                              {"processed", i + 1}}));
    }
    EXPECT_EQ(positions, (std::set<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(done_of(run_id), (base::Json{{"available", 5},
                                           {"discovered", 5},
                                           {"errors", 0},
                                           {"pending", 0},
                                           {"processed", 5},
                                           {"reason", "complete"}}));

    // The saved search holds every release, read.
    auto list = app.cache().list_recent("u1", "bandcamp");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1U);
    EXPECT_EQ(list->front().label, "Deep House,  Techno ");
    EXPECT_EQ(list->front().status, "completed");
    EXPECT_EQ(list->front().result_count, 5);
    auto detail = app.cache().load(list->front().id, "u1");
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->items.size(), 5U);
    EXPECT_EQ(detail->items[0]["uri"], address(1));
    EXPECT_EQ(detail->items[0]["label"], "Neon Coast Records");
    // What a later resume would start from: no cursor left, discovery done, and the tags in their
    // normalised form.
    EXPECT_EQ(detail->resume_state, (base::Json{{"cursor", nullptr},
                                                {"discovery_done", true},
                                                {"tags", {"deep-house", "techno"}},
                                                {"total_available", 5}}));
    // Every page request looked like a browser's.
    for (const auto& request : fake.http().requests()) {
        EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.8");
    }
    auto flags = app.registry().cancel_flags.lock();
    ASSERT_TRUE(flags);
    // An entry left behind would mean that the run ended without removing its cancel flag.
    EXPECT_TRUE((*flags)->empty()) << "the run left the registry";
}

// The cap is applied while results are collected, not afterwards: of the sixty results on the page
// ten are kept, and only those ten pages are fetched.
TEST_F(BandcampSearchTest, TheResultCapStopsReadingMidPage) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 60), 500, "next")}});
    fake.pages_for_items(1, 60, page_html);
    const auto run_id = search({{"tags", {"house"}}, {"maxResults", 10}});
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);
    EXPECT_EQ(fake.page_requests().size(), 10U);
    EXPECT_EQ(done_of(run_id)["discovered"], 10);
    auto detail = app.cache().load(only_saved_search(), "u1");
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->items.size(), 10U);
    // Discovery counts as done although a cursor is still stored. The flag is what records that
    // the cap was reached, so it must not be derived from an empty cursor.
    EXPECT_EQ(detail->resume_state["discovery_done"], true);
    EXPECT_EQ(detail->resume_state["cursor"], "next");
}

TEST_F(BandcampSearchTest, RealShapedPagesGiveTheirProductsPrice) {
    base::Json results = base::Json::array();
    for (const char* url : {"https://harbourlights.bandcamp.com/album/low-tide",
                            "https://harbourlights.bandcamp.com/track/breakwater"}) {
        base::Json item = BandcampFake::item(url);
        // Discover prices are in hundredths, so this is 1.00 USD. It differs from what either
        // release page states, so 6.0 and 12.0 EUR below show that the page's price replaces it.
        item["price"] = {{"amount", 100}, {"currency", "USD"}};
        results.push_back(item);
    }
    fake.discover_by_cursor({{"", BandcampFake::discover_page(results, 2, std::nullopt)}});
    fake.page("harbourlights.bandcamp.com/album/low-tide",
              FakeAnswer::text(200, gs::testing::fixture("album_release.html")));
    fake.page("harbourlights.bandcamp.com/track/breakwater",
              FakeAnswer::text(200, gs::testing::fixture("track_release.html")));
    const auto run_id = search({{"tags", {"ambient"}}});
    auto items = items_by_title(run_id);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items["Low Tide"]["price"], 6.0);
    EXPECT_EQ(items["Low Tide"]["currency"], "EUR");
    EXPECT_EQ(items["Low Tide"]["error"], "");
    EXPECT_EQ(items["Breakwater"]["price"], 12.0);
    EXPECT_EQ(items["Breakwater"]["currency"], "EUR");
    EXPECT_EQ(done_of(run_id)["processed"], 2);
}

TEST_F(BandcampSearchTest, ADiscographyBundleIsNoPriceOfTheItemsNorOfTheSavedSearch) {
    base::Json results = base::Json::array();
    base::Json album = BandcampFake::item("https://dunearray.bandcamp.com/album/salt-flats");
    // The album's page gives no price of its own, so this one has to survive the reading of the
    // page: 800 hundredths come out as 8.0 GBP.
    album["price"] = {{"amount", 800}, {"currency", "GBP"}};
    results.push_back(album);
    // Left without a price of the test's own, so the 7.0 expected for this track is the one read
    // from its page.
    results.push_back(BandcampFake::item("https://dunearray.bandcamp.com/track/mirage"));
    fake.discover_by_cursor({{"", BandcampFake::discover_page(results, 2, std::nullopt)}});
    fake.page("dunearray.bandcamp.com/album/salt-flats",
              FakeAnswer::text(200, gs::testing::fixture("album_bundle.html")));
    fake.page("dunearray.bandcamp.com/track/mirage", FakeAnswer::text(200, gs::testing::fixture("track_bundle.html")));
    const auto run_id = search({{"tags", {"ambient"}}});
    auto items = items_by_title(run_id);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items["Salt Flats"]["price"], 8.0) << "the discover result's price stands";
    EXPECT_EQ(items["Salt Flats"]["currency"], "GBP");
    EXPECT_EQ(items["Mirage"]["price"], 7.0);
    auto detail = app.cache().load(only_saved_search(), "u1");
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->items.size(), 2U);
    // The saved items are checked too, as a later load shows these and not the events. 102.05 is
    // the price of the bundle.
    for (const auto& item : detail->items) {
        EXPECT_NE(item["price"], 102.05) << item.dump();
    }
}

// Three answers that end discovery after one request, although the first two announce 100 results
// and bring only two: an empty cursor, a null cursor, and a cursor without a total count.
TEST_F(BandcampSearchTest, DiscoveryEndsWithoutACursor) {
    for (const char* cursor : {"", "null", "count"}) {
        // Each round needs a fake and an app of its own, since requests and saved searches of the
        // round before would otherwise count towards this one.
        BandcampFake own;
        gs::testing::BandcampTestApp own_app(own);
        base::Json results = BandcampFake::items(1, 2);
        // The "count" variant leaves the total out but does give a cursor, so it shows that a
        // cursor alone is not enough to go on.
        FakeAnswer page = std::string(cursor) == "null"    ? BandcampFake::discover_page(results, 100, std::nullopt)
                          : std::string(cursor) == "count" ? FakeAnswer::json({{"results", results}, {"cursor", "c"}})
                                                           : BandcampFake::discover_page(results, 100, "");
        // The same answer is given to every discover request, so a run that failed to stop would
        // ask again and push the count above one.
        own.http().answer(kDiscoverPath, page);
        AnswerCapture capture;
        ASSERT_TRUE(gs::bridge::command_bridge(
            own_app.app(), {"start_bandcamp_search", {{"userId", "u1"}, {"filters", {{"tags", {"x"}}}}}},
            capture.responder()));
        ASSERT_TRUE(capture.wait()->ok);
        own_app.wait();
        EXPECT_EQ(own.http().requests_to(kDiscoverPath).size(), 1U) << cursor;
    }
}

TEST_F(BandcampSearchTest, NeverMoreThanFourPagesInFlight) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 13), 13, std::nullopt)}});
    fake.pages_for_items(1, 13, page_html);
    // Answers have to overlap for the limit to show. If each came back at once, the number of open
    // requests might stay below four and the check would say nothing.
    fake.hold_until_in_flight(4, 13);
    const auto run_id = search({{"tags", {"house"}}});
    // An exact comparison: fewer than four would mean that pages are not read side by side, more
    // that the limit is broken.
    EXPECT_EQ(fake.max_in_flight(), 4U);
    EXPECT_EQ(fake.page_requests().size(), 13U);
    EXPECT_EQ(done_of(run_id)["processed"], 13);
}

// Tests the limit from both sides: 3999 bytes count as a cut-off answer and are tried three times,
// 4000 bytes are accepted at the first attempt.
TEST_F(BandcampSearchTest, PagesUnder4000BytesAreIncomplete) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 2), 2, std::nullopt)}});
    fake.page(host_path(1), FakeAnswer::text(200, gs::fakes::sized_page(3999), "text/html"));
    fake.page(host_path(2), FakeAnswer::text(200, gs::fakes::sized_page(4000), "text/html"));
    const auto run_id = search({{"tags", {"house"}}});
    const auto requests = fake.page_requests();
    EXPECT_EQ(std::ranges::count(requests, host_path(1)), 3);
    EXPECT_EQ(std::ranges::count(requests, host_path(2)), 1);
    // The two items may arrive in either order, so they are looked up by address.
    std::map<std::string, base::Json> by_uri;
    for (const auto& event : app.events_of("item")) {
        by_uri[event.payload["item"]["uri"]] = event.payload["item"];
    }
    EXPECT_EQ(by_uri[address(1)]["error"],
              "No se pudo completar tras 3 intentos: HTTP 200 OK, respuesta incompleta (3999 bytes)");
    EXPECT_EQ(by_uri[address(1)]["title"], "Title 1") << "the release goes on as discovery left it";
    EXPECT_EQ(by_uri[address(2)]["error"], "");
    EXPECT_EQ(by_uri[address(2)]["title"], "Sized");
    EXPECT_EQ(done_of(run_id)["errors"], 1);
    // 15 s after the first failure, 30 s after the second, nothing after the
    // third; in one-second steps that watch the cancel flag.
    EXPECT_EQ(app.seconds_and_pauses().first, 45);
}

TEST_F(BandcampSearchTest, ACancelDuringTheWaitBetweenPageAttemptsEndsTheRun) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 1), 1, std::nullopt)}});
    fake.page(host_path(1), FakeAnswer::text(503, "busy", "text/html"));
    int seconds = 0;
    // The hook sees each wait of the run in virtual time. Counting only waits of one second picks
    // out the steps of the pause between attempts, and the third such step sets the cancel.
    app.on_sleep([&](std::chrono::nanoseconds wait) {
        if (wait == 1s && ++seconds == 3) {
            app.cancel_all();
        }
    });
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(run_id)["reason"], "cancelled");
    EXPECT_EQ(seconds, 3) << "no wait after the cancel";
    EXPECT_EQ(std::ranges::count(fake.page_requests(), host_path(1)), 1);
    // The release stays pending, so a resume reads it again. That differs from a release whose
    // three attempts have all failed, which is stored as fetched.
    EXPECT_EQ(pending_keys(only_saved_search()), std::vector<std::string>{address(1)});
}

// A huge discover answer is stored a batch at a time, each told by a status.
TEST_F(BandcampSearchTest, AHugeDiscoverAnswerIsStoredInBatchesThatSeeACancel) {
    // 1200 results are more than two batches of 500. The first part cancels after the first batch,
    // the second lets the run go on until its cap.
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 1200), 1200, "next")},
                             {"next", BandcampFake::discover_page(base::Json::array(), 1200, std::nullopt)}});
    {
        // An app of its own keeps this cancelled search out of the fixture's cache, so the search
        // in the second part starts without stored items.
        gs::testing::BandcampTestApp own{fake};
        int statuses = 0;
        own.on_event([&](const std::string& json) {
            // The quoted word occurs in the statuses that tell of stored results. The first of
            // them comes after 500 items, and the cancel is set while that event is being
            // delivered.
            if (json.find("\"discovering\"") != std::string::npos && ++statuses == 1) {
                own.cancel_all();
            }
        });
        base::Json payload = {{"userId", "u1"}, {"filters", {{"tags", {"house"}}}}, {"resumeSearchId", nullptr}};
        AnswerCapture capture;
        ASSERT_TRUE(gs::bridge::command_bridge(own.app(), {"start_bandcamp_search", payload}, capture.responder()));
        ASSERT_TRUE(capture.wait());
        own.wait();
        const auto discovering = own.events_of("status");
        // A second status would mean that another batch was stored after the cancel.
        ASSERT_EQ(discovering.size(), 1U);
        EXPECT_EQ(discovering[0].payload["discovered"], 500);
        EXPECT_EQ(own.events_of("done").at(0).payload["reason"], "cancelled");
        auto list = own.cache().list_recent("u1", "bandcamp");
        ASSERT_TRUE(list && list->size() == 1U);
        auto stored = own.cache().pending_detail_items(list->front().id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), 500U);
        auto detail = own.cache().load(list->front().id, "u1");
        ASSERT_TRUE(detail);
        // The page was not read to its end: a resume asks for it again.
        EXPECT_EQ(detail->resume_state["cursor"], nullptr);
        // The 500 items stored so far are kept, but discovery is not marked as done, so a resume
        // goes on discovering and does not settle for these.
        EXPECT_EQ(detail->resume_state["discovery_done"], false);
        EXPECT_TRUE(fake.page_requests().empty());
    }
    // 4000 bytes is the smallest page that counts as complete, which keeps more than a thousand
    // page reads small.
    fake.pages_for_items(1, 1200, gs::fakes::sized_page(4000));
    const auto run_id = search({{"tags", {"house"}}, {"maxResults", 1100}});
    std::vector<std::uint64_t> discovered;
    for (const auto& event : run_events(run_id)) {
        if (event.kind == "status" && event.payload["phase"] == "discovering") {
            discovered.push_back(event.payload["discovered"]);
        }
    }
    // The statuses count up by batches: 500, then 1000, and then the cap cuts the third batch down
    // to 100 items, giving 1100.
    EXPECT_EQ(discovered, (std::vector<std::uint64_t>{500, 1000, 1100}));
    EXPECT_EQ(done_of(run_id)["processed"], 1100);
}

// What a run stores from one real-shaped discover answer, read up to the
// first status of stored results (then cancelled): key and payload per item.
base::Json stored_from_answer(const std::string& answer) {
    // Builds its own fake and app, as it is called from a test without the fixture.
    BandcampFake fake;
    fake.discover_by_cursor({{"", FakeAnswer::text(200, answer, "application/json")}});
    gs::testing::BandcampTestApp own{fake};
    own.on_event([&](const std::string& json) {
        if (json.find("\"discovering\"") != std::string::npos) {
            // Cancelling at the first status keeps the release pages from being read, so the
            // stored payloads are exactly what discovery made of the answer.
            own.cancel_all();
        }
    });
    base::Json payload = {{"userId", "u1"}, {"filters", {{"tags", {"house"}}}}, {"resumeSearchId", nullptr}};
    AnswerCapture capture;
    EXPECT_TRUE(gs::bridge::command_bridge(own.app(), {"start_bandcamp_search", payload}, capture.responder()));
    EXPECT_TRUE(capture.wait());
    own.wait();
    auto list = own.cache().list_recent("u1", "bandcamp");
    EXPECT_TRUE(list && list->size() == 1U);
    auto stored = own.cache().pending_detail_items(list->front().id);
    EXPECT_TRUE(stored);
    base::Json out = base::Json::array();
    for (const auto& item : *stored) {
        out.push_back({{"key", item.key}, {"payload", item.payload}});
    }
    auto detail = own.cache().load(list->front().id, "u1");
    EXPECT_TRUE(detail);
    // The resume state is returned along with the items, so a change to the stored cursor, tags or
    // total shows up in the comparison as well.
    return {{"items", out}, {"resume_state", detail->resume_state}};
}

// The expected result is a stored file compared as a whole. A deliberate change to the stored form
// of a release or of the resume state has to be made in that file too.
TEST(BandcampDiscovery, StoresARealShapedAnswerAsTheWholeDocumentReadingDid) {
    const auto expected = base::parse(gs::testing::fixture("discover_answer.stored.json"));
    ASSERT_TRUE(expected);
    EXPECT_EQ(stored_from_answer(gs::testing::fixture("discover_answer.json")), *expected);
}

TEST_F(BandcampSearchTest, ACancelWhileALargeAnswerIsReadStoresNothingOfIt) {
    // 9000 results make the answer large enough for the run to report that it is still reading it.
    // The cancel is set on that message, before any result has been stored.
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 9000), 9000, "next")}});
    app.on_event([&](const std::string& json) {
        if (json.find("Leyendo la respuesta") != std::string::npos) {
            app.cancel_all();
        }
    });
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(run_id)["reason"], "cancelled");
    for (const auto& event : run_events(run_id)) {
        // The statuses sent while reading carry no phase. One with a phase would tell of results
        // already taken from the answer, which must not happen after this cancel.
        EXPECT_FALSE(event.payload.contains("phase")) << event.payload.dump();
    }
    const auto id = only_saved_search();
    auto pending = app.cache().pending_detail_items(id);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    auto detail = app.cache().load(id, "u1");
    ASSERT_TRUE(detail);
    // The saved search itself already exists and stays behind without items, so it can still be
    // resumed from the beginning.
    EXPECT_EQ(detail->status, "aborted");
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);
    EXPECT_TRUE(fake.page_requests().empty());
}

// Pages nested past any real one are refused before the parse, each as its
// release's error; the run goes on with the others and still sees a cancel.
TEST_F(BandcampSearchTest, HostilePagesAreTheirReleasesErrors) {
    std::string hostile = page_html;
    std::string nesting;
    // The elements are left open, so each one lies a level deeper than the one before: 20,000
    // levels against the limit of 3000 named in the error.
    for (std::size_t i = 0; i < 20'000; ++i) {
        nesting += "<div>";
    }
    // Put in before the closing body tag, so the rest of the page stays as it is and the nesting
    // is the only difference from the pages that are read.
    hostile.insert(hostile.find("</body>"), nesting);
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 6), 6, std::nullopt)}});
    for (int i = 1; i <= 6; ++i) {
        // Even numbers get the nested page and odd ones the normal page, so three of the six
        // releases end with an error.
        fake.page(host_path(i), FakeAnswer::text(200, i % 2 == 0 ? hostile : page_html, "text/html"));
    }
    const auto run_id = search({{"tags", {"house"}}});
    std::map<std::string, std::string> errors;
    for (const auto& event : app.events_of("item")) {
        errors[event.payload["item"]["uri"]] = event.payload["item"]["error"];
    }
    ASSERT_EQ(errors.size(), 6U);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(errors[address(i)],
                  i % 2 == 0 ? "La página del release anida elementos a más de 3000 niveles; no se lee." : "")
            << i;
    }
    EXPECT_EQ(std::ranges::count(fake.page_requests(), host_path(2)), 1) << "a refused page is not fetched again";
    const auto done = done_of(run_id);
    EXPECT_EQ(done["errors"], 3);
    EXPECT_EQ(done["reason"], "complete");

    // A cancel while hostile pages are being read ends the run.
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(11, 20), 20, std::nullopt)}});
    int seen = 0;
    for (int i = 11; i <= 30; ++i) {
        fake.page(host_path(i), FakeAnswer::text(200, hostile, "text/html"));
    }
    fake.on_page([&](const std::string&) {
        // The cancel is set as the third page is requested, while most of the twenty are still
        // waiting.
        if (++seen == 3) {
            app.cancel_all();
        }
    });
    const auto cancelled = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(cancelled)["reason"], "cancelled");
}

TEST_F(BandcampSearchTest, ChallengePagesAndMissingPagesAreErrorsThatAreNotFetchedAgain) {
    const std::string challenge = gs::testing::fixture("challenge.html");
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 3), 3, std::nullopt)}});
    // The challenge page arrives with status 200, but it is shorter than 4000 bytes and so counts
    // as incomplete.
    fake.page(host_path(1), FakeAnswer::text(200, challenge, "text/html"));
    // host_path(2) is unknown to the fake: 404 "no such page".
    fake.page(host_path(3), FakeAnswer::text(200, page_html, "text/html"));
    const auto run_id = search({{"tags", {"house"}}});
    std::map<std::string, std::string> errors;
    for (const auto& event : app.events_of("item")) {
        errors[event.payload["item"]["uri"]] = event.payload["item"]["error"];
    }
    EXPECT_EQ(errors[address(1)], "No se pudo completar tras 3 intentos: HTTP 200 OK, respuesta incompleta (" +
                                      std::to_string(challenge.size()) + " bytes)");
    // The 12 bytes are the length of the fake's own text "no such page"; the error reports the
    // size of the answer along with its status.
    EXPECT_EQ(errors[address(2)],
              "No se pudo completar tras 3 intentos: HTTP 404 Not Found, respuesta incompleta (12 bytes)");
    EXPECT_EQ(errors[address(3)], "");
    const auto done = done_of(run_id);
    EXPECT_EQ(done["errors"], 2);
    EXPECT_EQ(done["reason"], "complete");

    const auto saved = only_saved_search();
    EXPECT_TRUE(pending_keys(saved).empty()) << "failed releases are marked fetched";
    const auto before = fake.page_requests().size();
    const auto resumed = search({{"tags", {"house"}}}, saved);
    EXPECT_EQ(fake.page_requests().size(), before) << "a resume fetches none of them again";
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);
    // "processed" includes what earlier runs finished, but "errors" counts this run alone. It is
    // therefore 0 here, although two of the three releases failed in the first run.
    EXPECT_EQ(done_of(resumed), (base::Json{{"available", 3},
                                            {"discovered", 3},
                                            {"errors", 0},
                                            {"pending", 0},
                                            {"processed", 3},
                                            {"reason", "complete"}}));
}

TEST_F(BandcampSearchTest, CancelLeavesAbortedWithPendingItemsAndAResumeFetchesOnlyThose) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 20), 20, std::nullopt)}});
    fake.pages_for_items(1, 20, page_html);
    int seen = 0;
    fake.on_page([&](const std::string&) {
        // Set as the third page is requested, so a few pages are done or on their way and the rest
        // have not been asked for.
        if (++seen == 3) {
            app.cancel_all();
        }
    });
    const auto run_id = search({{"tags", {"house"}}});
    const auto done = done_of(run_id);
    EXPECT_EQ(done["reason"], "cancelled");
    const auto saved = only_saved_search();
    auto list = app.cache().list_recent("u1", "bandcamp");
    EXPECT_EQ(list->front().status, "aborted");
    const auto pending = pending_keys(saved);
    // At most four pages are open at a time, so no more than four of the twenty can have come
    // back: 20 - 4 = 16 must still be pending.
    EXPECT_GE(pending.size(), 16U) << "at most the pages already sent came back";
    EXPECT_EQ(done["pending"], pending.size());
    // Each release is either processed or pending, so a cancel may not lose any of them in
    // between.
    EXPECT_EQ(done["processed"].get<std::uint64_t>() + pending.size(), 20U);
    const auto stored_before = app.events_of("item").size();
    // Each release that is no longer pending was also sent to the page as an item.
    EXPECT_EQ(stored_before, 20U - pending.size());

    // The resumed run asks for exactly the pending pages, and no discover page.
    fake.on_page({});
    const auto first_run_requests = fake.page_requests().size();
    const auto resumed = search({{"tags", {"house"}}}, saved);
    const auto all = fake.page_requests();
    // The list of requests goes on growing over both runs, so the resumed run's part starts after
    // those of the first. A multiset keeps repeats, so a page asked for twice would show.
    std::multiset<std::string> asked(all.begin() + static_cast<std::ptrdiff_t>(first_run_requests), all.end());
    std::multiset<std::string> expected;
    for (const auto& key : pending) {
        // Keys are full addresses, while the fake lists its requests without the scheme.
        expected.insert(key.substr(std::string("https://").size()));
    }
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);
    const auto resumed_events = run_events(resumed);
    ASSERT_GE(resumed_events.size(), 2U);
    // The counting goes on from the first run: if four releases were done there, the first status
    // of the resume says 5 of 20.
    EXPECT_EQ(resumed_events[1].payload["message"],
              "Procesados " + std::to_string(stored_before + 1) + " de 20 releases");
    EXPECT_EQ(done_of(resumed), (base::Json{{"available", 20},
                                            {"discovered", 20},
                                            {"errors", 0},
                                            {"pending", 0},
                                            {"processed", 20},
                                            {"reason", "complete"}}));
    EXPECT_TRUE(pending_keys(saved).empty());
}

// A reload on the third page: the run of the page that went away ends, its
// saved search still running; the new page's resume, started at once, waits
// for it and sends every release left, none twice.
TEST_F(BandcampSearchTest, AReloadMidRunEndsItsRunAndTheResumeTakesOverTheSavedSearch) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 20), 20, std::nullopt)}});
    fake.pages_for_items(1, 20, page_html);
    gs::bridge::PageRunsPlugin page_runs;
    std::mutex mutex;
    std::string resumed;
    std::string status_at_reload;
    int seen = 0;
    fake.on_page([&](const std::string&) {
        // Pages are requested side by side, so the lock guards the counter. It stays held during
        // the nested start, which only waits for the new run's id and not for that run to end.
        std::lock_guard lock(mutex);
        if (++seen != 3) {
            return;
        }
        // Ends the runs of the page that went away but leaves their saved search marked as
        // running, so the lookup that follows can still find its id.
        page_runs.on_page_gone(app.app(), "main");
        auto running = app.cache().find_running("u1", "bandcamp");
        // A failed ASSERT leaves only this hook and not the test. The later check that `resumed`
        // is not empty stops the test in that case.
        ASSERT_TRUE(running && *running);
        auto answer = call("start_bandcamp_search", {{"userId", "u1"},
                                                     {"filters", {{"tags", {"house"}}}},
                                                     {"resumeSearchId", **running}});
        ASSERT_TRUE(answer.ok) << answer.text;
        resumed = base::parse(answer.text)->get<std::string>();
    });
    base::Json payload = {{"userId", "u1"}, {"filters", {{"tags", {"house"}}}}, {"resumeSearchId", nullptr}};
    auto first = call("start_bandcamp_search", payload);
    ASSERT_TRUE(first.ok) << first.text;
    const std::string first_id = base::parse(first.text)->get<std::string>();
    // Waits for both runs, as the second was started while the first was still going.
    app.wait();
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(done_of(first_id)["reason"], "cancelled");
    EXPECT_EQ(done_of(resumed)["reason"], "complete");
    EXPECT_EQ(done_of(resumed)["processed"], 20);
    // Nothing of the resumed run came before the first one's "done".
    const auto events = app.events();
    const auto first_done = std::ranges::find_if(
        events, [&](const BandcampEvent& e) { return e.search_id == first_id && e.kind == "done"; });
    const auto resumed_first = std::ranges::find_if(events, [&](const BandcampEvent& e) { return e.search_id == resumed; });
    // A missing "done" gives the end of the list, which lies behind every event, so the comparison
    // fails in that case as well.
    EXPECT_LT(first_done - events.begin(), resumed_first - events.begin());
    // Every release sent once over both runs; one discovery, one saved search, completed.
    std::multiset<std::string> sent;
    for (const auto& item : app.events_of("item")) {
        sent.insert(item.payload["item"]["uri"].get<std::string>());
    }
    // Twenty items in total rule out a lost release when read together with the next check, where
    // twenty different addresses rule out one sent twice.
    EXPECT_EQ(sent.size(), 20U);
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 20U);
    EXPECT_EQ(fake.http().requests_to(kDiscoverPath).size(), 1U);
    const auto list = app.cache().list_recent("u1", "bandcamp");
    ASSERT_EQ(list->size(), 1U);
    EXPECT_EQ(list->front().status, "completed");
}

// A reload that no resume follows leaves the saved search running, to be resumed later.
TEST_F(BandcampSearchTest, AReloadWithoutAResumeLeavesTheSavedSearchRunning) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 20), 20, std::nullopt)}});
    fake.pages_for_items(1, 20, page_html);
    gs::bridge::PageRunsPlugin page_runs;
    int seen = 0;
    fake.on_page([&](const std::string&) {
        if (++seen == 3) {
            // Reports the page as gone and starts nothing in its place, unlike the test above.
            page_runs.on_page_gone(app.app(), "main");
        }
    });
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(run_id)["reason"], "cancelled");
    // This is the difference from a cancel by the user, which stores "aborted". The run ends as
    // "cancelled" in both cases, so only the saved status tells them apart.
    EXPECT_EQ(app.cache().list_recent("u1", "bandcamp")->front().status, "running");
    EXPECT_EQ(app.cache().find_running("u1", "bandcamp").value(), only_saved_search());
}

TEST_F(BandcampSearchTest, AResumedRunCountsWhatEarlierRunsFetched) {
    // Forty releases already read and twenty still open, with discovery done.
    const auto saved = stored_search(40, 20);
    fake.pages_for_items(1, 60, page_html);
    const auto run_id = search({{"tags", {"house"}}}, saved);
    EXPECT_EQ(fake.page_requests().size(), 20U);
    const auto events = run_events(run_id);
    ASSERT_GE(events.size(), 2U);
    // The first release of this run is number 40 + 1 = 41, and the total is all 60 stored items,
    // not just the 20 read now.
    EXPECT_EQ(events[1].payload["message"], "Procesados 41 de 60 releases");
    // No discover page is requested by this run, so its page number stays at 0, while the
    // available total comes from the stored state.
    EXPECT_EQ(events[1].payload["page"], 0);
    EXPECT_EQ(events[1].payload["available"], 77);
    EXPECT_EQ(done_of(run_id), (base::Json{{"available", 77},
                                           {"discovered", 60},
                                           {"errors", 0},
                                           {"pending", 0},
                                           {"processed", 60},
                                           {"reason", "complete"}}));
}

TEST_F(BandcampSearchTest, AResumeSendsTheStoredCursorAndCountsAfresh) {
    auto id = app.cache().open_or_create_search("u1", "bandcamp", "house");
    ASSERT_TRUE(id);
    // Stored as fetched with an empty payload, so the item has no address inside; only its key
    // tells which release it is.
    ASSERT_TRUE(app.cache().save_items_batch(*id, {{address(1), true, base::Json::object()}}));
    // Discovery is left unfinished, so the resume has to ask for more results, beginning at the
    // stored cursor.
    ASSERT_TRUE(app.cache().update_progress(*id, {{"cursor", "c7"}, {"discovery_done", false}}, "aborted"));
    base::Json results = BandcampFake::items(1, 3);  // the first was stored by the earlier run
    // The fake has an answer only for "c7", so a resume that began again from the start would not
    // get these results.
    fake.discover_by_cursor({{"c7", BandcampFake::discover_page(results, 3, std::nullopt)}});
    fake.pages_for_items(1, 3, page_html);
    const auto run_id = search({{"tags", {"house"}}}, *id);
    const auto discover = fake.http().requests_to(kDiscoverPath);
    ASSERT_EQ(discover.size(), 1U);
    EXPECT_EQ(base::parse(discover[0].body)->at("cursor"), "c7");
    const auto events = run_events(run_id);
    EXPECT_EQ(events[0].payload["discovered"], 3) << "the run counts what it discovered";
    EXPECT_EQ(fake.page_requests().size(), 2U) << "the stored release keeps its item";
    const auto done = done_of(run_id);
    // Three and not four: the release stored by the earlier run turns up again in the results and
    // is not added on top. "processed" is also 3, made up of that release and the two pages read
    // now.
    EXPECT_EQ(done["discovered"], 3);
    EXPECT_EQ(done["processed"], 3);
    auto pending = app.cache().load(*id, "u1");
    ASSERT_TRUE(pending);
    // The earlier run's item is an empty object: looked up, not indexed.
    for (const auto& item : pending->items) {
        // The lookup gives a null pointer for the empty payload, so that item is simply skipped.
        if (const auto* uri = base::string_member(item, "uri"); uri != nullptr && *uri == address(2)) {
            // The known release still takes up the first position, so the next one in the results
            // is number 2.
            EXPECT_EQ(item.value("sourcePosition", 0), 2);
        }
    }
}

// Discovery is done and nothing is pending, so the run makes no request and sends no status. Its
// only event is the "done", with the counts taken from the stored state.
TEST_F(BandcampSearchTest, AnEmptyPendingListEndsAtOnce) {
    const auto saved = stored_search(5, 0);
    const auto run_id = search({{"tags", {"house"}}}, saved);
    EXPECT_TRUE(fake.http().requests().empty());
    EXPECT_EQ(run_events(run_id).size(), 1U);
    EXPECT_EQ(done_of(run_id), (base::Json{{"available", 77},
                                           {"discovered", 5},
                                           {"errors", 0},
                                           {"pending", 0},
                                           {"processed", 5},
                                           {"reason", "complete"}}));
    // The search was stored as "aborted"; a run that finds nothing left to do still marks it as
    // completed.
    EXPECT_EQ(app.cache().list_recent("u1", "bandcamp")->front().status, "completed");
}

// Logs, at every progress write, how many items are fetched and the status.
class FlushLog {
public:
    // Opens a second connection to the app's database and lets the database itself do the logging.
    // It has to be created after the saved search, whose own progress write would otherwise be
    // logged too, and before the run that is observed.
    explicit FlushLog(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        // The trigger fires only on statements that update `resume_state`. It counts the items
        // already marked as fetched at that moment and takes the status that the same statement
        // writes.
        EXPECT_EQ(sqlite3_exec(db_,
                               "CREATE TABLE flushes (fetched INTEGER, status TEXT);"
                               "CREATE TRIGGER log_flush AFTER UPDATE OF resume_state ON saved_searches BEGIN "
                               "INSERT INTO flushes SELECT COUNT(*), NEW.status FROM saved_search_items "
                               "WHERE search_id = NEW.id AND detail_fetched = 1; END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    ~FlushLog() { sqlite3_close(db_); }
    // The object owns the connection and closes it at the end; a copy would close the same handle
    // a second time.
    FlushLog(const FlushLog&) = delete;
    FlushLog& operator=(const FlushLog&) = delete;

    [[nodiscard]] std::vector<std::pair<int, std::string>> rows() const {
        std::vector<std::pair<int, std::string>> out;
        // The row ids follow the order of insertion, so the rows come back in the order of the
        // writes. The callback gets each column as text and returns 0 to receive the next row.
        sqlite3_exec(
            db_, "SELECT fetched, status FROM flushes ORDER BY rowid",
            [](void* rows, int, char** values, char**) {
                static_cast<std::vector<std::pair<int, std::string>>*>(rows)->emplace_back(std::stoi(values[0]),
                                                                                           values[1]);
                return 0;
            },
            &out, nullptr);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

using Flushes = std::vector<std::pair<int, std::string>>;

// A hundred releases give writes at 25, 50, 75 and 100, and then a last one that sets the status
// to completed. The clock is virtual and no test hook moves it, so the rule of three seconds plays
// no part here.
TEST_F(BandcampSearchTest, ProgressIsWrittenEvery25Releases) {
    const auto saved = stored_search(0, 100);
    fake.pages_for_items(1, 100, page_html);
    FlushLog log(app.dir() / "search_cache.db");
    (void)search({{"tags", {"house"}}}, saved);
    EXPECT_EQ(log.rows(),
              (Flushes{{25, "running"}, {50, "running"}, {75, "running"}, {100, "running"}, {100, "completed"}}));
}

TEST_F(BandcampSearchTest, ProgressIsWrittenOnceThreeSecondsHavePassed) {
    const auto saved = stored_search(0, 4);
    fake.pages_for_items(1, 4, page_html);
    FlushLog log(app.dir() / "search_cache.db");
    // Between the second and third release the clock moves on three seconds.
    int items = 0;
    // The second item moves the clock to 2999 ms, which is not yet enough, and the third adds the
    // last millisecond. The write therefore comes with 3 releases fetched, far below 25, and the
    // next one is the final write at 4.
    app.on_event([&](const std::string& text) {
        if (text.find(R"("event":"item")") != std::string::npos && ++items == 2) {
            app.advance(2999ms);
        } else if (items == 3 && text.find(R"("event":"item")") != std::string::npos) {
            app.advance(1ms);
        }
    });
    (void)search({{"tags", {"house"}}}, saved);
    EXPECT_EQ(log.rows(), (Flushes{{3, "running"}, {4, "completed"}}));
}

TEST_F(BandcampSearchTest, UnusableTagsTouchNoSavedSearch) {
    // Three non-favourite searches: creating a fourth would prune the oldest.
    for (const char* label : {"one", "two", "three"}) {
        ASSERT_TRUE(app.cache().open_or_create_search("u1", "bandcamp", label));
        // Moves the virtual clock so that the three searches do not share one time and it is clear
        // which is the oldest.
        app.advance(1ms);
    }
    struct Case {
        base::Json tags;
        const char* message;
    };
    // The limit applies to the tags as given: "e" and "E" count as two, so six are refused even
    // though two differ only in case. "&" and blanks leave nothing after normalising and are
    // treated like an empty list.
    const Case cases[] = {
        {{"a", "b", "c", "d", "e", "f"}, "Bandcamp permite combinar hasta 5 tags por búsqueda."},
        {{"a", "b", "c", "d", "e", "E"}, "Bandcamp permite combinar hasta 5 tags por búsqueda."},
        {{"&", "  "}, "Introduce al menos un tag de Bandcamp."},
        {base::Json::array(), "Introduce al menos un tag de Bandcamp."},
    };
    for (const auto& c : cases) {
        const auto run_id = search({{"tags", c.tags}});
        // The command itself succeeds and gives a run id; the refusal arrives as the run's "done"
        // event, which has a message and a reason but no counts.
        EXPECT_EQ(done_of(run_id), (base::Json{{"message", c.message}, {"reason", "error"}})) << c.tags.dump();
    }
    auto list = app.cache().list_recent("u1", "bandcamp");
    ASSERT_TRUE(list);
    // Still the same three, so the refused runs neither opened a search nor pushed out the oldest
    // one.
    EXPECT_EQ(list->size(), 3U);
    for (const auto& summary : *list) {
        EXPECT_EQ(summary.status, "running");
    }
    EXPECT_TRUE(fake.http().requests().empty());
}

// The cancel reaches into a request the server never answers.
TEST_F(BandcampSearchTest, ACancelEndsARunWhosePageNeverAnswers) {
    fake.discover_by_cursor({{"", BandcampFake::discover_page(BandcampFake::items(1, 1), 1, std::nullopt)}});
    // This delay is real time, not the app's virtual clock. The run is expected to end within 10
    // seconds, so it cannot have waited for the answer due after 25.
    fake.page(host_path(1), FakeAnswer::text(200, page_html, "text/html").after(25s));
    // Set as soon as the request arrives, so the cancel meets a request that is already open.
    fake.on_page([&](const std::string&) { app.cancel_all(); });
    const auto started = std::chrono::steady_clock::now();
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the run waited for the server";
    EXPECT_EQ(done_of(run_id)["reason"], "cancelled");
    EXPECT_EQ(app.cache().list_recent("u1", "bandcamp")->front().status, "aborted");
}

TEST_F(BandcampSearchTest, ATricklingPageCutByTheTimeOutReadsAsATimeOut) {
    // The page has an acceptable size but is sent slowly, so the time-out strikes in the middle of
    // the body. The error has to name the time-out and not an incomplete answer.
    fake.page(host_path(1), FakeAnswer::text(200, gs::fakes::sized_page(5000), "text/html").trickling(100ms));
    // A client with a short time-out, passed straight to the page reader because a whole search
    // brings no way to choose one. The "1 s" in the message below is this value.
    auto client = gs::http::Client::build({.timeout = 1s});
    ASSERT_TRUE(client);
    gs::bandcamp::BandcampRelease release;
    release.uri = address(1);
    // One flag serves as both cancel arguments and is not set, so nothing but the time-out can end
    // an attempt.
    const std::atomic<bool> unset{false};
    const auto read = gs::bandcamp::fetch_release_detail(app.app(), release, *client, {}, unset, unset);
    EXPECT_EQ(read.error,
              "No se pudo completar tras 3 intentos: Tiempo de espera agotado: Bandcamp no envió la página completa "
              "en 1 s");
}

TEST_F(BandcampSearchTest, AFailedDiscoveryMarksTheSavedSearchFailed) {
    // The status goes into the message of the "done" event, and the saved search becomes "failed",
    // as opposed to the "aborted" of a cancel.
    fake.http().answer(kDiscoverPath, FakeAnswer::text(503, "down"));
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(run_id),
              (base::Json{{"message", "Bandcamp devolvió HTTP 503 Service Unavailable al descubrir releases."},
                          {"reason", "error"}}));
    EXPECT_EQ(app.cache().list_recent("u1", "bandcamp")->front().status, "failed");
}

TEST_F(BandcampSearchTest, ACancelDuringDiscoveryEndsCancelled) {
    // The server asks for a pause of two minutes, which gives the cancel something to interrupt.
    fake.http().answer(kDiscoverPath, FakeAnswer::text(429, "slow").header("Retry-After", "120"));
    int seconds = 0;
    app.on_sleep([&](std::chrono::nanoseconds wait) {
        if (wait == 1s && ++seconds == 10) {
            app.cancel_all();
        }
    });
    const auto run_id = search({{"tags", {"house"}}});
    EXPECT_EQ(done_of(run_id)["reason"], "cancelled");
    // Ten steps of one second and not 120, so the pause looks at the cancel flag after each step.
    EXPECT_EQ(app.seconds_and_pauses().first, 10);
    EXPECT_EQ(app.cache().list_recent("u1", "bandcamp")->front().status, "aborted");
}

TEST_F(BandcampSearchTest, OnlyStorePagesAreFetched) {
    // Stored data may hold any address; release pages may redirect.
    auto id = app.cache().open_or_create_search("u1", "bandcamp", "house");
    ASSERT_TRUE(id);
    std::vector<gs::search_cache::CacheItem> items;
    // The first three must be refused by their address alone: a foreign host, plain http, and a
    // host that merely begins like a store's. The other three are valid and differ in what their
    // pages answer.
    for (const char* uri :
         {"https://evil.example/album/x", "http://artist1.bandcamp.com/album/a1",
          "https://artist1.bandcamp.com.evil.example/album/x", "https://artist2.bandcamp.com/album/a2",
          "https://artist3.bandcamp.com/album/a3", "https://artist4.bandcamp.com/album/a4"}) {
        gs::bandcamp::BandcampRelease release;
        release.uri = uri;
        items.push_back({uri, false, release.to_json()});
    }
    ASSERT_TRUE(app.cache().save_items_batch(*id, items));
    // With discovery marked as done, the run goes straight to the stored addresses and no discover
    // request is needed.
    ASSERT_TRUE(app.cache().update_progress(*id, {{"discovery_done", true}}, "aborted"));
    // Leads to a foreign host, so the redirect is refused and the item's error names its target.
    fake.page(host_path(2), FakeAnswer::text(302, "").header("Location", "https://evil.example/album/x"));
    // A relative target stays on the same host; it is followed, and the item takes its title from
    // the page found there.
    fake.page(host_path(3), FakeAnswer::text(301, "").header("Location", "/album/moved"));
    fake.page("artist3.bandcamp.com/album/moved", FakeAnswer::text(200, page_html, "text/html"));
    // One byte above the limit. Unlike a refused redirect, this counts as a failed attempt and is
    // tried three times.
    fake.page(host_path(4), FakeAnswer::text(200, std::string(gs::bandcamp::kMaxPageBytes + 1, 'x'), "text/html"));
    const auto run_id = search({{"tags", {"house"}}}, *id);

    std::map<std::string, std::string> errors;
    std::map<std::string, std::string> titles;
    for (const auto& event : app.events_of("item")) {
        errors[event.payload["item"]["uri"]] = event.payload["item"]["error"];
        titles[event.payload["item"]["uri"]] = event.payload["item"]["title"];
    }
    for (const char* refused : {"https://evil.example/album/x", "http://artist1.bandcamp.com/album/a1",
                                "https://artist1.bandcamp.com.evil.example/album/x"}) {
        EXPECT_EQ(errors[refused], std::string("Dirección de Bandcamp no permitida: ") + refused);
    }
    EXPECT_EQ(errors[address(2)], "Bandcamp redirigió a una dirección no permitida: https://evil.example/album/x");
    EXPECT_EQ(errors[address(3)], "");
    EXPECT_EQ(titles[address(3)], "Night Drive");
    EXPECT_EQ(errors[address(4)], "No se pudo completar tras 3 intentos: la respuesta supera el limite de 8 MiB");
    const auto requests = fake.page_requests();
    EXPECT_EQ(std::ranges::count(requests, host_path(2)), 1) << "a refused redirect is not tried again";
    EXPECT_EQ(std::ranges::count(requests, "artist3.bandcamp.com/album/moved"), 1);
    for (const auto& request : requests) {
        // The slash after the domain matters: "artist1.bandcamp.com.evil.example" contains
        // ".bandcamp.com" but not ".bandcamp.com/".
        EXPECT_NE(request.find(".bandcamp.com/"), std::string::npos) << request;
    }
    // Three refused addresses, one refused redirect and one page that is too large; only the third
    // store's page is read.
    EXPECT_EQ(done_of(run_id)["errors"], 5);
}

TEST_F(BandcampSearchTest, CommandArgumentsAndStateErrors) {
    struct Case {
        base::Json payload;
        const char* message;
    };
    // These are refused in the command's answer, before a run exists, unlike unusable tags, which
    // a started run reports. A negative cap is a wrong value and a fractional one a wrong type,
    // and an unknown saved search is refused here as well.
    const Case cases[] = {
        {{{"userId", "u1"}, {"filters", {{"tags", {"a"}}, {"maxResults", -1}}}},
         "invalid args `filters` for command `start_bandcamp_search`: invalid value: integer `-1`, expected u64"},
        {{{"userId", "u1"}, {"filters", {{"tags", {"a"}}, {"maxResults", 2.5}}}},
         "invalid args `filters` for command `start_bandcamp_search`: invalid type: floating point `2.5`, expected "
         "u64"},
        {{{"userId", "u1"}},
         "invalid args `filters` for command `start_bandcamp_search`: command start_bandcamp_search missing required "
         "key filters"},
        {{{"userId", "u1"}, {"filters", {{"tags", {"a"}}}}, {"resumeSearchId", "no-such-id"}},
         "Busqueda guardada no encontrada: Query returned no rows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("start_bandcamp_search", c.payload), gs::testing::rejected(c.message)) << c.payload.dump();
    }
    // Cancelling a run that is not registered is no error, so a page may send the cancel after the
    // run has ended.
    EXPECT_EQ(call("cancel_bandcamp_search", {{"searchId", "bandcamp-search-1"}}), gs::testing::resolved("null"));

    // From here on the registry's flags cannot be read. Both commands must then answer with an
    // error, and the start must not leave a run going that nobody could cancel.
    app.registry().cancel_flags.mark_damaged();
    EXPECT_EQ(call("cancel_bandcamp_search", {{"searchId", "bandcamp-search-1"}}),
              gs::testing::rejected("No se pudo cancelar la búsqueda"));
    EXPECT_EQ(call("start_bandcamp_search", {{"userId", "u1"}, {"filters", {{"tags", {"a"}}}}}),
              gs::testing::rejected("No se pudo preparar la búsqueda de Bandcamp"));
    app.wait();
    // Covers all the calls above: none of the refused starts reached the network.
    EXPECT_TRUE(fake.http().requests().empty());
}

TEST_F(BandcampSearchTest, CancelSetsTheFlagOfThatRunOnly) {
    // `at` throws for an id that is not registered, so a missing entry cannot pass for a flag that
    // is unset.
    auto flags_of = [&](const std::string& id) {
        auto flags = app.registry().cancel_flags.lock();
        return (**flags).at(id);
    };
    // Both are registered by hand without a run behind them, so nothing but the command can change
    // their flags.
    auto one = app.registry().register_search("bandcamp-search-1");
    auto two = app.registry().register_search("bandcamp-search-2");
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(call("cancel_bandcamp_search", {{"searchId", "bandcamp-search-2"}}).ok);
    // The first flag must stay unset, or cancelling one search would also end another that runs
    // beside it.
    EXPECT_FALSE(flags_of("bandcamp-search-1")->load());
    EXPECT_TRUE(flags_of("bandcamp-search-2")->load());
}

}  // namespace
