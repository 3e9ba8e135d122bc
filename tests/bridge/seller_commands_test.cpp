// The seller searches as the pages call them: through the command bridge,
// against the loopback Discogs and catalog-server fakes and, where the test
// command gives one, the seeded catalog on the real server.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "catalog/remote_hybrid_test_app.hpp"
#include "discogs/discogs_test_app.hpp"
#include "support/command_answer.hpp"
#include "support/pg_test_server.hpp"

namespace {

using gs::base::Json;
using gs::fakes::CatalogServerFake;
using gs::fakes::DiscogsFake;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;
using gs::testing::resolved;

// No criterion at all: every catalog release passes.
Json any_filters() {
    // The year bounds are set on top of the open filters, 0 through 9999, before the filters
    // become the JSON a page would send.
    auto filters = gs::fakes::open_search_filters();
    filters.year_start = 0;
    filters.year_end = 9999;
    return filters.serialize_value();
}

// Drives the seller commands by name and shares the base fixture's app, fakes and event sink. A
// test sets up the fakes, starts a run with call(), waits for the runtime to go idle and then
// reads the events sent under the run's id.
class SellerCommands : public gs::testing::RemoteHybridTest {
protected:
    // Reads the answer with now() as soon as the bridge returns, without waiting. The run itself
    // goes on in the runtime, so a test must wait for idle before it looks at the run's events.
    std::optional<CommandAnswer> call(const std::string& name, const Json& payload) {
        AnswerCapture capture;
        // True means only that the bridge took the command. It holds for rejected arguments too,
        // so success has to be read from the answer.
        EXPECT_TRUE(gs::bridge::command_bridge(app, {name, payload}, capture.responder()));
        return capture.now();
    }

    // A complete and valid set of arguments for a first run from page 1 with no known listings.
    // Tests change single keys, so a rejection can be traced to the key that was changed.
    Json seller_args() const {
        return Json{{"filters", any_filters()},
                    {"userId", "u1"},
                    {"sellerUsername", "shop"},
                    {"fetchVersionCount", false},
                    {"knownListingIds", Json::array()},
                    {"startPage", 1},
                    {"catalogApiUrl", catalog.address()},
                    {"authToken", "acc-1"}};
    }

    Json verify_args(Json candidates) const {
        return Json{{"filters", any_filters()}, {"userId", "u1"}, {"candidates", std::move(candidates)}};
    }

