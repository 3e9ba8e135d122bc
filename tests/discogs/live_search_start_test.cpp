/*
 * Tests the step that turns a search request into a background run: it needs a stored token and a
 * usable clock, answers with an id, keeps a cancel flag in the registry while the run lasts, and
 * ends with a done event. The fixture connects a loopback server, a real runtime and a registry to
 * the recording application handle. Runs go on in the background, so tests that start one call
 * wait_idle() before reading the final events or the registry. One test calls the task function
 * directly and needs no wait.
 */
#include "discogs/live_search_start.hpp"

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discogs/discogs_test_app.hpp"
#include "fakes/discogs_fake.hpp"
#include "framework/runtime.hpp"
#include "support/texts.hpp"

namespace {

using gs::base::Json;
using gs::fakes::DiscogsFake;
using gs::fakes::FakeAnswer;

class SearchStart : public testing::Test {
protected:
    // The server is declared before the application, so its address exists when test_app_ is
    // built. The runtime and the registry are declared after it, yet the body may use them, since
    // every member is constructed before the body runs.
    SearchStart() : test_app_(fake_.base()) {
        test_app_.services()->runtime = runtime_;
        test_app_.services()->state->manage(registry_);
        // 2023-11-14, in milliseconds.
        test_app_.services()->now = [] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
        };
    }
    // A background run still uses the server, the application and the registry. Waiting here lets
    // it finish before those members are destroyed, even when a failed assertion left the test
    // early.
    ~SearchStart() override { runtime_->wait_idle(); }

    DiscogsFake fake_;
    gs::testing::DiscogsTestApp test_app_;
    std::shared_ptr<gs::framework::Runtime> runtime_ = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry_ = std::make_shared<gs::search::SearchRegistry>();
};

TEST_F(SearchStart, AnswersTheIdAtOnceAndRunsTheSearchOnTheRuntime) {
    // One page without hits still gives three events: the opening status, the status after the
    // page, and done.
    fake_.serve_search({{}});
    auto id = gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u1", *registry_);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(std::regex_match(*id, std::regex("search-[0-9]{13}"))) << *id;
    // The prefix "search-" is seven characters long, so substr(7) leaves the digits. They are held
    // to a lower bound, not to equality with the clock's value.
    EXPECT_GE(std::stoll(id->substr(7)), 1'700'000'000'123);
    runtime_->wait_idle();
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back().search_id, *id);
    EXPECT_EQ(events.back().payload, gs::testing::done_payload(0, 0, "end_pages"));
    EXPECT_TRUE((*registry_->cancel_flags.lock())->empty());
}

// The fixture stores a token for "u1" alone, so "u9" fails inside the start call itself: the error
// comes back as the result, not as an event, and the registry stays empty.
TEST_F(SearchStart, WithoutATokenNothingIsRegisteredOrRun) {
    auto id = gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u9", *registry_);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), gs::testing::kNoDiscogsToken);
    runtime_->wait_idle();
    EXPECT_TRUE((*registry_->cancel_flags.lock())->empty());
    EXPECT_TRUE(test_app_.events().empty());
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(SearchStart, AClockBeforeTheEpochFailsTheStart) {
    // Replaces the fixture's clock with one second before the epoch, a time that has no
    // non-negative millisecond count to build an id from.
    test_app_.services()->now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-1)); };
    auto id = gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u1", *registry_);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), "second time provided was later than self");
    EXPECT_TRUE((*registry_->cancel_flags.lock())->empty());
}

TEST_F(SearchStart, TheTaskReportsAFailedRunAndSkipsADamagedRegistrySilently) {
    fake_.answer("/database/search", FakeAnswer::json({}, 401));
    auto cancel = registry_->register_search("search-5");
    ASSERT_TRUE(cancel.has_value());
    // The damage comes after registration, because the test needs a valid cancel flag to pass in.
    // The task can then no longer use the registry when it ends, and the single done event shows
    // that this adds no report of its own.
    registry_->cancel_flags.mark_damaged();
    gs::discogs::run_discogs_search_task(test_app_.app(), "tok", "search-5", gs::fakes::open_search_filters(), *cancel);
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "done");
    EXPECT_EQ(events[0].payload,
              Json({{"reason", "error"}, {"message", "Token de Discogs invalido o no autorizado (401)."}}));
}

