/*
 * Checks that a set runs its operations on a shared runtime within a limit of permits, hands
 * results out through next, and drops waiting work when destroyed. Gate holds operations at a
 * known point, so the tests steer the timing without sleeping.
 */
#include "framework/pending_set.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using gs::framework::PendingSet;
using gs::framework::Permits;
using gs::framework::Runtime;

// Operations that wait until the test lets them finish, one by one.
class Gate {
public:
    // Counts the caller in, then blocks until it can use up one opening. Openings are counted, so
    // one given before a caller arrives is not lost, and each lets a single caller through.
    void enter() {
        std::unique_lock lock(mutex_);
        ++inside_;
        max_inside_ = std::max(max_inside_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_ > 0; });
        --opened_;
        --inside_;
    }
    void open_one() {
        std::lock_guard lock(mutex_);
        ++opened_;
        changed_.notify_all();
    }
    void wait_inside(int count) {
        std::unique_lock lock(mutex_);
        // Waits for the exact count, so a higher number inside does not satisfy it.
        changed_.wait(lock, [&] { return inside_ == count; });
    }
    int max_inside() {
        std::lock_guard lock(mutex_);
        return max_inside_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int max_inside_ = 0;
    int opened_ = 0;
};

TEST(PendingSet, RunsAtMostThePermitsAtOnceAndYieldsInCompletionOrder) {
    auto runtime = std::make_shared<Runtime>();
    auto permits = std::make_shared<Permits>(2);
    Gate gate;
    std::vector<int> order;
    {
        PendingSet<int> set(runtime, permits);
        for (int i = 0; i < 6; ++i) {
            set.push([&gate, i](const std::atomic<bool>&) {
                gate.enter();
                return i;
            });
        }
        EXPECT_EQ(set.size(), 6U);
        for (int done = 0; done < 6; ++done) {
            // Waiting for the gate to fill again shows that a freed permit is reused. With six
            // operations it expects 2 inside while done is 0 to 4, then min(2, 6 - 5) = 1 for the
            // last.
            gate.wait_inside(std::min(2, 6 - done));
            gate.open_one();
            auto next = set.next();
            ASSERT_TRUE(next);
            order.push_back(*next);
        }
        // With nothing left to wait for, next returns empty instead of blocking.
        EXPECT_FALSE(set.next());
    }
    // Tasks refer to the gate on this stack and hold permits, so they must end before the counts
    // are read and the gate goes away.
    runtime->wait_idle();
    EXPECT_EQ(gate.max_inside(), 2);
    // Two operations run at once and either may finish first, so the results are compared without
    // order.
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(permits->available(), 2U);
}

TEST(PendingSet, DroppingTheSetStopsWhatHasNotStarted) {
    auto runtime = std::make_shared<Runtime>();
    auto permits = std::make_shared<Permits>(1);
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<bool> saw_stop{false};
    {
        PendingSet<int> set(runtime, permits);
        for (int i = 0; i < 50; ++i) {
            set.push([&](const std::atomic<bool>& stop) {
                ++started;
                gate.enter();
                saw_stop = stop.load();
                return 0;
            });
        }
        // Makes sure one operation holds the only permit before the set is destroyed, leaving the
        // other 49 unstarted.
        gate.wait_inside(1);
    }
    // The gate opens only after the destructor has returned, so destruction must not wait for the
    // running operation, and the stop flag must stay readable afterwards.
    gate.open_one();
    runtime->wait_idle();
    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(permits->available(), 1U);
}

TEST(PendingSet, AThrowingOperationGivesNoResult) {
    auto runtime = std::make_shared<Runtime>();
    PendingSet<int> set(runtime, std::make_shared<Permits>(4));
    set.push([](const std::atomic<bool>&) -> int { throw std::runtime_error("no"); });
    set.push([](const std::atomic<bool>&) { return 7; });
    // The failed operation is skipped, so 7 comes out whichever of the two finishes first.
    EXPECT_EQ(set.next(), 7);
    EXPECT_FALSE(set.next());
    runtime->wait_idle();
}

}  // namespace
