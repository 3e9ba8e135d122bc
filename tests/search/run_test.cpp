// The run lifecycle every engine starts and ends through: the cancellable
// sleep, the start (id, registration, spawn) and the end (one "done",
// registry removal, the failure hook), also for a task that throws.
#include "search/run.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/recording_event_sink.hpp"
#include "framework/runtime.hpp"
#include "support/run_events.hpp"

namespace {

using gs::base::Json;
using namespace std::chrono_literals;

// Gives each test a real runtime, a sink that records events, a clock that stands still and a
// sleep that returns at once. Tasks run on the runtime, so a test calls wait_idle() before it
// reads what a task wrote or emitted.
class RunTest : public testing::Test {
protected:
    RunTest() {
        services_->events = sink_;
        services_->runtime = runtime_;
        // A fixed time makes generated ids predictable: the prefix search- gives
        // search-1700000000000.
        services_->now = [] { return std::chrono::system_clock::time_point(1'700'000'000'000ms); };
        // Notes the requested wait without waiting, so a 20 s sleep costs a test no time.
        services_->sleep = [this](std::chrono::nanoseconds wait) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                sleeps_.push_back(wait);
                // The hook is copied under the lock and called after it is released. A hook may
                // call sleeps(), which takes the same non-recursive mutex and would otherwise
                // deadlock.
                hook = on_sleep_;
            }
            if (hook) {
                hook();
            }
        };
        services_->state->manage(registry_);
    }
    // The sleep function holds a pointer to this fixture and tasks may still use its members, so
    // the runtime has to be idle before they are destroyed.
    ~RunTest() override { runtime_->wait_idle(); }

    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    void on_sleep(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }
    [[nodiscard]] std::vector<gs::testing::DecodedEvent> events(std::string_view name = "discogs-search") const {
        return gs::testing::decoded_events(*sink_, name);
    }
    // True only if all three maps can be locked and are empty; a damaged map therefore counts as
    // not empty.
    [[nodiscard]] bool registry_empty() const {
        auto flags = registry_->cancel_flags.lock();
        auto tokens = registry_->session_tokens.lock();
        auto runs = registry_->runs.lock();
        return flags && tokens && runs && (*flags)->empty() && (*tokens)->empty() && (*runs)->empty();
    }

    std::shared_ptr<gs::fakes::RecordingEventSink> sink_ = std::make_shared<gs::fakes::RecordingEventSink>();
    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry_ = std::make_shared<gs::search::SearchRegistry>();
    std::shared_ptr<gs::framework::AppServices> services_ = std::make_shared<gs::framework::AppServices>();
    // Built from services_, which must stay declared above it. The constructor body fills in the
    // services afterwards.
    gs::framework::AppHandle app_{services_};
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void()> on_sleep_;
};

// ---- the cancellable sleep ----

TEST_F(RunTest, SleepsASecondAtATime) {
    // Slices are at most one second, and the last takes the remainder: 2500 ms becomes 1 s, 1 s
    // and 500 ms. The result says whether the sleep was cancelled.
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(gs::search::sleep_cancellable(app_, cancel, 3s));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 1s}));
    sleeps_.clear();
    EXPECT_FALSE(gs::search::sleep_cancellable(app_, cancel, 2500ms));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 500ms}));
    sleeps_.clear();
    // Neither a zero wait nor a flag that is already set reaches the sleep function, so the list
    // stays empty through both calls.
    gs::search::sleep_cancellable(app_, cancel, 0s);
    cancel.store(true);
    EXPECT_TRUE(gs::search::sleep_cancellable(app_, cancel, 5s));
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(RunTest, ACancelDuringTheSleepEndsItWithinASecond) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The wait is recorded before the hook runs, so size 2 means the second slice. The flag set
    // there is seen before a third slice, and 18 of the 20 seconds are never asked for.
    on_sleep([&] {
        if (sleeps().size() == 2) {
            cancel->store(true);
        }
    });
    EXPECT_TRUE(gs::search::sleep_cancellable(app_, gs::search::CancelFlag(cancel), 20s));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 1s}));
}

// An empty CancelFlag has nothing to poll, so the wait is not cut into slices: 20 s is a single
// call. It also reads as not cancelled.
TEST_F(RunTest, WithoutAFlagTheSleepIsOnePlainSleep) {
    EXPECT_FALSE(gs::search::sleep_cancellable(app_, gs::search::CancelFlag(), 20s));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{20s}));
    EXPECT_FALSE(gs::search::cancelled(gs::search::CancelFlag()));
}

