// The remote hybrid search called as the pages call it: through the command
// bridge, against the loopback Discogs and catalog-server fakes.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "bridge/page_runs.hpp"
#include "catalog/remote_hybrid_test_app.hpp"
#include "support/command_answer.hpp"

namespace {

using gs::base::Json;
using gs::fakes::CandidatePage;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::rejected;
using gs::testing::resolved;
using namespace std::chrono_literals;

// Calls commands by name with a JSON payload and hands back their answers in a form the tests can
// compare. The inherited fixture supplies the app, the runtime, the two fake servers and the
// recorded events. The tests mostly act from inside a fake server's handler, which fixes the
// moment of a cancel, reload or sign-out to one particular release fetch, then let the runtime go
// idle and check events, requests and saved searches.
class RemoteHybridCommands : public gs::testing::RemoteHybridTest {
protected:
    // Blocks the calling thread until the answer arrives, also when called from a fake's handler.
    // An empty result means that no answer came. The capture is local, so each call sees just its
    // own answer.
    std::optional<CommandAnswer> call(const std::string& name, const Json& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app, {name, payload}, capture.responder()));
        return capture.wait();  // listing and loading answer from the runtime
    }

    // The address carries surrounding blanks and a trailing slash on purpose: a run that reaches
    // the fake catalog shows that the command tidies the address first.
    Json start_args(const std::string& token = "acc-1") const {
        return Json{{"userId", "u1"},
                    {"filters", gs::fakes::open_search_filters().serialize_value()},
                    {"catalogApiUrl", " " + catalog.address() + "/ "},
                    {"authToken", token},
                    {"resumeSearchId", nullptr}};
    }

    // The answer text is a JSON string, quotes included, so it is parsed rather than used as it
    // is. On failure the test is marked failed and goes on with an empty id.
    std::string run_id_of(const std::optional<CommandAnswer>& answer) {
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        return answer && answer->ok ? Json::parse(answer->text).get<std::string>() : "";
    }
};

TEST_F(RemoteHybridCommands, RunsEndToEndAndResumesWhereItStopped) {
    catalog.serve_candidates(candidates(1, 6), 3);
    serve_releases(1, 6);
    // The first run is cancelled while candidate 5 (page 500, second) is fetched.
    std::mutex id_mutex;
    // Written by the test thread and read by the handler, which runs while the search is under
    // way; id_mutex guards it.
    std::string first;
    const Json release_5 = gs::fakes::DiscogsFake::release(5);
    discogs.route("/releases/5", [&](const gs::fakes::FakeRequest&) {
        std::lock_guard lock(id_mutex);
        // The cancel is answered while the run is still waiting for release 5, and the release is
        // then served normally. That is why the run below still counts 5 as found.
        EXPECT_EQ(call("cancel_discogs_search", Json{{"searchId", first}}), resolved("null"));
        return gs::fakes::FakeAnswer::json(release_5);
    });
    {
        // Holding the lock across the start makes the handler wait until the id is stored, however
        // early the fetch comes. The block must close before wait_idle(), or the handler and the
        // test would wait for each other.
        std::lock_guard lock(id_mutex);
        first = run_id_of(call("start_remote_hybrid_search", start_args()));
    }
    runtime->wait_idle();
    ASSERT_TRUE(first.starts_with("remote-hybrid-search-")) << first;
    EXPECT_EQ(events(first, "done").at(0).payload, (Json{{"found", 5}, {"processed", 5}, {"reason", "cancelled"}}));

    auto listed = call("list_saved_searches", Json{{"userId", "u1"}, {"source", "discogs"}});
    ASSERT_TRUE(listed && listed->ok);
    const Json summaries = Json::parse(listed->text);
    ASSERT_EQ(summaries.size(), 1U);
    // An explicit cancel leaves the saved search "aborted", unlike a page that goes away, which
    // leaves it "running".
    EXPECT_EQ(summaries[0]["status"], "aborted");
    const std::string saved_id = summaries[0]["id"];

    Json resume = start_args();
    // Resuming takes the id of the saved search, not the id of the run that was cancelled.
    resume["resumeSearchId"] = saved_id;
    const std::string second = run_id_of(call("start_remote_hybrid_search", resume));
    runtime->wait_idle();
    // The totals cover both runs: 5 releases kept from the first and 1 new one make 6, although
    // the second run fetched a single release.
    EXPECT_EQ(events(second, "done").at(0).payload,
              (Json{{"found", 6}, {"processed", 6}, {"reason", "remote_hybrid_complete"}}));
    // Numbering continues from the saved items, so the first item of the resumed run is 6, not 1.
    EXPECT_EQ(events(second, "item").at(0).payload["idx"], 6);
    // The list spans both runs; a second request for any of the first five would show up here.
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    auto loaded = call("load_saved_search", Json{{"searchId", saved_id}, {"userId", "u1"}});
    ASSERT_TRUE(loaded && loaded->ok);
    const Json detail = Json::parse(loaded->text);
    // Looked up under the id saved by the first run: the resume completed that record instead of
    // starting another.
    EXPECT_EQ(detail["status"], "completed");
    EXPECT_EQ(detail["items"].size(), 6U);
    EXPECT_TRUE(registry_empty());
}

