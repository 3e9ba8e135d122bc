// The remote hybrid search from its start command to its one "done", against
// the loopback Discogs and catalog-server fakes, with the saved search it
// keeps in the local cache.
#include "catalog/remote_hybrid_search.hpp"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/remote_hybrid_test_app.hpp"
#include "support/print_expected.hpp"

namespace gs::catalog {
namespace {

using base::Json;
using fakes::CandidatePage;
using fakes::CatalogServerFake;
using fakes::FakeAnswer;
using fakes::FakeRequest;
using search::SearchFilters;
using testing::RemoteHybridTest;
using namespace std::chrono_literals;

// Expected text of the final error once the third refused token ends a run. The test compares the
// whole payload, so this text has to match the search's message character for character.
constexpr const char* kExpired = "Tu sesion expiro. Cierra sesion y vuelve a entrar para seguir buscando.";

// Starts from a fresh copy of the open filters on each call, so a change made for one test does
// not reach another. The parameter is a plain function pointer, so a lambda passed here cannot
// capture anything.
SearchFilters filters_with(void (*change)(SearchFilters&)) {
    SearchFilters filters = fakes::open_search_filters();
    change(filters);
    return filters;
}

// Reduces the events to their kinds in arrival order, so that one comparison checks a run's
// sequence and catches an extra, lost or swapped event.
std::vector<std::string> kinds(const std::vector<testing::RunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        out.push_back(event.kind);
    }
    return out;
}

// ---- label and resume position ----

TEST(RemoteHybridLabel, GenresStylesAndYears) {
    // The label has three parts joined by " / ". Values within a part are joined by ", ", and an
    // empty list gives a "Sin ..." placeholder instead of an empty part.
    SearchFilters filters = fakes::open_search_filters();
    filters.genres = {"Electronic", "Rock"};
    filters.year_start = 1990;
    filters.year_end = 1995;
    EXPECT_EQ(remote_hybrid_label(filters), "Electronic, Rock / Sin estilo / 1990-1995");
    // The years still hold 1990 and 1995 here, so the second label shows that sin_anyo wins over a
    // range that is set.
    filters.sin_anyo = true;
    filters.genres = {};
    filters.styles = {"Techno", "Dub"};
    EXPECT_EQ(remote_hybrid_label(filters), "Sin genero / Techno, Dub / Sin ano");
}

TEST(ReadResumePosition, OnlySigned64BitIntegersCount) {
    // The baseline: four plain integers are taken over as they are, in the order offset, in_page,
    // found, processed.
    EXPECT_EQ(read_resume_position(Json{{"offset", 1000}, {"in_page", 37}, {"found", 5}, {"processed", 37}}),
              (RemoteHybridPosition{1000, 37, 5, 37}));
    // Each field is judged alone and falls back to its default: text is not parsed as a number,
    // 3.0 is refused although it is whole, and null reads the same as the missing "processed".
    EXPECT_EQ(read_resume_position(Json{{"offset", "1000"}, {"in_page", 3.0}, {"found", nullptr}}),
              (RemoteHybridPosition{}));
    // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum, so it reads as 0 and does
    // not wrap to -1. The -2 fits the type and is kept, so reading checks the type and not whether
    // the position makes sense.
    EXPECT_EQ(read_resume_position(Json{{"offset", 18446744073709551615ULL}, {"processed", -2}}),
              (RemoteHybridPosition{0, 0, 0, -2}));
    // A stored state that is not an object gives the default position and no error.
    EXPECT_EQ(read_resume_position(Json::array()), (RemoteHybridPosition{}));
}

// ---- a whole run ----

TEST_F(RemoteHybridTest, NewSearchRunsEveryPageAndStoresEachCardBeforeItsEvent) {
    // Page 0: 101..103 (102 dropped by year), has_more; page 500: 104..105 (104 unknown to Discogs).
    catalog.serve_candidates(candidates(101, 5), 3);
    // Release 102 gets a year outside the filter range and 104 is not served at all. That leaves
    // cards for 101, 103 and 105, so the run should end with 3 found out of 5 processed.
    serve_releases(101, 5, {102}, {104});

    const std::string run_id = run_to_end(fakes::open_search_filters());
    ASSERT_TRUE(run_id.starts_with("remote-hybrid-search-")) << run_id;

    const auto all = events(run_id);
    // Traced: the start status, then lot 1; 101 gives item and status, 102 a status alone, 103
    // item and status; then lot 2, where 104 gives a status alone and 105 item and status; then
    // "done". A card comes before the status that counts it, and the opening status is not
    // repeated for the second page.
    EXPECT_EQ(kinds(all), (std::vector<std::string>{"status", "status", "item", "status", "status", "item", "status",
                                                    "status", "status", "item", "status", "done"}));
    // Sent before the catalog has answered, hence page 0. Its total_pages of 1 differs from the 0
    // that the status after the first lot carries.
    EXPECT_EQ(all[0].payload, (Json{{"message", "Consultando candidatos en el catalogo remoto..."},
                                    {"page", 0},
                                    {"total_pages", 1},
                                    {"found", 0},
                                    {"processed", 0}}));
    // The number before "de" adds up what this run has received: 3 after the first lot, then 3 + 2
    // = 5 after the second.
    EXPECT_EQ(all[1].payload["message"],
              "Catalogo remoto \u00b7 lote 1 recibido (3 de 5 candidatos); ahora se refrescan detalles con tu token "
              "personal.");
    EXPECT_EQ(all[1].payload["page"], 1);
    EXPECT_EQ(all[1].payload["total_pages"], 0);
    // This is the status for 102: it counts as processed although it gave no card, so the line
    // reads 2 processed and 1 found.
    EXPECT_EQ(all[4].payload["message"], "Hibrido remoto \u00b7 procesados 2 de 5 \u00b7 encontrados 1");
    EXPECT_EQ(all[7].payload["message"],
              "Catalogo remoto \u00b7 lote 2 recibido (5 de 5 candidatos); ahora se refrescan detalles con tu token "
              "personal.");
    EXPECT_EQ(all[7].payload["page"], 2);
    // Compared by its start alone, because the rest is the reason given for the failed lookup,
    // which this test leaves open.
    EXPECT_TRUE(
        all[8].payload["message"].get<std::string>().starts_with("Hibrido remoto \u00b7 Discogs no devolvio 104: "))
        << all[8].payload;
    EXPECT_EQ(all.back().payload, (Json{{"found", 3}, {"processed", 5}, {"reason", "remote_hybrid_complete"}}));

    const auto items = events(run_id, "item");
    ASSERT_EQ(items.size(), 3U);
    // idx counts cards from 1 and skips candidates without one: 101, 103 and 105 get 1, 2 and 3.
    // stored_before was worked out by the sink at the moment the event arrived, so it proves the
    // order of store and emit and not just the end state.
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].payload["idx"], i + 1);
        EXPECT_TRUE(items[i].stored_before) << "item " << i;
    }
    EXPECT_EQ(items[0].payload["card"]["title"], "Title 101");
    EXPECT_EQ(items[0].payload["card"]["thumb"].is_string(), true);

    const auto detail = saved();
    EXPECT_EQ(detail.status, "completed");
    EXPECT_EQ(detail.label, "Sin genero / Sin estilo / 1990-1999");
    EXPECT_EQ(detail.result_count, 3);
    // No page follows the last one, so offset stays at 500, while in_page goes back to 0 although
    // two candidates of that page were handled. found and processed cover the whole run, and the
    // filters are kept alongside so that a resume can use them.
    EXPECT_EQ(detail.resume_state, (Json{{"offset", 500},
                                         {"in_page", 0},
                                         {"found", 3},
                                         {"processed", 5},
                                         {"filters", fakes::open_search_filters().serialize_value()}}));
    ASSERT_EQ(detail.items.size(), 3U);
    // The stored card has to equal the emitted one as a whole, so that a reopened search shows
    // what the live one showed.
    EXPECT_EQ(detail.items[2], items[2].payload["card"]);

    const auto requests = catalog.candidate_requests();
    // The second offset is the first plus the limit of 500, not plus the 3 candidates received, so
    // a short page does not shift the paging.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].offset, 0);
    EXPECT_EQ(requests[1].offset, 500);
    for (const auto& request : requests) {
        EXPECT_EQ(request.authorization, "Bearer acc-1");
        EXPECT_EQ(request.limit, 500);
        EXPECT_EQ(request.body, fakes::open_search_filters().serialize());
        EXPECT_EQ(request.user_agent, "GrooveseekDesktop/0.1");
    }
    // 102 is asked for too, because its year is judged on the Discogs release. 104 appears once:
    // its failed lookup is not repeated.
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{101, 102, 103, 104, 105}));
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, EmptyFirstPageEndsAtOnce) {
    // has_more is true on purpose. An empty page ends the run whatever it says; a run that trusted
    // the flag would go on asking. No lot status is sent either, so the opening status is followed
    // directly by "done".
    catalog.serve_pages({{0, CandidatePage{.items = Json::array(), .total = 0, .has_more = true}}});
    const std::string run_id = run_to_end(fakes::open_search_filters());
    const auto all = events(run_id);
    EXPECT_EQ(kinds(all), (std::vector<std::string>{"status", "done"}));
    EXPECT_EQ(all.back().payload, (Json{{"found", 0}, {"processed", 0}, {"reason", "remote_hybrid_complete"}}));
    EXPECT_EQ(saved().status, "completed");
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, DiscogsFailingForEveryCandidateIsNeverFatal) {
    // No release is served, so each of the four lookups fails, and each still has to move the run
    // on by one.
    catalog.serve_candidates(candidates(1, 4));
    const std::string run_id = run_to_end(fakes::open_search_filters());
    EXPECT_TRUE(events(run_id, "item").empty());
    const auto status = events(run_id, "status");
    ASSERT_EQ(status.size(), 6U);
    // Entries 0 and 1 are the opening and lot statuses, so candidate statuses begin at index 2,
    // where processed is 2 - 1 = 1. The last, at index 5, reads 4.
    for (std::size_t i = 2; i < status.size(); ++i) {
        EXPECT_EQ(status[i].payload["processed"], i - 1);
    }
    EXPECT_EQ(events(run_id, "done").at(0).payload["processed"], 4);
    EXPECT_EQ(saved().resume_state["processed"], 4);
}