// ---- start and end ----

TEST_F(RunTest, ARunThatEndsItselfGetsNoSecondDone) {
    std::string seen_id;
    // The task emits its own done with found 2 and processed 3, then returns success. The code
    // that ends the run must notice this and add no second done, while still clearing the
    // registry.
    auto id = gs::search::spawn_run(app_, *registry_, {.prefix = "search-", .cannot_prepare = "no"},
                                    [&](const gs::search::Run& run) -> gs::search::RunOutcome {
                                        seen_id = run.id;
                                        EXPECT_FALSE(gs::search::cancelled(run.cancel));
                                        gs::search::emit_done(run.app, run.id, "end_pages", {2, 3});
                                        return {};
                                    });
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, "search-1700000000000");
    runtime_->wait_idle();
    EXPECT_EQ(seen_id, *id);
    const auto all = events();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].payload, (Json{{"found", 2}, {"processed", 3}, {"reason", "end_pages"}}));
    EXPECT_TRUE(registry_empty());
}

// Covers three ways to fail. A returned error is passed on word for word, a std::exception has its
// what() put after a fixed Spanish sentence, and a thrown value of another type, here an int, gets
// that sentence alone.
TEST_F(RunTest, AFailedOrThrowingTaskEndsWithOneErrorDone) {
    struct Case {
        const char* name;
        gs::search::RunTask task;
        std::string message;
    };
    const Case cases[] = {
        {"failed", [](const gs::search::Run&) -> gs::search::RunOutcome { return std::unexpected("sin red"); },
         "sin red"},
        {"threw", [](const gs::search::Run&) -> gs::search::RunOutcome { throw std::runtime_error("boom"); },
         "La busqueda se detuvo por un error inesperado: boom"},
        {"threw no exception", [](const gs::search::Run&) -> gs::search::RunOutcome { throw 42; },
         "La busqueda se detuvo por un error inesperado."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        auto id = gs::search::spawn_run(app_, *registry_,
                                        {.prefix = "search-",
                                         .cannot_prepare = "no",
                                         .event = "bandcamp-search",
                                         .on_failure = [&failures] { ++failures; }},
                                        c.task);
        ASSERT_TRUE(id.has_value()) << id.error();
        runtime_->wait_idle();
        // The sink keeps the events of earlier cases, so each pass looks at the last one. The
        // total of 3 after the loop shows that each run emitted exactly one.
        const auto all = events("bandcamp-search");
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().search_id, *id);
        EXPECT_EQ(all.back().kind, "done");
        EXPECT_EQ(all.back().payload, (Json{{"reason", "error"}, {"message", c.message}}));
        // The counter is local to the pass, so 1 means that the hook ran once for this run,
        // whether its task returned an error or threw.
        EXPECT_EQ(failures, 1);
        EXPECT_TRUE(registry_empty());
    }
    EXPECT_EQ(events("bandcamp-search").size(), 3U);
}

TEST_F(RunTest, TheSessionTokenLivesAsLongAsTheRun) {
    std::optional<std::string> token_seen;
    bool registered = false;
    // Here the caller supplies the id and gets the same one back; it is not made from the prefix
    // and the clock as in spawn_run.
    auto id = gs::search::launch_run(app_, *registry_, "remote-hybrid-search-1",
                                     {.prefix = "remote-hybrid-search-",
                                      .cannot_prepare = "no",
                                      .session_token = "acc-1",
                                      .cannot_prepare_session = "no session"},
                                     [&](const gs::search::Run& run) -> gs::search::RunOutcome {
                                         // The lock gives a result that may have failed, holding a
                                         // guard: the first star unwraps the result, the second
                                         // reaches the guarded value.
                                         token_seen = **run.session_token->lock();
                                         // Looked up while the task is running, because the entry
                                         // is gone once the run has ended; registry_empty() below
                                         // checks that second half.
                                         registered = (*registry_->session_tokens.lock())->contains(run.id);
                                         return {};
                                     });
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, "remote-hybrid-search-1");
    runtime_->wait_idle();
    EXPECT_EQ(token_seen, "acc-1");
    EXPECT_TRUE(registered);
    EXPECT_TRUE(registry_empty());
}