// A reload while release 3 is fetched: the page that goes away takes its run
// along, and the new page's resume, started at once, waits for that run's end
// and goes on from where it stopped; each release is fetched once.
TEST_F(RemoteHybridCommands, AReloadMidRunEndsItsRunAndTheResumeIsTheOnlyOneGoingOn) {
    catalog.serve_candidates(candidates(1, 6), 3);
    serve_releases(1, 6);
    // The plugin is used directly, and calling on_page_gone() plays the part of the reload.
    gs::bridge::PageRunsPlugin page_runs;
    std::mutex id_mutex;
    std::string first;
    std::string second;
    std::string saved_id;
    const Json release_3 = gs::fakes::DiscogsFake::release(3);
    discogs.route("/releases/3", [&](const gs::fakes::FakeRequest&) {
        std::lock_guard lock(id_mutex);
        // Comes before the lookup, so the lookup also shows that losing the page leaves the saved
        // search marked as running.
        page_runs.on_page_gone(app, "main");
        // The new page finds its search still running and resumes it.
        auto running = call("find_running_saved_search", Json{{"userId", "u1"}, {"source", "discogs"}});
        EXPECT_TRUE(running && running->ok);
        saved_id = running && running->ok ? Json::parse(running->text).get<std::string>() : "";
        Json resume = start_args();
        resume["resumeSearchId"] = saved_id;
        // The start has to answer with a run id at once, although the first run may not have ended
        // yet; its events are held to come later by the order check at the end of the test.
        second = run_id_of(call("start_remote_hybrid_search", resume));
        return gs::fakes::FakeAnswer::json(release_3);
    });
    {
        std::lock_guard lock(id_mutex);
        first = run_id_of(call("start_remote_hybrid_search", start_args()));
    }
    // Can return while the handler is still busy, because the cancel may end the first run without
    // the answer for release 3.
    runtime->wait_idle();
    // The handler starts the resume: wait for it, then for both runs.
    { std::lock_guard lock(id_mutex); }
    runtime->wait_idle();
    ASSERT_FALSE(second.empty());
    const Json first_end = events(first, "done").at(0).payload;
    EXPECT_EQ(first_end["reason"], "cancelled");
    // The cancel stops the transfer of release 3 unless its answer came first;
    // then the resume fetches it again.
    const int kept = first_end["found"].get<int>();
    // Two outcomes are valid: 2 when the transfer was stopped before release 3 arrived, 3 when its
    // answer won the race.
    ASSERT_TRUE(kept == 2 || kept == 3) << first_end;
    EXPECT_EQ(events(second, "done").at(0).payload,
              (Json{{"found", 6}, {"processed", 6}, {"reason", "remote_hybrid_complete"}}));
    EXPECT_EQ(events(second, "item").at(0).payload["idx"], 4);
    std::vector<std::int64_t> fetched{1, 2, 3, 4, 5, 6};
    if (kept == 2) {
        // With 2 kept, release 3 is requested by both runs, so the expected list becomes 1, 2, 3,
        // 3, 4, 5, 6.
        fetched.insert(fetched.begin() + 3, 3);
    }
    EXPECT_EQ(discogs_release_requests(), fetched);
    // Nothing of the second run came before the first one's end.
    const auto all = sink->events();
    // The size serves as "not found". If the first run had no "done" event, first_done would stay
    // at the size and the comparison below would fail.
    std::size_t first_done = all.size();
    std::size_t second_start = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].search_id == first && all[i].kind == "done") {
            first_done = i;
        }
        // The extra condition keeps the earliest event of the second run; without it the index
        // would move on to its last one.
        if (all[i].search_id == second && second_start == all.size()) {
            second_start = i;
        }
    }
    EXPECT_LT(first_done, second_start);

    auto loaded = call("load_saved_search", Json{{"searchId", saved_id}, {"userId", "u1"}});
    ASSERT_TRUE(loaded && loaded->ok);
    const Json detail = Json::parse(loaded->text);
    EXPECT_EQ(detail["status"], "completed");
    EXPECT_EQ(detail["items"].size(), 6U);
    // One saved search after two runs: the resume went on with the existing record.
    EXPECT_EQ(cache->list_recent("u1", "discogs")->size(), 1U);
    EXPECT_TRUE(registry_empty());
}