TEST_F(RemoteHybridTest, ResultCapEndsRightAfterTheFirstCard) {
    catalog.serve_candidates(candidates(1, 5));
    serve_releases(1, 5);
    // Five candidates would pass, but the cap of 1 is reached with the first card. The run then
    // ends without asking Discogs for the second release.
    const std::string run_id = run_to_end(filters_with([](SearchFilters& f) { f.tope_resultados = 1; }));
    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload, (Json{{"found", 1}, {"processed", 1}, {"reason", "tope_resultados"}}));
    const auto detail = saved();
    // Reaching the cap counts as a normal end, so the saved search is "completed" and not
    // "aborted". in_page stays at 1, the next unhandled candidate, unlike the 0 left after a page
    // that was worked through.
    EXPECT_EQ(detail.status, "completed");
    EXPECT_EQ(detail.resume_state["in_page"], 1);
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{1}));
}

// ---- resume ----

// A saved search stopped at offset 1000, candidate 37, with 5 cards found.
std::string saved_at_offset_1000(search_cache::SearchCacheDb& cache, const Json& filters) {
    // The filters come in as raw Json so that a test can store a set that does not read. The
    // checks are EXPECT because a gtest ASSERT needs a function that returns void, and this one
    // returns the id.
    auto id = cache.open_or_create_search("u1", "discogs", "earlier");
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(cache
                    .update_progress(
                        *id,
                        Json{{"offset", 1000}, {"in_page", 37}, {"found", 5}, {"processed", 37}, {"filters", filters}},
                        "aborted")
                    .has_value());
    return *id;
}

