// The seller inventory search end to end: Discogs and the catalog server at
// their loopback fakes, the seeded catalog on the real server where a test
// needs it, sleeps virtual.
#include "sellers/seller_inventory_search.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/remote_hybrid_test_app.hpp"
#include "discogs/discogs_test_app.hpp"
#include "search/search_card.hpp"
#include "support/pg_test_server.hpp"

namespace gs::sellers {
namespace {

using base::Json;
using fakes::DiscogsFake;
using fakes::FakeAnswer;
using fakes::FakeHandler;
using fakes::FakeRequest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using Pages = std::vector<std::int64_t>;

constexpr const char* kByIds = "/catalog/releases/by-ids";

// No criterion at all: every catalog release passes.
search::SearchFilters any_filters() {
    search::SearchFilters filters = fakes::open_search_filters();
    // The start year is widened to 0 because a range of 0 to 9999 is what the filter rule takes as
    // no year filter. Releases without a year then pass as well.
    filters.year_start = 0;
    filters.year_end = 9999;
    return filters;
}

// Drives a whole search against the fakes. A test prepares the inventory, calls run, which starts
// the search and waits until it is finished, and then reads the run's events through the helpers
// by its id. Cards, page statuses and the closing "done" all come from the recorded events, not
// from a return value.
class SellerInventoryTest : public gs::testing::RemoteHybridTest {
protected:
    SellerInventoryTest() {
        std::map<std::int64_t, Json> releases;
        // The catalog server knows releases 1 to 14. Listings of other releases are unknown to it
        // and get their card from the listing alone.
        for (std::int64_t id = 1; id <= 14; ++id) {
            releases[id] = fakes::CatalogServerFake::seller_release(id);
        }
        catalog.serve_seller_releases(std::move(releases));
    }

    // A request that filters nothing and knows no listings; tests copy it and change what they
    // need. The slash after the catalog address must not disturb the question, and the token shows
    // up again as "Bearer acc-1".
    SellerInventoryRequest request(std::string seller = "shop", std::int64_t start_page = 1) const {
        return {.seller = std::move(seller),
                .filters = any_filters(),
                .fetch_version_count = true,
                .known_listing_ids = {},
                .start_page = start_page,
                .catalog_api_url = catalog.address() + "/",
                .auth_token = "acc-1"};
    }

    // Requests go to `fake` from the next run on.
    void use_discogs(const DiscogsFake& fake) { app.try_state<discogs::DiscogsApiBase>()->url = fake.base(); }

    // Sets every registered cancel flag, as the page's cancel would.
    void cancel_all() {
        auto flags = registry->cancel_flags.lock();
        // In a helper the assertion leaves just this function, so the calling test goes on. The
        // lock stays held through the loop, so no run can add or remove a flag meanwhile.
        ASSERT_TRUE(flags.has_value());
        for (auto& [id, flag] : **flags) {
            flag->store(true);
        }
    }

    // Statuses so far, of any run, with the given key.
    std::size_t statuses_with(const char* key) const {
        std::size_t count = 0;
        // Looks at events of all runs because the sleep hooks call this while a run is under way,
        // before its id has been returned to the test.
        for (const auto& event : sink->events()) {
            if (event.kind == "status" && event.payload.contains(key)) {
                ++count;
            }
        }
        return count;
    }

    // Starts a search and returns once the runtime is idle, so its events are complete when a test
    // reads them. The registry has to be empty again by then, which shows that the run removed its
    // cancel flag. A refused start gives an empty id.
    std::string run(SellerInventoryRequest asked) {
        auto run_id = start_seller_inventory_search(app, std::move(asked), "u1", *registry);
        EXPECT_TRUE(run_id.has_value()) << run_id.error();
        runtime->wait_idle();
        EXPECT_TRUE(registry_empty());
        return run_id.value_or("");
    }

    // The run's one "done" payload.
    Json done_of(const std::string& run_id) const {
        // A run must report its end exactly once. If it did not report at all, a null value is
        // returned, so the caller's comparison fails instead of reading an event that is not
        // there.
        auto done = events(run_id, "done");
        EXPECT_EQ(done.size(), 1U);
        return done.empty() ? Json() : done.back().payload;
    }

    std::vector<Json> cards_of(const std::string& run_id) const {
        std::vector<Json> cards;
        for (const auto& event : events(run_id, "item")) {
            // The index of the cards starts at 1 and has no gaps: before the first card is stored
            // the list has size 0, so idx must be 1.
            EXPECT_EQ(event.payload["idx"], static_cast<std::int64_t>(cards.size()) + 1);
            cards.push_back(event.payload["card"]);
        }
        return cards;
    }

    // The pages of the "page_completed" statuses, in order.
    Pages completed_pages(const std::string& run_id) const {
        // Statuses without the key announce progress and are passed over; where the key is present
        // it must be true.
        Pages pages;
        for (const auto& event : events(run_id, "status")) {
            if (event.payload.contains("page_completed")) {
                EXPECT_EQ(event.payload["page_completed"], true);
                pages.push_back(event.payload["page"]);
            }
        }
        return pages;
    }