// A reload that nobody follows with a resume still ends the run; its saved
// search stays running for the next page, as after quitting.
TEST_F(RemoteHybridCommands, AReloadWithoutAResumeLeavesTheSearchResumable) {
    catalog.serve_candidates(candidates(1, 6), 3);
    serve_releases(1, 6);
    gs::bridge::PageRunsPlugin page_runs;
    const Json release_2 = gs::fakes::DiscogsFake::release(2);
    discogs.route("/releases/2", [&](const gs::fakes::FakeRequest&) {
        page_runs.on_page_gone(app, "other-window");  // another window's page: not this run's
        page_runs.on_page_gone(app, "main");
        return gs::fakes::FakeAnswer::json(release_2);
    });
    // No lock is needed around this id, because the handler does not read it.
    const std::string first = run_id_of(call("start_remote_hybrid_search", start_args()));
    runtime->wait_idle();
    EXPECT_EQ(events(first, "done").at(0).payload["reason"], "cancelled");
    // Release 2 is the last one requested, so the run went no further after its page was gone.
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{1, 2}));
    const auto summaries = cache->list_recent("u1", "discogs");
    ASSERT_EQ(summaries->size(), 1U);
    EXPECT_EQ((*summaries)[0].status, "running");
    // This is the lookup a new page relies on, so the record must be found by user and source as
    // well as carry the status.
    EXPECT_EQ(cache->find_running("u1", "discogs").value(), (*summaries)[0].id);
    EXPECT_TRUE(registry_empty());
}