TEST_F(RemoteHybridTest, ResumeFromOffset1000SkipsTheHandledCandidates) {
    const std::string saved_id = saved_at_offset_1000(*cache, fakes::open_search_filters().serialize_value());
    // The page at offset 1000 holds ids 1 to 40. With in_page at 37 the first 37 are skipped,
    // which leaves 38, 39 and 40.
    catalog.serve_pages({{1000, CandidatePage{.items = Json(candidates(1, 40)), .total = 1040, .has_more = false}}});
    serve_releases(1, 40);

    const std::string run_id = run_to_end(fakes::open_search_filters(), saved_id);
    const auto requests = catalog.candidate_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].offset, 1000);
    const auto status = events(run_id, "status");
    // The opening status already carries the stored counts, so progress goes on from 5 and 37 and
    // does not drop to zero on a resume.
    EXPECT_EQ(status[0].payload["found"], 5);
    EXPECT_EQ(status[0].payload["processed"], 37);
    // The page number follows from the offset and not from the pages this run has read: 1000 / 500
    // + 1 = 3.
    EXPECT_EQ(status[1].payload["page"], 3);
    // The received count starts afresh with the run: it says 40, the size of this one page, and
    // does not add the 1000 candidates before it.
    EXPECT_EQ(status[1].payload["message"],
              "Catalogo remoto \u00b7 lote 3 recibido (40 de 1040 candidatos); ahora se refrescan detalles con tu "
              "token personal.");
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{38, 39, 40}));
    const auto items = events(run_id, "item");
    ASSERT_EQ(items.size(), 3U);
    // Numbering continues after the 5 cards already found, so the first new card is 6. The end
    // totals add up the same way: 5 + 3 = 8 found and 37 + 3 = 40 processed.
    EXPECT_EQ(items[0].payload["idx"], 6);
    EXPECT_EQ(events(run_id, "done").at(0).payload,
              (Json{{"found", 8}, {"processed", 40}, {"reason", "remote_hybrid_complete"}}));
    const auto detail = saved();
    // The resume writes into the saved search it was given. saved() also checks that there is just
    // one, so a second record would show up here.
    EXPECT_EQ(detail.id, saved_id);
    EXPECT_EQ(detail.status, "completed");
}