    std::vector<std::string> retry_messages(const std::string& run_id) const {
        std::vector<std::string> messages;
        for (const auto& event : events(run_id, "status")) {
            if (event.payload.contains("message")) {
                messages.push_back(event.payload["message"]);
            }
        }
        return messages;
    }

    // The "page" of every inventory request, in order.
    Pages inventory_requests() const {
        // Reads the fixture's own Discogs fake, so tests that switch to another fake must read
        // that one's requests themselves. A request without a page number shows up as page 0,
        // which no expected list contains.
        Pages pages;
        for (const auto& request : discogs.requests()) {
            if (request.path.ends_with("/inventory")) {
                pages.push_back(std::stoll(request.param("page").value_or("0")));
            }
        }
        return pages;
    }

    std::vector<Json> catalog_questions() const {
        std::vector<Json> bodies;
        // Gives one entry per request, holding the ids it asked for, so the length of the result
        // tells how many questions were sent.
        for (const auto& request : catalog.requests_to(kByIds)) {
            bodies.push_back(Json::parse(request.body)["release_ids"]);
        }
        return bodies;
    }

    // Requests of the listed pages fail with `answer` while `failures[page]`
    // is above 0, one count each.
    void fail_pages(std::map<std::int64_t, int> failures, FakeAnswer answer) {
        // The counters and their mutex sit behind shared pointers, so the handler can change them
        // although the lambda itself is constant, and copies of it share one count.
        discogs.middleware([failures = std::make_shared<std::map<std::int64_t, int>>(std::move(failures)),
                            answer, mutex = std::make_shared<std::mutex>()](const FakeRequest& request,
                                                                            const FakeHandler& route) {
            const std::int64_t page = std::stoll(request.param("page").value_or("0"));
            {
                // The inner block ends the lock before the normal route is called, so requests are
                // not held up behind one another. The count drops per attempt and not per page,
                // which is why the client's own repeats use it up too.
                std::lock_guard lock(*mutex);
                if (auto it = failures->find(page); it != failures->end() && it->second > 0) {
                    --it->second;
                    return answer;
                }
            }
            return route(request);
        });
    }
};

// ---- the first page ----

TEST_F(SellerInventoryTest, TheSellerNameIsOnePathSegmentAndTheQueryIsFixed) {
    // The name is percent-encoded so that it cannot change the address: a slash, question mark or
    // hash would split it, and ".." could be resolved to the parent path. The accented letter
    // becomes the two bytes of its UTF-8 form, C3 AD.
    const std::pair<std::string, std::string> cases[] = {
        {"shop", "/users/shop/inventory"},
        {"a/b c?d#e%", "/users/a%2Fb%20c%3Fd%23e%25/inventory"},
        {"..", "/users/%2E%2E/inventory"},
        {".", "/users/%2E/inventory"},
        {"Dísco", "/users/D%C3%ADsco/inventory"},
    };
    for (const auto& [seller, path] : cases) {
        DiscogsFake fake;
        use_discogs(fake);
        (void)run(request(seller));
        // Each seller gets a fresh fake, so the single request seen belongs to this name and can
        // be read by index.
        ASSERT_EQ(fake.requests().size(), 1U) << seller;
        EXPECT_EQ(fake.requests()[0].target, path + "?status=For+Sale&per_page=100&page=1") << seller;
        EXPECT_EQ(fake.requests()[0].header("Authorization"), "Discogs token=tok");
    }
}

// A failure of the first page ends the run with reason "error" and no page status. Unlike later
// pages, it is not tried again by the search itself.
TEST_F(SellerInventoryTest, AFirstPageThatFailsEndsTheRun) {
    struct Case {
        std::string seller;
        FakeAnswer answer;
        // The text depends on the status: 404 means an unknown seller and quotes the name with its
        // blanks, 401 speaks of the token, and server errors suggest trying later. What remains,
        // like the 400, is passed on with its address.
        std::string message;
    };
    const Case cases[] = {
        {" Shop ", FakeAnswer::json({{"message", "User does not exist or may have been deleted."}}, 404),
         "No se encontro ningun vendedor con el nombre \" Shop \"."},
        {" Shop ", FakeAnswer::json({{"message", "no"}}, 401), "Token de Discogs invalido o no autorizado (401)."},
        {" Shop ", FakeAnswer::text(200, "<html>", "text/html"), "la respuesta no es JSON valido"},
        // Server errors once the client's own attempts are spent: nothing asks again.
        {"shop", FakeAnswer::json({{"message", "busy"}}, 500),
         "No se pudo descargar la primera pagina del vendedor: Discogs respondio con 500. Vuelve a intentarlo en unos "
         "minutos."},
        {"shop", FakeAnswer::json({{"message", "busy"}}, 503),
         "No se pudo descargar la primera pagina del vendedor: Discogs respondio con 503. Vuelve a intentarlo en unos "
         "minutos."},
        {"shop", FakeAnswer::json({{"message", "no"}}, 501),
         "No se pudo descargar la primera pagina del vendedor: Discogs respondio con 501. Vuelve a intentarlo en unos "
         "minutos."},
        // A 404 in the address is no "not found".
        {"dj404", FakeAnswer::json({{"message", "bad"}}, 400),
         "Discogs devolvio un error inesperado: HTTP status client error (400 Bad Request) for url (" +
             discogs.base() + "/users/dj404/inventory?status=For+Sale&per_page=100&page=1)"},
    };
    for (const auto& c : cases) {
        discogs.answer("/users/" + c.seller + "/inventory", c.answer);
        const std::string run_id = run(request(c.seller));
        // The whole payload is compared, so a failed first page must not report found or processed
        // counts either.
        EXPECT_EQ(done_of(run_id), (Json{{"reason", "error"}, {"message", c.message}}));
        EXPECT_TRUE(events(run_id, "status").empty());
    }
}

TEST_F(SellerInventoryTest, AnEmptyInventoryEndsAtOnce) {
    discogs.serve_inventory("shop", 0);
    const std::string run_id = run(request());
    // The arguments are found, processed and the reason. An inventory without listings is a normal
    // end with its own reason, and the catalog is not asked.
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(0, 0, "empty_inventory"));
    EXPECT_TRUE(events(run_id, "status").empty());
    EXPECT_TRUE(catalog_questions().empty());
}

// ---- the page range ----

TEST_F(SellerInventoryTest, WorksOnTheStartPageUpToTheHundredth) {
    // Each case names the inventory, the page to start on and the pages that must be asked for.
    // Requested and completed differ because page 1 is fetched in any case to learn the totals,
    // even when work starts later: starting on page 2 of 3 asks for 1, 2, 3 but completes 2 and 3.
    struct Case {
        std::int64_t items;
        std::optional<std::int64_t> pages_reported;
        std::int64_t start_page;
        Pages requested;  // inventory pages asked, in order
        Pages completed;
        std::string reason;
    };
    const Pages first_hundred = [] {
        Pages pages;
        for (std::int64_t page = 1; page <= 100; ++page) {
            pages.push_back(page);
        }
        return pages;
    }();
    // 250 listings make 3 pages. Starts of 0 and -4 are raised to 1, and 7 is lowered to 3. With
    // 10,000 listings the hundred pages cover everything and the end is normal; with 25,000 the
    // limit is named. A start on page 120 lies past the limit, so no page is worked on.
    const Case cases[] = {
        {250, {}, 0, {1, 2, 3}, {1, 2, 3}, "end_pages"},
        {250, {}, -4, {1, 2, 3}, {1, 2, 3}, "end_pages"},
        {250, {}, 7, {1, 3}, {3}, "end_pages"},
        {250, {}, 2, {1, 2, 3}, {2, 3}, "end_pages"},
        {10'000, {}, 1, first_hundred, first_hundred, "end_pages"},
        {25'000, {}, 1, first_hundred, first_hundred, "inventory_page_limit"},
        {25'000, {}, 120, {1}, {}, "inventory_page_limit"},
        // Listings reported without a page count: page 1 holds them.
        {5, 0, 1, {1}, {1}, "end_pages"},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.serve_inventory("shop", c.items, {}, c.pages_reported);
        use_discogs(fake);
        const std::string run_id = run(request("shop", c.start_page));
        SCOPED_TRACE(std::to_string(c.items) + " listings from page " + std::to_string(c.start_page));

        // Collected from this case's own fake, as inventory_requests would look at the fixture's.
        Pages requested;
        for (const auto& each : fake.requests()) {
            requested.push_back(std::stoll(each.param("page").value_or("0")));
        }
        EXPECT_EQ(requested, c.requested);
        EXPECT_EQ(completed_pages(run_id), c.completed);
        const auto statuses = events(run_id, "status");
        ASSERT_FALSE(statuses.empty());
        // Rounds up: (250 + 99) / 100 is 3 and (10,000 + 99) / 100 is 100. The case that reports 0
        // pages but has listings counts as one page.
        const std::int64_t total_pages = c.pages_reported ? 1 : (c.items + 99) / 100;
        // The first status already shows the corrected start page. For 250 listings 7 becomes 3,
        // while 120 stays 120 for 25,000 listings, because it is held to the 250 reported pages
        // and not to the reachable hundred.
        EXPECT_EQ(statuses[0].payload, (Json{{"page", std::max<std::int64_t>(1, std::min(c.start_page, total_pages))},
                                             {"total_pages", total_pages},
                                             {"total_items", c.items},
                                             {"found", 0},
                                             {"processed", 0}}));
        std::int64_t listings = 0;
        for (std::int64_t page : c.completed) {
            // Adds what each completed page holds: for 250 listings page 1 gives 100 and page 3
            // gives 250 - 200 = 50.
            listings += std::clamp<std::int64_t>(c.items - (page - 1) * 100, 0, 100);
        }
        Json done = done_of(run_id);
        EXPECT_EQ(done["reason"], c.reason);
        EXPECT_EQ(done["processed"], listings);
        EXPECT_EQ(done["found"], listings);  // every listing passes or is unknown to the catalog
        if (c.reason == "inventory_page_limit") {
            // The limit message is part of the closing payload, with the seller's real total in
            // it. A normal end has no message key at all.
            EXPECT_EQ(done["message"],
                      "Discogs limit reached: only the first 10,000 of 25000 seller listings are accessible.");
        } else {
            EXPECT_FALSE(done.contains("message"));
        }
    }
}

// ---- cards ----

TEST_F(SellerInventoryTest, MakesTheThreeKindsOfCard) {
    // The three kinds are a listing the caller already knows, one whose release the catalog
    // describes, and one that has to be described from the listing itself. The nine listings below
    // cover these and the ones that get no card.
    Json blank_catalog = fakes::CatalogServerFake::seller_release(3);
    blank_catalog["uri"] = " ";
    blank_catalog["thumb"] = "";
    // Replaces the releases set in the constructor, so the catalog now holds 2, 3 and 4 and
    // everything else is unknown to it.
    std::map<std::int64_t, Json> releases{{2, fakes::CatalogServerFake::seller_release(2)}, {3, blank_catalog},
                                          {4, fakes::CatalogServerFake::seller_release(4)}};
    catalog.serve_seller_releases(releases);

    std::vector<Json> listings;
    Json known = DiscogsFake::listing(11, 1, 0.5);  // below the price bound: sent all the same
    listings.push_back(known);
    listings.push_back(DiscogsFake::listing(12, 2, 20.0));
    listings.push_back(DiscogsFake::listing(13, 3));
    // Listings without the release's own fields: the description split.
    Json unknown = DiscogsFake::listing(14, 77, 0.5);
    // The description is cut at its first " - ". "Los Punkos" becomes the artist, and "Ruido -
    // Remix (7\")" stays whole as the title.
    unknown["release"]["description"] = "Los Punkos - Ruido - Remix (7\")";
    unknown["condition"] = nullptr;
    for (const char* key : {"title", "artist", "format", "year"}) {
        unknown["release"].erase(key);
    }
    listings.push_back(unknown);
    Json no_separator = DiscogsFake::listing(15, 78);
    // A hyphen without blanks around it is no separator, so the whole text becomes the title and
    // the artist stays empty.
    no_separator["release"]["description"] = "Untitled-Tape";
    no_separator["release"].erase("title");
    no_separator["release"]["artist"] = nullptr;
    no_separator["release"]["format"] = 5;
    no_separator["release"]["year"] = 0;
    // A price given as text is read as a number, here 12.5.
    no_separator["price"]["value"] = "12.50";
    listings.push_back(no_separator);
    Json no_release = DiscogsFake::listing(16, 1);
    // Without a release id there is nothing to ask the catalog and nothing to show, so the listing
    // counts as processed but gets no card.
    no_release["release"].erase("id");
    listings.push_back(no_release);
    Json known_without_release = DiscogsFake::listing(17, 1);
    // The id is not a number, so it counts as missing. Being known to the caller does not save the
    // listing: 17 is on the known list and still gets no card.
    known_without_release["release"]["id"] = "x";
    listings.push_back(known_without_release);
    Json bad_price = DiscogsFake::listing(18, 4);
    bad_price["price"]["value"] = "cheap";
    listings.push_back(bad_price);  // in the catalog, no readable price: fails the bound
    Json no_listing_id = DiscogsFake::listing(19, 79);
    // A listing without its own id is left out of the catalog question, although its release id 79
    // is readable. It still gets a card, made from the release's fields, with a null listing id.
    // The year is given as text and has to be read as 2010.
    no_listing_id.erase("id");
    no_listing_id["release"]["title"] = "Rome";
    no_listing_id["release"]["artist"] = "Chelsea Wolfe";
    no_listing_id["release"]["year"] = "2010";
    no_listing_id["release"]["format"] = "LP, Ora + LP, Whi + Album, Ltd, Tip";
    no_listing_id["release"]["description"] = "Chelsea Wolfe - Rome (LP, Ora + LP, Whi + Album, Ltd, Tip)";
    listings.push_back(no_listing_id);
    discogs.serve_inventory("shop", static_cast<std::int64_t>(listings.size()),
                            [listings](std::int64_t i) { return listings[static_cast<std::size_t>(i)]; });

    auto asked = request();
    // Listing 11 is named twice, which must not change the outcome.
    asked.known_listing_ids = {11, 17, 11};
    asked.filters.precio_minimo = 1.0;
    const std::string run_id = run(asked);

    // Listings the caller holds and listings without an id are left out of the question.
    EXPECT_THAT(catalog_questions(), ElementsAre(Json{2, 3, 77, 78, 4}));
    const auto& by_ids = catalog.requests_to(std::string("/catalog/releases/by-ids"));
    ASSERT_EQ(by_ids.size(), 1U);
    EXPECT_EQ(by_ids[0].header("Authorization"), "Bearer acc-1");

    const auto cards = cards_of(run_id);
    ASSERT_EQ(cards.size(), 6U);
    // A known listing gets a short card: its ids, price, address, picture and condition, and the
    // unchanged mark. Title, artist and the rest keep their defaults, so the caller has to fill
    // them from what it already holds.
    search::SearchCard expected_known;
    expected_known.lowest_price = 0.5;
    expected_known.uri = "https://www.discogs.com/sell/item/11";
    expected_known.thumb = "https://i.discogs.com/listing/1.jpeg";
    expected_known.listing_id = 11;
    expected_known.release_id = 1;
    expected_known.condition = "Very Good Plus (VG+)";
    expected_known.unchanged = true;
    EXPECT_EQ(cards[0], search::to_json(expected_known));

    // The description, counts and rating come from the catalog, but price, condition and listing
    // id from the listing. The number for sale is 1, as the card stands for this one copy.
    search::SearchCard expected_catalog;
    expected_catalog.title = "Title 2";
    expected_catalog.artist = "Artist 2";
    expected_catalog.year = 1995;
    expected_catalog.have = 340;
    expected_catalog.want = 120;
    expected_catalog.genres = {"Electronic"};
    expected_catalog.styles = {"Minimal", "Techno"};
    expected_catalog.formats = {"12\"", "LP", "Vinyl"};
    expected_catalog.country = "Germany";
    expected_catalog.has_youtube = true;
    expected_catalog.num_for_sale = 1;
    expected_catalog.lowest_price = 20.0;
    expected_catalog.rating = 4.25;
    expected_catalog.uri = "https://www.discogs.com/release/2";
    expected_catalog.thumb = "https://i.discogs.com/catalog-2.jpeg";
    expected_catalog.listing_id = 12;
    expected_catalog.release_id = 2;
    expected_catalog.condition = "Very Good Plus (VG+)";
    expected_catalog.version_count = 2;
    EXPECT_EQ(cards[1], search::to_json(expected_catalog));

    // A blank catalog address or picture gives way to the listing's.
    EXPECT_EQ(cards[2]["uri"], "https://www.discogs.com/sell/item/13");
    EXPECT_EQ(cards[2]["thumb"], "https://i.discogs.com/listing/3.jpeg");
    EXPECT_EQ(cards[2]["title"], "Title 3");

    // The condition was null and no catalog data exists, so condition, year, genres and the like
    // stay at their defaults.
    search::SearchCard expected_listing;
    expected_listing.artist = "Los Punkos";
    expected_listing.title = "Ruido - Remix (7\")";
    expected_listing.num_for_sale = 1;
    expected_listing.lowest_price = 0.5;
    expected_listing.uri = "https://www.discogs.com/sell/item/14";
    expected_listing.thumb = "https://i.discogs.com/listing/77.jpeg";
    expected_listing.listing_id = 14;
    expected_listing.release_id = 77;
    expected_listing.formats = {"7\""};  // from the end of its description
    EXPECT_EQ(cards[3], search::to_json(expected_listing));

    EXPECT_EQ(cards[4]["artist"], "");
    EXPECT_EQ(cards[4]["title"], "Untitled-Tape");
    EXPECT_EQ(cards[4]["year"], nullptr) << "Discogs's year 0 is no year";
    // The number 5 is no usable format, and "Untitled-Tape" has no brackets at its end, so the
    // list is empty.
    EXPECT_EQ(cards[4]["formats"], Json::array());
    EXPECT_EQ(cards[4]["lowest_price"], 12.5);
    // The release's own fields, as a real listing carries them.
    EXPECT_EQ(cards[5]["listing_id"], nullptr);
    EXPECT_EQ(cards[5]["release_id"], 79);
    EXPECT_EQ(cards[5]["unchanged"], false);
    EXPECT_EQ(cards[5]["title"], "Rome");
    EXPECT_EQ(cards[5]["artist"], "Chelsea Wolfe");
    EXPECT_EQ(cards[5]["year"], 2010);
    // "LP, Ora + LP, Whi + Album, Ltd, Tip" is split at commas and plus signs, the second LP is
    // dropped and the rest is sorted. LP comes before Ltd because a capital P sorts ahead of a
    // small t.
    EXPECT_EQ(cards[5]["formats"], (Json{"Album", "LP", "Ltd", "Ora", "Tip", "Whi"}));

    // Nine listings were processed and six have cards. The other three are 16 and 17, which have
    // no usable release id, and 18, whose price cannot be read.
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(6, 9, "end_pages"));
}

// Old listings write their formats in brackets, in the release's "format"
// or only at the end of its description.
TEST_F(SellerInventoryTest, ListingFormatsAreReadWithoutTheirBrackets) {
    const Json old_formats = {"Album", "LP", "Ltd", "Ora", "Tip", "Whi"};
    struct Case {
        std::optional<Json> format;  // none: no "format" key
        std::string description;
        Json formats;
    };
    // The cases fix these rules. A usable format wins over the description, otherwise the last
    // bracket group at the description's end is read. Brackets go when they enclose the whole
    // text, so "Album (Reissue)" keeps its own. Inner brackets are paired, which keeps "Red
    // (Marbled)" whole. An unclosed "(LP" stays as it is in the format but gives nothing in a
    // description.
    const Case cases[] = {
        {"(LP, Ora + LP, Whi + Album, Ltd, Tip)", "Chelsea Wolfe - Rome (LP, Ora + LP, Whi + Album, Ltd, Tip)",
         old_formats},
        {" (LP, Ora + LP, Whi + Album, Ltd, Tip) ", "Chelsea Wolfe - Rome", old_formats},
        {std::nullopt, "Chelsea Wolfe - Rome (LP, Ora + LP, Whi + Album, Ltd, Tip)", old_formats},
        {std::nullopt, "Chelsea Wolfe - Rome (Live) (LP, Album)", Json{"Album", "LP"}},
        {std::nullopt, R"x(A - B (LP, Album, "Red (Marbled)"))x", Json{"\"Red (Marbled)\"", "Album", "LP"}},
        {"LP, Album (Reissue)", "A - B (LP)", Json{"Album (Reissue)", "LP"}},
        {"(LP", "A - B", Json{"(LP"}},
        {std::nullopt, "A - B (LP", Json::array()},
        {std::nullopt, "A - Untitled", Json::array()},
        {Json(7), "A - B (LP)", Json{"LP"}},
    };
    std::vector<Json> listings;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto n = static_cast<std::int64_t>(i);
        Json listing = DiscogsFake::listing(800 + n, 9000 + n);  // releases the catalog does not know
        listing["release"]["description"] = cases[i].description;
        // Removes the format that the fake puts in, so that a case without one really tests a
        // missing key.
        listing["release"].erase("format");
        if (cases[i].format) {
            listing["release"]["format"] = *cases[i].format;
        }
        listings.push_back(listing);
    }
    discogs.serve_inventory("shop", static_cast<std::int64_t>(listings.size()),
                            [listings](std::int64_t i) { return listings[static_cast<std::size_t>(i)]; });
    const auto cards = cards_of(run(request()));
    // The counts must agree before the loop, because card i is compared with case i. This relies
    // on cards coming out in listing order.
    ASSERT_EQ(cards.size(), std::size(cases));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i]["formats"], cases[i].formats) << cases[i].description;
        EXPECT_EQ(cards[i]["title"], "Title " + std::to_string(9000 + i)) << "the release's own title stays";
    }
}

