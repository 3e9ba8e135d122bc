// Re-checking a saved seller's listings against Discogs at its loopback fake.
#include "sellers/saved_seller_verification.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/remote_hybrid_test_app.hpp"
#include "discogs/discogs_test_app.hpp"
#include "search/search_card.hpp"

namespace gs::sellers {
namespace {

using base::Json;
using fakes::DiscogsFake;
using fakes::FakeAnswer;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using Candidates = std::vector<SavedSellerCandidate>;

// A saved listing with every optional field but the price filled in. The listing id is derived
// from the release id, so release 3 has listing 5003, and the picture address names the release,
// which lets a test tell whose data reached a card.
SavedSellerCandidate candidate(std::int64_t release_id, std::optional<double> price = std::nullopt) {
    return {.release_id = release_id,
            .listing_id = 5000 + release_id,
            .price = price,
            .condition = "Mint (M)",
            .thumb = "https://i.discogs.com/saved-" + std::to_string(release_id) + ".jpeg",
            .uri = "https://www.discogs.com/sell/item/" + std::to_string(5000 + release_id)};
}

// Runs a verification to its end against the fake Discogs and reads back the events it sent. Tests
// serve their releases first, call run, then inspect the events by run id.
class SavedSellerVerificationTest : public gs::testing::RemoteHybridTest {
protected:
    // The verification works in the background after the call returns, so this waits until the
    // runtime is idle before anything reads the events. A finished run must also have left the
    // registry, whichever way it ended. A refused start is reported and gives an empty id.
    std::string run(const Candidates& candidates, const search::SearchFilters& filters = fakes::open_search_filters()) {
        auto run_id = verify_saved_seller_releases(app, filters, "u1", candidates, *registry);
        EXPECT_TRUE(run_id.has_value()) << run_id.error();
        runtime->wait_idle();
        EXPECT_TRUE(registry_empty());
        return run_id.value_or("");
    }

    // The run's events as kind letters: s(tatus), i(tem), d(one).
    std::string shape(const std::string& run_id) const {
        std::string letters;
        for (const auto& event : events(run_id)) {
            // One letter is enough because the three kinds begin differently; front() needs a kind
            // that is not empty.
            letters += event.kind.front();
        }
        return letters;
    }

    // Collects the cards in the order sent and checks their numbering on the way: idx starts at 1
    // and rises by one per card, without gaps for listings that were dropped.
    std::vector<Json> cards(const std::string& run_id) const {
        std::vector<Json> out;
        for (const auto& event : events(run_id, "item")) {
            EXPECT_EQ(event.payload["idx"], static_cast<std::int64_t>(out.size()) + 1);
            out.push_back(event.payload["card"]);
        }
        return out;
    }
};

TEST_F(SavedSellerVerificationTest, AnEmptyListEndsAtOnce) {
    const std::string run_id = run({});
    EXPECT_THAT(run_id, StartsWith("saved-seller-verify-"));
    const auto all = events(run_id);
    ASSERT_EQ(all.size(), 2U);
    // Even with nothing to check, the run announces itself and counts one page, so a listener gets
    // an opening status and an end.
    EXPECT_EQ(all[0].payload, (Json{{"message", "Comprobando 0 discos guardados..."},
                                    {"page", 1},
                                    {"total_pages", 1},
                                    {"total_items", 0},
                                    {"found", 0},
                                    {"processed", 0}}));
    // The arguments are the found count, the processed count and the reason for ending.
    EXPECT_EQ(all[1].payload, gs::testing::done_payload(0, 0, "end_pages"));
    EXPECT_TRUE(discogs.requests().empty());
}

// A release that no longer passes is silent; one whose answer is too large
// to read says so once, and the run goes on.
TEST_F(SavedSellerVerificationTest, AReleaseDroppedForItsSizeGivesOneNotice) {
    std::string huge = gs::base::dump(DiscogsFake::release(2));
    // Inserts before the closing brace, so the answer is still valid JSON and only its size is
    // wrong: 60,000,000 characters are about 57 MiB, well over the 16 MiB limit.
    huge.insert(huge.size() - 1, R"(,"notes":")" + std::string(60'000'000, 'x') + "\"");
    discogs.answer("/releases/2", FakeAnswer::text(200, std::move(huge), "application/json"));
    discogs.serve_release(3, DiscogsFake::release(3));
    // Three outcomes in one run: 2 is too large, 99 is not served by the fake, and 3 passes.
    const std::string run_id = run({candidate(2), candidate(99), candidate(3)});