TEST_F(RemoteHybridTest, ResumeRunsWithTheStoredFiltersWhenTheyRead) {
    // The stored set has a genre and the command's set does not, so the request body tells which
    // of the two the run used.
    SearchFilters stored = filters_with([](SearchFilters& f) { f.genres = {"Electronic"}; });
    const std::string saved_id = saved_at_offset_1000(*cache, stored.serialize_value());
    // An empty page is enough: it ends the run after the one request whose body matters here.
    catalog.serve_pages({{1000, CandidatePage{.items = Json::array()}}});
    run_to_end(fakes::open_search_filters(), saved_id);
    ASSERT_EQ(catalog.candidate_requests().size(), 1U);
    EXPECT_EQ(catalog.candidate_requests()[0].body, stored.serialize());
}

TEST_F(RemoteHybridTest, ResumeFallsBackToTheCommandFiltersWhenTheStoredOnesDoNotRead) {
    Json broken = fakes::open_search_filters().serialize_value();
    // One missing key makes the whole stored set unreadable. The command's filters then replace it
    // entirely; the two sets are not merged.
    broken.erase("year_start");
    const std::string saved_id = saved_at_offset_1000(*cache, broken);
    catalog.serve_pages({{1000, CandidatePage{.items = Json::array()}}});
    const SearchFilters command = filters_with([](SearchFilters& f) { f.styles = {"Dub"}; });
    run_to_end(command, saved_id);
    ASSERT_EQ(catalog.candidate_requests().size(), 1U);
    EXPECT_EQ(catalog.candidate_requests()[0].body, command.serialize());
    // The record is rewritten with the filters that were really used, so a later resume finds a
    // set that reads.
    EXPECT_EQ(saved().resume_state["filters"], command.serialize_value());
}

TEST_F(RemoteHybridTest, ResumeStateOffsetAsTextStartsAtZero) {
    auto id = cache->open_or_create_search("u1", "discogs", "earlier");
    ASSERT_TRUE(id.has_value());
    // The offset is text and so reads as 0. The state has no filters either, so the run takes
    // those of the command.
    ASSERT_TRUE(cache->update_progress(*id, Json{{"offset", "1000"}, {"in_page", 2}}, "aborted").has_value());
    catalog.serve_pages({{0, CandidatePage{.items = Json::array()}}});
    run_to_end(fakes::open_search_filters(), *id);
    ASSERT_EQ(catalog.candidate_requests().size(), 1U);
    EXPECT_EQ(catalog.candidate_requests()[0].offset, 0);
}