TEST_F(SellerInventoryTest, AResultCapEndsTheRunAfterItsCard) {
    discogs.serve_inventory("shop", 250);
    auto asked = request();
    asked.filters.tope_resultados = 1;
    // 700000 is the id of the fake's first listing, so the one card allowed goes to a listing that
    // needs no catalog data.
    asked.known_listing_ids = {700000};  // the cap counts a known listing too
    const std::string run_id = run(asked);
    EXPECT_EQ(cards_of(run_id).size(), 1U);
    EXPECT_EQ(cards_of(run_id)[0]["unchanged"], true);
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(1, 1, "tope_resultados"));
    // The cap stops the run in the middle of page 1. That page is not reported as completed, since
    // 99 of its listings were not looked at, and page 2 is not requested.
    EXPECT_TRUE(completed_pages(run_id).empty());
    EXPECT_EQ(inventory_requests(), Pages{1});
}

TEST_F(SellerInventoryTest, ListingsTheCatalogRejectsGetNoCard) {
    discogs.serve_inventory("shop", 8);
    auto asked = request();
    // The genre can be checked just for releases the catalog describes. Six listings are turned
    // away by it, while the two unknown releases cannot be judged and get their cards.
    asked.filters.genres = {"Jazz"};
    const std::string run_id = run(asked);
    // Listings 0..7: seed releases 1..6 (in the catalog, not Jazz) and two outside it.
    const auto cards = cards_of(run_id);
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_EQ(cards[0]["release_id"], 900003);
    EXPECT_EQ(cards[1]["release_id"], 900007);
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(2, 8, "end_pages"));
}