    // Grouped by step: the opening status, then a notice and a progress status for 2, one status
    // for the silent 99, status, item and status for 3, and the end.
    EXPECT_EQ(shape(run_id), "s" "ss" "s" "sis" "d");
    std::vector<Json> notices;
    for (const auto& event : events(run_id, "status")) {
        // Plain progress statuses carry no message, which leaves the opening and the size notice.
        // A notice for 99 would make it three.
        if (event.payload.contains("message")) {
            notices.push_back(event.payload);
        }
    }
    ASSERT_EQ(notices.size(), 2U);
    // Release 2 is first in the list and already counts as processed when its notice goes out,
    // hence 1 of 3 with nothing found.
    EXPECT_EQ(notices[1], (Json{{"message",
                                 "Discogs no devolvio 2: Discogs envio una respuesta demasiado grande (mas de 16 MiB); "
                                 "no se puede leer. Se sigue con el resto."},
                                {"page", 1},
                                {"total_pages", 1},
                                {"total_items", 3},
                                {"found", 0},
                                {"processed", 1}}));
    EXPECT_EQ(discogs.requests_to("/releases/2").size(), 1U) << "an answer too large is not asked again";
    ASSERT_EQ(cards(run_id).size(), 1U);
    EXPECT_EQ(events(run_id, "done").at(0).payload, gs::testing::done_payload(1, 3, "end_pages"));
}

TEST_F(SavedSellerVerificationTest, JudgesEachListingAtItsSavedPrice) {
    // Every release here has 8.0 as its own lowest price, below the bound of 10, so a listing
    // dropped for its price can only have been judged by the saved one. Release 6 is served but is
    // in no candidate, and must not be asked for.
    for (std::int64_t id : {1, 2, 3, 5, 6}) {
        Json release = DiscogsFake::release(id);
        release["lowest_price"] = 8.0;
        discogs.serve_release(id, release);
    }
    Json gone = DiscogsFake::release(4);
    gone["num_for_sale"] = 0;  // no longer for sale
    discogs.serve_release(4, gone);

    // Lacks condition, picture and address but has a price within the bound: missing details alone
    // must not drop a listing.
    auto no_condition = candidate(5, 9.0);
    no_condition.condition.reset();
    no_condition.thumb.reset();
    no_condition.uri.reset();
    const Candidates saved = {
        candidate(1, 12.5),  // above the bound, though the release's own price is 8
        candidate(2),        // no saved price: the release's own
        candidate(3, 9.5),
        candidate(4, 9.0),   // gone from sale
        candidate(99, 9.0),  // Discogs does not give it
        no_condition,
    };
    auto filters = fakes::open_search_filters();
    // With a bound of 10, listing 1 falls at its saved 12.5, listing 2 passes at the release's 8.0
    // and listing 3 passes at its saved 9.5.
    filters.precio_maximo = 10.0;
    filters.solo_en_venta = true;
    const std::string run_id = run(saved, filters);

    // After the opening status, a dropped listing gives one status and a passing one gives status,
    // item and status. So 1, 4 and 99 are single letters, and 2, 3 and 5 are the three "sis"
    // groups.
    EXPECT_EQ(shape(run_id), "s" "s" "sis" "sis" "s" "s" "sis" "d");
    const auto got = cards(run_id);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0]["release_id"], 2);
    // The card shows the price that was judged: the release's own 8.0 here, but the saved 9.5 for
    // release 3 below.
    EXPECT_EQ(got[0]["lowest_price"], 8.0);
    EXPECT_EQ(got[1]["release_id"], 3);
    EXPECT_EQ(got[1]["listing_id"], 5003);
    EXPECT_EQ(got[1]["lowest_price"], 9.5);
    EXPECT_EQ(got[1]["condition"], "Mint (M)");
    // The title is taken from the release Discogs answered with, while the condition and listing
    // id come from the saved candidate.
    EXPECT_EQ(got[1]["title"], "Title 3");
    EXPECT_EQ(got[1]["unchanged"], false);
    EXPECT_EQ(got[2]["release_id"], 5);
    EXPECT_EQ(got[2]["condition"], nullptr);
    EXPECT_EQ(events(run_id, "done").at(0).payload, gs::testing::done_payload(3, 6, "end_pages"));

    const auto statuses = events(run_id, "status");
    // The last status has the final counts: all six listings are processed, including those
    // dropped or not found, and three are found.
    EXPECT_EQ(statuses.back().payload, (Json{{"page", 1},
                                             {"total_pages", 1},
                                             {"total_items", 6},
                                             {"found", 3},
                                             {"processed", 6}}));
    std::vector<std::string> asked;
    for (const auto& request : discogs.requests()) {
        asked.push_back(request.path);
    }
    // One request per candidate, in list order. The missing release 99 is asked for once, and it
    // does not stop release 5 after it.
    EXPECT_THAT(asked, ElementsAre("/releases/1", "/releases/2", "/releases/3", "/releases/4", "/releases/99",
                                   "/releases/5"));
}