TEST_F(RemoteHybridTest, AResumeThatFailsBeforeItsFirstRecordKeepsTheStoredFiltersWithThePosition) {
    SearchFilters stored = filters_with([](SearchFilters& f) { f.genres = {"Jazz"}; });
    const std::string saved_id = saved_at_offset_1000(*cache, stored.serialize_value());
    // The 503 arrives before any candidate is handled, so the run ends without having recorded a
    // position of its own. Its body, "down", comes back at the end of the error message.
    catalog.queue_answers({FakeAnswer::text(503, "down")});
    const SearchFilters command = filters_with([](SearchFilters& f) { f.genres = {"Rock"}; });
    const std::string run_id = run_to_end(command, saved_id);

    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload,
              (Json{{"reason", "error"}, {"message", "El catalogo remoto devolvio un error HTTP 503: down"}}));
    const auto detail = saved();
    EXPECT_EQ(detail.status, "failed");
    // Position and filters belong together: offset 1000 counts within the "Jazz" results. Saving
    // the command's "Rock" with it would make the next resume start at a meaningless place, so the
    // stored pair has to survive the failure unchanged.
    EXPECT_EQ(detail.resume_state, (Json{{"offset", 1000},
                                         {"in_page", 37},
                                         {"found", 5},
                                         {"processed", 37},
                                         {"filters", stored.serialize_value()}}));
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, ResumeOfAnUnknownSavedSearchFailsTheCommand) {
    // Calls start() and not run_to_end(), which reports a failed start as a test failure. The id
    // is well formed but belongs to no saved search.
    auto run_id = start(fakes::open_search_filters(), "0b6f3a56-0000-4000-8000-000000000000");
    ASSERT_FALSE(run_id.has_value());
    EXPECT_EQ(run_id.error(), "Busqueda guardada no encontrada: Query returned no rows");
    // A command that fails must leave no cancel flag, token or run entry behind, since no task
    // exists that would remove them.
    EXPECT_TRUE(registry_empty());
}

// ---- cancellation ----

TEST_F(RemoteHybridTest, CancelDuringCandidate12StopsBefore13) {
    // Ids start at 0 here, so an id equals the candidate's place in the page: release 12 is the
    // thirteenth, with twelve before it.
    catalog.serve_candidates(candidates(0, 20));
    serve_releases(0, 20);
    std::string run_id;
    std::mutex id_mutex;
    const Json release_12 = fakes::DiscogsFake::release(12);
    discogs.route("/releases/12", [&](const FakeRequest&) {
        // The handler runs while the search is under way and may get here before start() has
        // returned. Taking the mutex makes it wait until run_id is set, so the cancel names the
        // right run.
        std::lock_guard lock(id_mutex);
        EXPECT_TRUE(search::cancel_discogs_search(run_id, *registry).has_value());
        // The cancel stops the transfer still waiting for this answer: it comes
        // well after the client's grace for an answer already on its way.
        return FakeAnswer::json(release_12).after(std::chrono::milliseconds(2000));
    });
    {
        // Held across start() and the assignment, then let go before wait_idle(). Keeping it
        // longer would deadlock: the handler would wait for the mutex and the test for the task.
        std::lock_guard lock(id_mutex);
        auto started = start(fakes::open_search_filters());
        ASSERT_TRUE(started.has_value()) << started.error();
        run_id = *started;
    }
    runtime->wait_idle();

    const auto ids = discogs_release_requests();
    // back() on an empty vector is undefined, so the test stops here if nothing was requested.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), 12);
    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    // Candidates 0 to 11 gave 12 cards. Release 12 was asked for but not counted, and in_page
    // stays at 12, so a resume begins with it again.
    EXPECT_EQ(done[0].payload, (Json{{"found", 12}, {"processed", 12}, {"reason", "cancelled"}}));
    const auto detail = saved();
    EXPECT_EQ(detail.status, "aborted");
    EXPECT_EQ(detail.resume_state["in_page"], 12);
    EXPECT_EQ(detail.resume_state["offset"], 0);
    EXPECT_EQ(detail.items.size(), 12U);
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, ACancelDuringARetryWaitKeepsThatCandidateForTheResume) {
    catalog.serve_candidates(candidates(1, 5));
    serve_releases(1, 5);
    // Set after serve_releases(), so that release 3 answers 503 while its neighbours answer
    // normally.
    discogs.answer("/releases/3", FakeAnswer::json({{"message", "busy"}}, 503));
    // The first second of waiting after the 503 brings the cancel.
    on_sleep([this](std::chrono::nanoseconds wait) {
        if (wait == std::chrono::seconds(1)) {
            // The run id is not known here, because run_to_end() returns it after the task has
            // ended. Setting every flag in the registry does the same, as this fixture has one
            // run.
            for (auto& [id, flag] : **registry->cancel_flags.lock()) {
                flag->store(true);
            }
        }
    });
    const std::string run_id = run_to_end(fakes::open_search_filters());

    // Release 3 is asked for once: the cancel ends the wait before a second try. The counts stay
    // at 2, and in_page 2 points at candidate 3, which a resume therefore handles first.
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{1, 2, 3}));
    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload, (Json{{"found", 2}, {"processed", 2}, {"reason", "cancelled"}}));
    const auto detail = saved();
    EXPECT_EQ(detail.status, "aborted");
    EXPECT_EQ(detail.resume_state["in_page"], 2);
    EXPECT_EQ(detail.resume_state["processed"], 2);
    EXPECT_TRUE(registry_empty());
}