// ---- where the catalog data comes from ----

TEST_F(SellerInventoryTest, ACatalogServerThatCannotBeReachedEndsTheRunOnlyWhenAsked) {
    // With no local catalog to turn to, the server is the one source of release data. If it does
    // not answer, the run must end with an error and not present listings as if the catalog did
    // not know them.
    fakes::RefusingPort refusing;
    discogs.serve_inventory("shop", 150);
    auto asked = request();
    asked.catalog_api_url = refusing.base();
    const std::string failed = run(asked);
    EXPECT_THAT(done_of(failed)["message"].get<std::string>(),
                StartsWith("No se pudo consultar el catalogo para el vendedor: "));
    EXPECT_EQ(done_of(failed)["reason"], "error");
    // The catalog is asked before the page's cards are sent, so a failed question leaves no
    // partial result behind.
    EXPECT_TRUE(cards_of(failed).empty());

    // Every listing known: no question, so the run ends well.
    for (std::int64_t i = 0; i < 150; ++i) {
        // Covers the ids 700000 to 700149, which are the 150 listings on both pages. No release is
        // then left to ask about, so the refusing address is not used.
        asked.known_listing_ids.push_back(700000 + i);
    }
    const std::string known = run(asked);
    EXPECT_EQ(done_of(known), gs::testing::done_payload(150, 150, "end_pages"));
    for (const auto& card : cards_of(known)) {
        EXPECT_EQ(card["unchanged"], true);
        // A known listing's card leaves the number for sale at 0, unlike new cards, which carry 1.
        EXPECT_EQ(card["num_for_sale"], 0);
    }
    EXPECT_EQ(completed_pages(known), (Pages{1, 2}));
}