    // A start command answers with a JSON string, so the text is parsed to drop its quotes. With
    // no answer or a rejection the failure is recorded and an empty id comes back, which keeps the
    // empty optional from being read.
    std::string run_id_of(const std::optional<CommandAnswer>& answer) {
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        return answer && answer->ok ? Json::parse(answer->text).get<std::string>() : "";
    }
};

TEST_F(SellerCommands, AWholeInventoryRunsWithEveryKindOfCard) {
    // The seeded catalog when the test command gives one, else the catalog server.
    const auto pg = gs::testing::PgTestServer::from_environment();
    // Where a PostgreSQL run is demanded, a missing server fails the test instead of quietly
    // falling back to the catalog server fake.
    if (!pg && std::getenv("GS_REQUIRE_PG") != nullptr) {
        FAIL() << "GS_REQUIRE_PG is set but no PostgreSQL server was given (GS_PG_PORT)";
    }
    if (pg) {
        // The DSN must be in the secrets before the search starts, since this is what sends the
        // catalog lookups to PostgreSQL instead of the server fake.
        secrets->put("discogs-grooveseek", "catalog-dsn", pg->dsn("sslmode=disable"));
    } else {
        std::map<std::int64_t, Json> releases;
        for (std::int64_t id = 1; id <= 14; ++id) {
            releases[id] = CatalogServerFake::seller_release(id);
        }
        catalog.serve_seller_releases(releases);
    }
    discogs.serve_inventory("shop", 150);
    Json args = seller_args();
    // The first and the last of the 150 listings, whose ids run from 700000 to 700149, so known
    // listings are met on both pages.
    args["knownListingIds"] = {700000, 700149};
    const std::string run_id = run_id_of(call("start_seller_inventory_search", args));
    runtime->wait_idle();
    EXPECT_TRUE(registry_empty());

    ASSERT_EQ(run_id.rfind("seller-search-", 0), 0U) << run_id;
    const auto items = events(run_id, "item");
    ASSERT_EQ(items.size(), 150U);
    // Worked out for 150 listings: 37 have no catalog release, which leaves 113, and the 2 known
    // ones among those bring the catalog cards down to 111.
    std::map<std::string, int> kinds;
    for (const auto& item : items) {
        const Json& card = item.payload["card"];
        // Tested before version_count so that a known listing is counted once, as known, whatever
        // else its card holds.
        if (card["unchanged"] == true) {
            ++kinds["known"];
        } else if (card["version_count"].is_null()) {
            ++kinds["listing only"];
        } else {
            ++kinds["catalog"];
        }
    }
    // Of every four listings three are catalog releases; the two known ones
    // (listings 0 and 149) are among them.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"catalog", 111}, {"known", 2}, {"listing only", 37}}));
    // The title tells which catalog answered: the seeded database and the fake name release 2
    // differently.
    EXPECT_EQ(items[1].payload["card"]["title"], pg ? "Blue Lines" : "Title 2");
    EXPECT_EQ(events(run_id, "done").at(0).payload, gs::testing::done_payload(150, 150, "end_pages"));
    // The 150 listings come as pages of 100 and 50, and the fake is asked twice. With PostgreSQL
    // the catalog server must not be asked at all.
    EXPECT_EQ(catalog.requests_to("/catalog/releases/by-ids").size(), pg ? 0U : 2U);
}

// As the seller downloads drive it: a run stopped by the page during a retry
// wait, then resumed from its next page.
TEST_F(SellerCommands, AStoppedRunResumesFromItsNextPage) {
    std::map<std::int64_t, Json> releases;
    for (std::int64_t id = 1; id <= 14; ++id) {
        releases[id] = CatalogServerFake::seller_release(id);
    }
    catalog.serve_seller_releases(releases);
    discogs.serve_inventory("shop", 250);
    // Shared with the middleware, which keeps its own pointer, and atomic because the fake may
    // read it on another thread while the test clears it.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    discogs.middleware([failing](const gs::fakes::FakeRequest& request, const gs::fakes::FakeHandler& route) {
        // Only page 2 fails, so the first run has delivered page 1 in full before it meets the 503
        // and goes into its retry wait.
        if (*failing && request.param("page") == "2") {
            return gs::fakes::FakeAnswer::json({{"message", "busy"}}, 503);
        }
        return route(request);
    });
    // The page cancels once it has shown the retry notice.
    on_sleep([this](std::chrono::nanoseconds) {
        // Runs at each wait of the search. A wait before any status event with a message finds
        // nothing and cancels nothing, and the return stops after one cancel call.
        for (const auto& event : sink->events()) {
            if (event.kind == "status" && event.payload.contains("message")) {
                EXPECT_EQ(call("cancel_discogs_search", Json{{"searchId", event.search_id}}), resolved("null"));
                return;
            }
        }
    });
    const std::string first = run_id_of(call("start_seller_inventory_search", seller_args()));
    runtime->wait_idle();
    // Page 1 gave 100 listings before the cancel, and the run still ends with a done event that
    // carries its counts.
    EXPECT_EQ(events(first, "done").at(0).payload, gs::testing::done_payload(100, 100, "cancelled"));
    // Both the cancelling hook and the failure must be gone before the second run, or it would be
    // stopped at page 2 again.
    on_sleep({});
    *failing = false;

    // The page resumes at page 2 with the listings it holds.
    Json args = seller_args();
    args["startPage"] = 2;
    args["knownListingIds"] = Json::array();
    // The cards of the first run supply the known ids, 700000 to 700099, just as a page would send
    // back what it already shows.
    for (const auto& item : events(first, "item")) {
        args["knownListingIds"].push_back(item.payload["card"]["listing_id"]);
    }
    const std::string second = run_id_of(call("start_seller_inventory_search", args));
    runtime->wait_idle();
    EXPECT_TRUE(registry_empty());
    const auto items = events(second, "item");
    // Of 250 listings, 100 came in the first run. Pages 2 and 3 bring the other 150, starting with
    // listing 700100.
    ASSERT_EQ(items.size(), 150U);
    EXPECT_EQ(items.front().payload["card"]["listing_id"], 700100);
    EXPECT_EQ(events(second, "done").at(0).payload, gs::testing::done_payload(150, 150, "end_pages"));
    EXPECT_EQ(events(second, "status").front().payload["page"], 2);
}