// ---- expired sign-in ----

TEST_F(RemoteHybridTest, ThreeExpiredAnswersEndTheRunAfterTwoWaits) {
    // The run holds "acc-1", which is not on this list, so the catalog refuses every request and
    // no renewal ever helps.
    catalog.accept_tokens({"never-given"});
    const std::string run_id = run_to_end(fakes::open_search_filters());

    const auto status = events(run_id, "status");
    // The opening status plus one per renewal wait. The third refusal ends the run and brings no
    // further status.
    ASSERT_EQ(status.size(), 3U);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(status[i].payload, (Json{{"message", "Renovando la sesion sin detener la busqueda..."},
                                           {"page", 1},
                                           {"total_pages", 0},
                                           {"found", 0},
                                           {"processed", 0}}));
    }
    // The wait doubles from 2 to 4 seconds, and none follows the third refusal: three requests,
    // two waits.
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s}));
    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload, (Json{{"reason", "error"}, {"message", kExpired}}));
    EXPECT_EQ(catalog.candidate_requests().size(), 3U);
    EXPECT_EQ(saved().status, "failed");
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, ATokenPushedDuringTheWaitIsUsed) {
    catalog.accept_tokens({"fresh"});
    catalog.serve_candidates(candidates(1, 2));
    serve_releases(1, 2);
    std::string run_id;
    std::mutex id_mutex;
    on_sleep([&](std::chrono::nanoseconds wait) {
        // Reacts to the first wait, the 2 seconds after the refusal of "stale". The mutex keeps
        // the hook from using run_id before the test has set it.
        if (wait == 2s) {
            std::lock_guard lock(id_mutex);
            EXPECT_TRUE(search::update_discogs_search_auth_token(run_id, "fresh", *registry).has_value());
        }
    });
    {
        // As in the cancel test, the lock has to end before wait_idle(), or the hook and the test
        // would wait for each other.
        std::lock_guard lock(id_mutex);
        auto started = start(fakes::open_search_filters(), std::nullopt, "stale");
        ASSERT_TRUE(started.has_value()) << started.error();
        run_id = *started;
    }
    runtime->wait_idle();

    const auto requests = catalog.candidate_requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].authorization, "Bearer stale");
    // The token is read again for each try, so the second request carries the pushed one and the
    // run goes on to a normal end.
    EXPECT_EQ(requests[1].authorization, "Bearer fresh");
    EXPECT_EQ(events(run_id, "done").at(0).payload,
              (Json{{"found", 2}, {"processed", 2}, {"reason", "remote_hybrid_complete"}}));
    EXPECT_EQ(saved().status, "completed");
}

// ---- failures ----