// Adds a real PostgreSQL server to the search fixture, for the tests in which the user's own
// catalog is asked before the catalog server.
class SellerInventoryCatalogTest : public SellerInventoryTest {
protected:
    void SetUp() override {
        auto found = gs::testing::PgTestServer::from_environment();
        if (!found) {
            // A missing database normally skips the test. With GS_REQUIRE_PG set it is a failure,
            // so a run that is meant to cover the database cannot pass by skipping.
            if (std::getenv("GS_REQUIRE_PG") != nullptr) {
                FAIL() << "GS_REQUIRE_PG is set but no PostgreSQL server was given (GS_PG_PORT)";
            }
            GTEST_SKIP() << "no PostgreSQL server (run the tests through scripts/test.sh)";
        }
        server = *found;
        ::setenv("SSL_CERT_FILE", server.ca.c_str(), 1);
    }
    gs::testing::PgTestServer server;
};

TEST_F(SellerInventoryCatalogTest, AsksTheOwnCatalogFirstAndTheServerWhenItFails) {
    struct Case {
        const char* name;
        std::string dsn;
        std::size_t server_questions;
        // The title shows where the data came from: release 1 is "Blue Lines" in the seeded
        // catalog and "Title 1" on the fake server.
        const char* first_title;
    };
    fakes::RefusingPort refusing;
    // Takes the digits after the last colon of the address, since the connection text needs the
    // port by itself.
    const std::string refusing_port = refusing.base().substr(refusing.base().rfind(':') + 1);
    // 150 listings fill two pages and each page asks once, so a failing own catalog gives two
    // questions to the server. It makes no difference whether the connection or the statement
    // fails.
    const Case cases[] = {
        {"seeded catalog", server.dsn("sslmode=disable"), 0, "Blue Lines"},
        {"catalog without tables", server.dsn("sslmode=disable dbname=postgres"), 2, "Title 1"},
        {"no connection", "host=127.0.0.1 port=" + refusing_port + " sslmode=disable connect_timeout=2", 2,
         "Title 1"},
    };
    discogs.serve_inventory("shop", 150);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        secrets->put("discogs-grooveseek", "catalog-dsn", c.dsn);
        // The catalog fake keeps the requests of earlier cases, so the difference is counted and
        // not the total.
        const std::size_t asked_before = catalog_questions().size();
        const std::string run_id = run(request());
        EXPECT_EQ(catalog_questions().size() - asked_before, c.server_questions);
        const auto cards = cards_of(run_id);
        ASSERT_FALSE(cards.empty());
        EXPECT_EQ(cards[0]["title"], c.first_title);
        EXPECT_EQ(cards[0]["release_id"], 1);
        // Trouble with the user's own catalog must not show in the result: the server steps in and
        // the run ends normally.
        EXPECT_EQ(done_of(run_id)["reason"], "end_pages");
    }
}