TEST_F(SavedSellerVerificationTest, TheSavedPictureCountsForTheNoPhotoRule) {
    Json bare = DiscogsFake::release(1);
    // With both picture fields gone from the release, the saved picture alone decides whether the
    // rule drops the listing.
    bare.erase("images");
    bare.erase("thumb");
    discogs.serve_release(1, bare);
    auto without = candidate(1);
    without.thumb.reset();
    auto placeholder = candidate(1);
    placeholder.thumb = "https://s.discogs.com/images/default-release.png";
    auto filters = fakes::open_search_filters();
    filters.exclude_no_photo = true;
    const std::string run_id = run({without, placeholder, candidate(1)}, filters);
    const auto got = cards(run_id);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0]["thumb"], "https://i.discogs.com/saved-1.jpeg");
}

TEST_F(SavedSellerVerificationTest, AResultCapEndsTheRunAfterItsCard) {
    discogs.serve_release(1, DiscogsFake::release(1));
    discogs.serve_release(2, DiscogsFake::release(2));
    auto filters = fakes::open_search_filters();
    // The second release would pass too, so only the cap can keep it out.
    filters.tope_resultados = 1;
    const std::string run_id = run({candidate(1), candidate(2)}, filters);
    EXPECT_EQ(shape(run_id), "ssisd");
    // The run ends with the first card: processed is 1, not 2, because the second listing is not
    // reached, and the reason names the cap.
    EXPECT_EQ(events(run_id, "done").at(0).payload, gs::testing::done_payload(1, 1, "tope_resultados"));
}

TEST_F(SavedSellerVerificationTest, ACancelTakesEffectBeforeTheNextListing) {
    const Json release = DiscogsFake::release(1);
    // Cancelling from inside the fake's answer makes the cancel land while the first release is
    // being fetched. The handler sets every flag in the registry because the run's id is not known
    // to it; this run's flag is the one that matters.
    discogs.route("/releases/1", [&](const fakes::FakeRequest&) {
        auto flags = registry->cancel_flags.lock();
        for (auto& [id, flag] : **flags) {
            flag->store(true);
        }
        return FakeAnswer::json(release);
    });
    const std::string run_id = run({candidate(1), candidate(2)});
    const Json done = events(run_id, "done").at(0).payload;
    EXPECT_EQ(done["reason"], "cancelled");
    // The first listing counts as processed whether or not its release arrived in time.
    EXPECT_EQ(done["processed"], 1);
    // The cancel stops the transfer in flight, so its release may or may not arrive first.
    EXPECT_LE(done["found"].get<int>(), 1);
    // Shows that the second listing was not started: its release was not asked for.
    EXPECT_EQ(discogs.requests().size(), 1U);
}