TEST_F(SellerCommands, AVerificationRunsThroughTheBridge) {
    // Only release 1 is served, so of the two candidates just the first can come back as a card.
    discogs.serve_release(1, DiscogsFake::release(1));
    // Candidates are accepted in two shapes: an object with named fields, and an array whose
    // values stand in a fixed order with null for what is unknown.
    const Json candidates = {{{"release_id", 1}, {"listing_id", 10}, {"price", 9}, {"condition", "VG"}},
                             Json{2, 20, nullptr, nullptr, nullptr, nullptr}};
    const std::string run_id = run_id_of(call("verify_saved_seller_releases", verify_args(candidates)));
    runtime->wait_idle();
    EXPECT_TRUE(registry_empty());
    ASSERT_EQ(run_id.rfind("saved-seller-verify-", 0), 0U) << run_id;
    const auto items = events(run_id, "item");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].payload["card"]["listing_id"], 10);
    EXPECT_EQ(items[0].payload["card"]["lowest_price"], 9.0);
    // The counts differ on purpose: one card was sent, while both candidates were dealt with.
    EXPECT_EQ(events(run_id, "done").at(0).payload, gs::testing::done_payload(1, 2, "end_pages"));
}

TEST_F(SellerCommands, ArgumentsAreCheckedBeforeAnythingStarts) {
    struct Case {
        const char* command;
        const char* key;
        Json value;  // null: the key is left out
        std::string reason;
    };
    // Each case spoils one key of otherwise valid arguments. A whole number written as 3.0 is
    // refused as well, and a wrong element inside a list is reported under the list's own key.
    const Case cases[] = {
        {"start_seller_inventory_search", "startPage", 3.0, "invalid type: floating point `3.0`, expected i64"},
        {"start_seller_inventory_search", "startPage", "3", "invalid type: string \"3\", expected i64"},
        {"start_seller_inventory_search", "knownListingIds", Json{1, "2"},
         "invalid type: string \"2\", expected i64"},
        {"start_seller_inventory_search", "fetchVersionCount", nullptr,
         "command start_seller_inventory_search missing required key fetchVersionCount"},
        {"start_seller_inventory_search", "sellerUsername", 7, "invalid type: integer `7`, expected a string"},
        {"verify_saved_seller_releases", "candidates", Json{{{"release_id", 1.5}, {"listing_id", 2}}},
         "invalid type: floating point `1.5`, expected i64"},
        {"verify_saved_seller_releases", "candidates", Json{{{"release_id", 1}}}, "missing field `listing_id`"},
        {"verify_saved_seller_releases", "candidates", Json::object(),
         "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        Json args = std::string(c.command) == "verify_saved_seller_releases" ? verify_args(Json::array())
                                                                            : seller_args();
        // Null stands for leaving the key out, so this table cannot express a key that is sent
        // with a null value.
        if (c.value.is_null()) {
            args.erase(c.key);
        } else {
            args[c.key] = c.value;
        }
        EXPECT_EQ(call(c.command, args), rejected("invalid args `" + std::string(c.key) + "` for command `" +
                                                  c.command + "`: " + c.reason));
    }
    // Waiting first matters: work started by mistake would have time to send events or reach
    // Discogs before the two checks.
    runtime->wait_idle();
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(discogs.requests().empty());

    // An empty list of known listings is a list.
    discogs.serve_inventory("shop", 0);
    const std::string run_id = run_id_of(call("start_seller_inventory_search", seller_args()));
    runtime->wait_idle();
    EXPECT_EQ(events(run_id, "done").at(0).payload["reason"], "empty_inventory");
    // Cancelling a run that has already ended is no error and answers null like any other cancel.
    EXPECT_EQ(call("cancel_discogs_search", Json{{"searchId", run_id}}), resolved("null"));
}

}  // namespace