// ---- page retries ----

TEST_F(SellerInventoryTest, ServerTroubleOnALaterPageIsRetriedEveryFifteenSeconds) {
    // 350 listings make four pages, so page 4 shows that the run carries on normally after the two
    // troubled ones.
    discogs.serve_inventory("shop", 350);
    // Page 2 fails two whole requests (six attempts each), page 3 one.
    fail_pages({{2, 12}, {3, 6}}, FakeAnswer::json({{"message", "busy"}}, 503));
    const std::string run_id = run(request());
    const std::string trouble =
        "Discogs siguio fallando tras 6 intentos (ultima respuesta: 503). Mensaje de Discogs: busy";
    // The retry number starts again at 1 for each page. Page 2 fails twice and then passes, and
    // page 3 fails once.
    EXPECT_THAT(retry_messages(run_id),
                ElementsAre("Pagina 2: " + trouble + " Reintento 1 automatico en 15 segundos...",
                            "Pagina 2: " + trouble + " Reintento 2 automatico en 15 segundos...",
                            "Pagina 3: " + trouble + " Reintento 1 automatico en 15 segundos..."));
    EXPECT_EQ(completed_pages(run_id), (Pages{1, 2, 3, 4}));
    EXPECT_EQ(done_of(run_id)["reason"], "end_pages");
    // Fifteen one-second waits per retry, besides one back-off second per failed request.
    const auto all = sleeps();
    // Makes 3 x 15 + 3 = 48 waits of one second. Waiting in single seconds, not fifteen at a time,
    // is what lets a cancel be noticed during the wait.
    EXPECT_EQ(std::count(all.begin(), all.end(), std::chrono::nanoseconds(1s)), 3 * 15 + 3);
}