TEST_F(SavedSellerVerificationTest, TheStartNeedsAToken) {
    // A token of blanks counts as no token. The refusal comes back from the call itself, before
    // any run is registered.
    secrets->put("discogs-grooveseek", "discogs-token:u1", " ");
    auto refused = verify_saved_seller_releases(app, fakes::open_search_filters(), "u1", {candidate(1)}, *registry);
    EXPECT_EQ(refused, std::unexpected(std::string(
                           "No hay token local de Discogs. Ve a Settings y guarda un personal access token.")));
    EXPECT_TRUE(registry_empty());

    // A usable token is put back so that the next refusal can only come from the registry.
    secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
    // A registry of its own, so that marking it damaged leaves the fixture's intact.
    search::SearchRegistry damaged;
    damaged.cancel_flags.mark_damaged();
    EXPECT_EQ(verify_saved_seller_releases(app, fakes::open_search_filters(), "u1", {candidate(1)}, damaged),
              std::unexpected(std::string("No se pudo preparar la verificacion")));
    // Waits first, so that a run started in spite of a refusal would have had time to send events
    // and fail the check.
    runtime->wait_idle();
    EXPECT_TRUE(sink->events().empty());
}

TEST(SavedSellerCandidateReading, FormsAndFaults) {
    const SavedSellerCandidate full{.release_id = 7,
                                    .listing_id = 70,
                                    .price = 12.0,
                                    .condition = "VG",
                                    .thumb = "t.jpg",
                                    .uri = "u"};
    // The least a candidate needs is its two ids; the other four fields stay unset.
    const SavedSellerCandidate bare{.release_id = 7, .listing_id = 70};
    struct Case {
        const char* json;
        std::expected<SavedSellerCandidate, std::string> expected;
    };
    // Wraps an expected message so that it compares with a failed result.
    const auto fault = [](const char* text) { return std::unexpected(std::string(text)); };
    // A candidate may be an object or an array. The object takes its keys in any order, ignores
    // unknown ones and may omit or null the optional ones; the array goes by position and needs
    // all six elements. Ids must be written as integers, so 1e3 is refused although it is whole,
    // while the price accepts 12 for 12.0. 18446744073709551615 is an integer but exceeds the
    // signed 64-bit maximum of 9223372036854775807, hence "invalid value" and not "invalid type".
    const Case cases[] = {
        {R"({"release_id":7,"listing_id":70,"price":12,"condition":"VG","thumb":"t.jpg","uri":"u","extra":1})", full},
        {R"([7,70,12.0,"VG","t.jpg","u"])", full},
        {R"({"listing_id":70,"release_id":7})", bare},
        {R"({"release_id":7,"listing_id":70,"price":null,"condition":null,"thumb":null,"uri":null})", bare},
        {R"([7,70,null,null,null,null])", bare},
        {R"({"release_id":1.5,"listing_id":70})", fault("invalid type: floating point `1.5`, expected i64")},
        {R"({"release_id":7})", fault("missing field `listing_id`")},
        {R"({"release_id":1e3,"listing_id":70})", fault("invalid type: floating point `1000.0`, expected i64")},
        {R"({"release_id":18446744073709551615,"listing_id":70})",
         fault("invalid value: integer `18446744073709551615`, expected i64")},
        {R"({"release_id":7,"listing_id":70,"price":"12"})",
         fault("invalid type: string \"12\", expected f64")},
        {R"([7,70,null,null,null])", fault("invalid length 5, expected struct SavedSellerCandidate with 6 elements")},
        {R"("7")", fault("invalid type: string \"7\", expected struct SavedSellerCandidate")},
    };
    for (const auto& c : cases) {
        auto value = base::parse(c.json);
        // Each text must parse as JSON, so that the faults compared below come from reading the
        // candidate and not from the parser.
        ASSERT_TRUE(value.has_value()) << c.json;
        EXPECT_EQ(SavedSellerCandidate::deserialize(*value), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace gs::sellers
