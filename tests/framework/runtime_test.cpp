/*
 * Checks that spawned tasks run independently of each other: neither a blocked task nor a throwing
 * one keeps another from running.
 */
#include "framework/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace {

using gs::framework::Runtime;

TEST(Runtime, RunsEveryTaskEvenWhenTasksBlock) {
    Runtime runtime;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> done{0};
    // A blocked task must not keep the second one from running.
    runtime.spawn([gate, &done] {
        gate.wait();
        ++done;
    });
    std::promise<void> second;
    runtime.spawn([&] {
        ++done;
        second.set_value();
    });
    // The time limit turns a starved second task into a failure, since the first one is released
    // only after this check.
    ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
    runtime.wait_idle();
    EXPECT_EQ(done.load(), 2);
}

TEST(Runtime, AThrowingTaskLeavesTheRuntimeWorking) {
    Runtime runtime;
    // Throws an int, so catching std::exception alone would not be enough.
    runtime.spawn([] { throw 1; });
    std::atomic<bool> ran{false};
    runtime.spawn([&] { ran = true; });
    runtime.wait_idle();
    EXPECT_TRUE(ran.load());
}

}  // namespace