// Damages one map at a time, each in a registry of its own. Broken cancel_flags or runs give the
// cannot_prepare text, broken session_tokens the cannot_prepare_session text, so a caller can tell
// which preparation failed.
TEST_F(RunTest, ADamagedRegistryStartsNothing) {
    bool ran = false;
    auto task = [&](const gs::search::Run&) -> gs::search::RunOutcome {
        ran = true;
        return {};
    };
    gs::search::SearchRegistry flags_damaged;
    flags_damaged.cancel_flags.mark_damaged();
    EXPECT_EQ(gs::search::spawn_run(app_, flags_damaged, {.prefix = "search-", .cannot_prepare = "sin registro"}, task),
              std::unexpected(std::string("sin registro")));
    gs::search::SearchRegistry tokens_damaged;
    tokens_damaged.session_tokens.mark_damaged();
    EXPECT_EQ(gs::search::spawn_run(app_, tokens_damaged,
                                    {.prefix = "search-",
                                     .cannot_prepare = "sin registro",
                                     .session_token = "acc",
                                     .cannot_prepare_session = "sin sesion"},
                                    task),
              std::unexpected(std::string("sin sesion")));
    gs::search::SearchRegistry runs_damaged;
    runs_damaged.runs.mark_damaged();
    EXPECT_EQ(gs::search::spawn_run(app_, runs_damaged, {.prefix = "search-", .cannot_prepare = "sin registro"}, task),
              std::unexpected(std::string("sin registro")));
    // A start that fails on runs must not leave a cancel flag behind for a run that never existed.
    EXPECT_TRUE((*runs_damaged.cancel_flags.lock())->empty());
    // A task started by mistake might still be queued, so the runtime is drained before checking
    // that nothing ran.
    runtime_->wait_idle();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(events().empty());
}

TEST_F(RunTest, TheCancelCommandsShareOneCancel) {
    auto flag = registry_->register_search("bandcamp-search-1");
    ASSERT_TRUE(flag.has_value());
    // Sets the very flag that register_search handed out. An unknown id is a success too, since a
    // run may be over before its cancel arrives; the last argument comes back as the error only
    // when the flags cannot be locked.
    EXPECT_TRUE(gs::search::cancel_search("bandcamp-search-1", *registry_, "x").has_value());
    EXPECT_TRUE(gs::search::cancelled(*flag));
    EXPECT_TRUE(gs::search::cancel_search("unknown", *registry_, "x").has_value());
    registry_->cancel_flags.mark_damaged();
    EXPECT_EQ(gs::search::cancel_search("bandcamp-search-1", *registry_, "No se pudo cancelar la búsqueda"),
              std::unexpected(std::string("No se pudo cancelar la búsqueda")));
}

// A page's lookup is stopped as the page's and the user's runs are, and
// leaves nothing behind; without a sound registry it just goes on.
TEST_F(RunTest, APageCallIsStoppedWhenItsPageOrUserGoes) {
    {
        auto on_main = gs::search::PageCall::track(app_, *registry_, "lookup-", "main", "u1");
        auto elsewhere = gs::search::PageCall::track(app_, *registry_, "lookup-", "other", "u2");
        // Two calls with the same prefix, under a clock that stands still, must still take two
        // entries.
        EXPECT_EQ((*registry_->runs.lock())->size(), 2U);
        // Interrupting by page matches the first call alone, so the flag of the other page's call
        // stays unset until its user is interrupted.
        EXPECT_EQ(registry_->interrupt_page_runs("main").size(), 1U);
        EXPECT_TRUE(on_main.cancel()->load());
        EXPECT_FALSE(elsewhere.cancel()->load());
        const auto ends = registry_->interrupt_user_runs("u2");
        ASSERT_EQ(ends.size(), 1U);
        EXPECT_TRUE(elsewhere.cancel()->load());
        // Interrupting only asks for the end. The call counts as finished once its PageCall is
        // gone, not when the flag is set.
        EXPECT_FALSE(ends[0]->finished());
        // Takes the call by value, so moving one in destroys it when the lambda is done. That ends
        // the second lookup early, while ends can still be asked about it.
        const auto ended = [](gs::search::PageCall call) { return call.cancel(); };
        (void)ended(std::move(elsewhere));
        EXPECT_TRUE(ends[0]->finished());
    }
    EXPECT_TRUE(registry_empty());

    // With runs damaged the lookup cannot be tracked, but it still gets a flag of its own, unset,
    // and can proceed.
    registry_->runs.mark_damaged();
    const auto untracked = gs::search::PageCall::track(app_, *registry_, "lookup-", "main", "u1");
    ASSERT_TRUE(untracked.cancel());
    EXPECT_FALSE(untracked.cancel()->load());
}

}  // namespace