TEST_F(RemoteHybridTest, ADamagedSessionTokenEndsTheRunAtTheNextRead) {
    catalog.accept_tokens({"never-given"});
    // Does its damage while the first request is being answered. That request has already read its
    // token, so the failure appears when the token is read again after the refusal, and no second
    // request goes out.
    catalog.middleware([this](const FakeRequest& request, const fakes::FakeHandler& route) {
        if (auto tokens = registry->session_tokens.lock()) {
            for (auto& [id, token] : **tokens) {
                token->mark_damaged();
            }
        }
        return route(request);
    });
    const std::string run_id = run_to_end(fakes::open_search_filters());
    EXPECT_EQ(catalog.candidate_requests().size(), 1U);
    EXPECT_EQ(events(run_id, "done").at(0).payload,
              (Json{{"reason", "error"}, {"message", "No se pudo leer la sesion renovada de la busqueda"}}));
    EXPECT_EQ(saved().status, "failed");
}

TEST_F(RemoteHybridTest, ACacheFailureDuringTheRunEndsItWithTheCacheText) {
    catalog.serve_candidates(candidates(1, 3));
    serve_releases(1, 3);
    const Json release_2 = fakes::DiscogsFake::release(2);
    // The cache breaks while release 2 is on its way. Card 1 is stored and sent by then; card 2
    // cannot be stored, so no event may go out for it, which leaves exactly one item.
    discogs.route("/releases/2", [&](const FakeRequest&) {
        cache->mark_damaged();
        return FakeAnswer::json(release_2);
    });
    const std::string run_id = run_to_end(fakes::open_search_filters());
    const auto done = events(run_id, "done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload["reason"], "error");
    // The text comes from the cache and is not fixed here; the test asks just that there is one.
    EXPECT_FALSE(done[0].payload["message"].get<std::string>().empty());
    EXPECT_EQ(events(run_id, "item").size(), 1U);
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, AnAddressThatIsNoHttpFailsTheCommandAndCreatesNothing) {
    // Calls the command directly because start() fills in the address of the catalog fake.
    auto run_id = catalog::start_remote_hybrid_search(app, fakes::open_search_filters(), "u1", "file:///etc/passwd",
                                                      "acc-1", std::nullopt, *registry, *cache);
    ASSERT_FALSE(run_id.has_value());
    EXPECT_EQ(run_id.error(),
              "La direccion del catalogo remoto no es valida (solo se admiten direcciones http o https): "
              "file:///etc/passwd");
    // The address is checked before a saved search is created, so a refused command leaves no
    // entry in the list of recent searches.
    EXPECT_TRUE(cache->list_recent("u1", "discogs")->empty());
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridTest, WithoutADiscogsTokenNothingStarts) {
    // The fixture stores a Discogs token for "u1" alone, so "u2" is a user without one.
    auto run_id = catalog::start_remote_hybrid_search(app, fakes::open_search_filters(), "u2", catalog.address(),
                                                      "acc-1", std::nullopt, *registry, *cache);
    ASSERT_FALSE(run_id.has_value());
    EXPECT_EQ(run_id.error(), "No hay token local de Discogs. Ve a Settings y guarda un personal access token.");
    EXPECT_TRUE(cache->list_recent("u2", "discogs")->empty());
}

TEST_F(RemoteHybridTest, DamagedRegistryLocksFailTheCommandWithTheirTexts) {
    registry->cancel_flags.mark_damaged();
    auto first = start(fakes::open_search_filters());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "No se pudo preparar la busqueda hibrida remota");

    // A second registry is needed: the first already fails at its cancel flags, so the session
    // token step would not be reached with it.
    auto fresh = std::make_shared<search::SearchRegistry>();
    fresh->session_tokens.mark_damaged();
    auto second = catalog::start_remote_hybrid_search(app, fakes::open_search_filters(), "u1", catalog.address(),
                                                      "acc-1", std::nullopt, *fresh, *cache);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "No se pudo preparar la sesion de la busqueda hibrida remota");
    // Lets any task that might have been started run out first; without this the check for no
    // requests could pass too early.
    runtime->wait_idle();
    EXPECT_TRUE(catalog.candidate_requests().empty());
    // The cancel flag stays under a run id that no task uses.
    auto flags = fresh->cancel_flags.lock();
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ((*flags)->size(), 1U);
}

}  // namespace
}  // namespace gs::catalog