// Signing out ends the user's runs before it answers; another user's run goes on.
TEST_F(RemoteHybridCommands, SigningOutEndsTheUsersRunsFirst) {
    catalog.serve_candidates(candidates(1, 6), 3);
    serve_releases(1, 6);
    // Declared outside the handler because its answer may come after the handler has returned; the
    // capture has to live until then.
    AnswerCapture sign_out;
    std::string first;
    std::mutex id_mutex;
    const Json release_2 = gs::fakes::DiscogsFake::release(2);
    discogs.route("/releases/2", [&](const gs::fakes::FakeRequest&) {
        std::lock_guard lock(id_mutex);
        // Answered from the runtime once the run has ended.
        AnswerCapture capture;
        EXPECT_TRUE(
            gs::bridge::command_bridge(app, {"cancel_user_searches", Json{{"userId", "u2"}}}, capture.responder()));
        EXPECT_EQ(capture.wait(), resolved("null"));  // u2 has no runs
        // Signing out u2 has been answered by now, and the run of u1 must still be going.
        EXPECT_TRUE(events(first, "done").empty());
        // Checks just that the bridge takes the command. Its answer is awaited by the test thread,
        // as it depends on the run whose fetch this handler is serving.
        EXPECT_TRUE(
            gs::bridge::command_bridge(app, {"cancel_user_searches", Json{{"userId", "u1"}}}, sign_out.responder()));
        return gs::fakes::FakeAnswer::json(release_2);
    });
    {
        std::lock_guard lock(id_mutex);
        first = run_id_of(call("start_remote_hybrid_search", start_args()));
    }
    EXPECT_EQ(sign_out.wait(), resolved("null"));
    // Must be checked before wait_idle(): afterwards the run would be over in any case, and the
    // order of "done" and the answer would no longer be tested.
    EXPECT_EQ(events(first, "done").size(), 1U);  // the run was over before the answer
    runtime->wait_idle();
    EXPECT_EQ(events(first, "done").at(0).payload["reason"], "cancelled");
    EXPECT_EQ(discogs_release_requests(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(registry_empty());
}

TEST_F(RemoteHybridCommands, SurvivesAnExpiredSignInWithATokenPushedByThePage) {
    // The run starts with the token "old", which is not in this list, so it cannot finish until
    // the page pushes the new one.
    catalog.accept_tokens({"renewed"});
    catalog.serve_candidates(candidates(1, 1));
    serve_releases(1, 1);
    std::mutex id_mutex;
    std::string run_id;
    on_sleep([&](std::chrono::nanoseconds wait) {
        // The token is pushed during the 4-second wait and at no other sleep, which fixes the
        // point in the retries where it becomes available.
        if (wait == 4s) {
            // The test thread holds this lock while it starts the run, so the id is set before the
            // push uses it.
            std::lock_guard lock(id_mutex);
            EXPECT_EQ(call("update_discogs_search_auth_token", Json{{"searchId", run_id}, {"authToken", "renewed"}}),
                      resolved("null"));
        }
    });
    {
        std::lock_guard lock(id_mutex);
        run_id = run_id_of(call("start_remote_hybrid_search", start_args("old")));
    }
    runtime->wait_idle();
    const auto requests = catalog.candidate_requests();
    // Three requests are expected in total, and the third is the one that carries the pushed
    // token.
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[2].authorization, "Bearer renewed");
    EXPECT_EQ(events(run_id, "done").at(0).payload["reason"], "remote_hybrid_complete");
    // Once the run has ended, the same command is rejected, so the page learns that there is
    // nothing left to update.
    EXPECT_EQ(call("update_discogs_search_auth_token", Json{{"searchId", run_id}, {"authToken", "x"}}),
              rejected("La busqueda ya no esta activa"));
}

TEST_F(RemoteHybridCommands, ArgumentsAreDecodedInDeclaredOrder) {
    Json args = start_args();
    // Two faults in one payload: the address is missing and the token has the wrong type. Only the
    // address is reported, which shows that it is decoded before the token.
    args.erase("catalogApiUrl");
    args["authToken"] = 5;
    EXPECT_EQ(call("start_remote_hybrid_search", args),
              rejected("invalid args `catalogApiUrl` for command `start_remote_hybrid_search`: command "
                       "start_remote_hybrid_search missing required key catalogApiUrl"));

    args = start_args();
    // null is accepted for this key in the other tests, but a number is not taken for an id.
    args["resumeSearchId"] = 12;
    EXPECT_EQ(call("start_remote_hybrid_search", args),
              rejected("invalid args `resumeSearchId` for command `start_remote_hybrid_search`: invalid type: "
                       "integer `12`, expected a string"));

    args = start_args();
    // Leaving the key out is accepted like null: the error that comes back is about the address,
    // not about a missing key.
    args.erase("resumeSearchId");
    // The expected message shows the address without its final slash, so it is tidied before it is
    // checked and quoted.
    args["catalogApiUrl"] = "ftp://127.0.0.1/";
    EXPECT_EQ(call("start_remote_hybrid_search", args),
              rejected("La direccion del catalogo remoto no es valida (solo se admiten direcciones http o https): "
                       "ftp://127.0.0.1"));
    // None of the three rejected starts left a saved search behind.
    EXPECT_TRUE(cache->list_recent("u1", "discogs")->empty());
}

}  // namespace