TEST_F(SearchStart, ACancelDuringTheClientsRetryWaitsEndsTheRunCancelled) {
    fake_.answer("/database/search", FakeAnswer::json({{"message", "busy"}}, 503));
    // The third second of waiting brings the cancel: one second after the
    // first 503, two after the second.
    std::vector<std::chrono::nanoseconds> waits;
    std::mutex mutex;
    // This replaces the recording callback of the application, so the waits land in the local
    // vector. The lambda refers to locals, which is why the run must be idle before the test
    // returns.
    test_app_.services()->sleep = [&](std::chrono::nanoseconds wait) {
        std::lock_guard lock(mutex);
        waits.push_back(wait);
        if (waits.size() == 3) {
            for (auto& [id, flag] : **registry_->cancel_flags.lock()) {
                ASSERT_TRUE(gs::search::cancel_discogs_search(id, *registry_).has_value());
            }
        }
    };
    auto id = gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u1", *registry_);
    ASSERT_TRUE(id.has_value()) << id.error();
    runtime_->wait_idle();
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].search_id, *id);
    EXPECT_EQ(events[0].payload, gs::testing::done_payload(0, 0, "cancelled"));
    // Three waits of one second each show that the client waits in one-second slices: one slice
    // after the first 503 and two after the second. The cancel falls in the last slice, so no
    // third request is made.
    EXPECT_EQ(fake_.request_count(), 2u);
    EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(1))));
    EXPECT_TRUE((*registry_->cancel_flags.lock())->empty());
}

TEST_F(SearchStart, ACancelDuringARequestTheServerNeverAnswersEndsTheRunCancelled) {
    // The answer takes 25 seconds and the test allows 10, so it passes only if the cancel breaks
    // off the request in flight.
    fake_.answer("/database/search", FakeAnswer::json({{"results", Json::array()}}).after(std::chrono::seconds(25)));
    const auto started = std::chrono::steady_clock::now();
    auto id = gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u1", *registry_);
    ASSERT_TRUE(id.has_value()) << id.error();
    // The cancel must fall during the request, so the test first waits until the server has seen
    // it. Cancelling right after the start could hit the run before it sent anything.
    while (fake_.request_count() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(gs::search::cancel_discogs_search(*id, *registry_).has_value());
    runtime_->wait_idle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the run waited for the server";
    const auto events = test_app_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, gs::testing::done_payload(0, 0, "cancelled"));
}

TEST_F(SearchStart, ATokenThatCannotBeSentEndsTheRunBeforeAnyRequest) {
    // The third token needs its explicit length: built from the bare literal, the string would end
    // at the null and be the harmless "to".
    const std::string tokens[] = {"tok\r", "to\nk", std::string("to\0k", 4), "\r\ntok"};
    for (const auto& token : tokens) {
        test_app_.secrets().put("discogs-grooveseek", "discogs-token:u2", token);
        auto id =
            gs::discogs::start_discogs_search(test_app_.app(), gs::fakes::open_search_filters(), "u2", *registry_);
        // The start succeeds even with such a token; the refusal comes from the run, as a done
        // event.
        ASSERT_TRUE(id.has_value()) << id.error();
        runtime_->wait_idle();
        const auto events = test_app_.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().search_id, *id);
        EXPECT_EQ(events.back().payload,
                  Json({{"reason", "error"},
                        {"message",
                         "El token de Discogs contiene caracteres que no se pueden enviar (saltos de linea o "
                         "caracteres nulos). Vuelve a guardarlo en Settings."}}));
    }
    // One event for each token means that no status came before the error. With no request and no
    // wait recorded, the refusal is also not retried.
    EXPECT_EQ(test_app_.events().size(), std::size(tokens));
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(test_app_.sleeps().empty());
}

}  // namespace