// Statuses that another try cannot change, here 404, 403 and 401, end the run after one request.
// Other client errors and unreadable bodies are tried kSellerPageTries times before the run gives
// up.
TEST_F(SellerInventoryTest, ALaterPageThatCannotPassEndsTheRun) {
    struct Case {
        FakeAnswer answer;
        std::size_t tries;
        std::string error;
    };
    FakeAnswer cut = FakeAnswer::json({{"listings", Json::array()}});
    cut.cut_body = true;
    const Case cases[] = {
        {FakeAnswer::json({{"message", "no"}}, 404), 1,
         "Discogs no encontro esa pagina del inventario de \"shop\" (404)."},
        {FakeAnswer::json({{"message", "no"}}, 403), 1, "Discogs rechazo el token o la peticion (403)."},
        {FakeAnswer::json({{"message", "no"}}, 401), 1, "Token de Discogs invalido o no autorizado (401)."},
        {FakeAnswer::json({{"message", "bad"}}, 400), kSellerPageTries, "HTTP status client error (400 Bad Request)"},
        {FakeAnswer::json({{"message", "bad"}}, 422), kSellerPageTries, "(422 Unprocessable Entity)"},
        {FakeAnswer::text(200, "<html>", "text/html"), kSellerPageTries, "la respuesta no es JSON valido"},
        {cut, kSellerPageTries, "body"},
    };
    for (const auto& c : cases) {
        DiscogsFake fake;
        fake.serve_inventory("shop", 250);
        use_discogs(fake);
        // The failure is tied to page 2, so page 1 is completed first. The reference to the case
        // stays valid because the fake lives inside the loop body.
        fake.middleware([&c](const FakeRequest& request, const FakeHandler& route) {
            return request.param("page") == "2" ? c.answer : route(request);
        });
        const std::string run_id = run(request());
        SCOPED_TRACE(c.error);
        const Json done = done_of(run_id);
        EXPECT_EQ(done["reason"], "error");
        EXPECT_THAT(done["message"].get<std::string>(), StartsWith("No se pudo descargar la pagina 2 del vendedor: "));
        EXPECT_THAT(done["message"].get<std::string>(), HasSubstr(c.error));
        // One request for page 1 plus the tries for page 2. Page 3 is not asked for once page 2
        // has failed for good.
        EXPECT_EQ(fake.requests_to("/users/shop/inventory").size(), 1 + c.tries);
        // A notice announces the next try, so the last failure has none: one try gives no notice.
        EXPECT_EQ(retry_messages(run_id).size(), c.tries - 1);
        EXPECT_EQ(completed_pages(run_id), Pages{1});
    }
}

TEST_F(SellerInventoryTest, ACancelDuringARetryWaitEndsTheRunWithinASecond) {
    discogs.serve_inventory("shop", 250);
    // The count is far larger than the run can use up, so page 2 keeps failing until the cancel.
    fail_pages({{2, 1'000}}, FakeAnswer::json({{"message", "busy"}}, 502));
    std::atomic<int> waited_after_retry{0};
    std::atomic<int> waited_after_cancel{0};
    std::atomic<bool> cancelled{false};
    on_sleep([&](std::chrono::nanoseconds wait) {
        // Once the cancel is set, a further wait of whatever length is counted. The test expects
        // none, so the run must look at its flag before it starts the next second.
        if (cancelled) {
            ++waited_after_cancel;
            return;
        }
        // Lets pass the waits that are no part of the retry countdown: those of another length,
        // and the client's back-off seconds before the first retry notice has been sent.
        if (wait != std::chrono::nanoseconds(1s) || statuses_with("message") == 0) {
            return;
        }
        // Cancels in the fifth of the fifteen seconds. The flags are set before the test's own
        // mark, so waits are counted from the moment the run can see the cancel.
        if (++waited_after_retry == 5) {
            cancel_all();
            cancelled = true;
        }
    });
    const std::string run_id = run(request());
    EXPECT_EQ(waited_after_cancel, 0);
    // The hundred listings of page 1 stay counted; a cancel ends the run but does not take back
    // its results.
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(100, 100, "cancelled"));
    EXPECT_EQ(retry_messages(run_id).size(), 1U);
}

TEST_F(SellerInventoryTest, ACancelIsSeenBeforeTheNextListing) {
    discogs.serve_inventory("shop", 250);
    on_sleep([&](std::chrono::nanoseconds) {
        // The hook fires on the waits of the run itself. The first one after page 1 is completed
        // sets the cancel, which is before a listing of page 2 is looked at.
        if (statuses_with("page_completed") == 1) {
            cancel_all();
        }
    });
    // Set while page 2 is fetched: none of its listings is handled.
    const std::string run_id = run(request());
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(100, 100, "cancelled"));
    // Page 2 was requested but not worked on, and page 3 is not asked for.
    EXPECT_EQ(inventory_requests(), (Pages{1, 2}));
}

// ---- the start command ----

TEST_F(SellerInventoryTest, TheStartNeedsATokenButNoCatalogConnection) {
    // An empty stored token counts as no token. The start is refused at once with a message for
    // the user, and the registry stays empty, so no cancel flag is left behind for a run that
    // never began.
    secrets->put("discogs-grooveseek", "discogs-token:u1", "");
    auto refused = start_seller_inventory_search(app, request(), "u1", *registry);
    EXPECT_EQ(refused, std::unexpected(std::string(
                           "No hay token local de Discogs. Ve a Settings y guarda un personal access token.")));
    EXPECT_TRUE(registry_empty());

    secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
    discogs.serve_inventory("shop", 3);
    const std::string run_id = run(request());
    // No catalog connection was stored, yet the start succeeds: with the token back in place the
    // run gets its release data from the catalog server.
    EXPECT_THAT(run_id, StartsWith("seller-search-"));
    EXPECT_EQ(done_of(run_id), gs::testing::done_payload(3, 3, "end_pages"));

    // A registry of its own is damaged here, so the fixture's stays usable. Without a cancel flag
    // the run could not be stopped later, so the start reports an error and gives no run id.
    search::SearchRegistry damaged;
    damaged.cancel_flags.mark_damaged();
    EXPECT_EQ(start_seller_inventory_search(app, request(), "u1", damaged),
              std::unexpected(std::string("No se pudo preparar la busqueda")));
}

}  // namespace
}  // namespace gs::sellers
