/*
 * Checks when a guarded value counts as damaged. A guard released by an exception thrown while it
 * was held makes later lock() calls come back empty; an ordinary release does not, nor does a
 * guard both taken and released during unwinding.
 */
#include "base/guarded.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using gs::base::Guarded;

TEST(Guarded, AHolderThatThrowsDamagesTheLockAndLeavesTheValue) {
    Guarded<std::map<std::string, int>> guarded;
    (**guarded.lock())["a"] = 1;
    try {
        auto held = guarded.lock();
        (**held)["b"] = 2;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(guarded.damaged());
    EXPECT_FALSE(guarded.lock().has_value());
}

TEST(Guarded, OrdinaryReleaseKeepsTheLockUsable) {
    Guarded<int> guarded;
    { **guarded.lock() = 5; }
    auto held = guarded.lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(**held, 5);
}

TEST(Guarded, AGuardTakenDuringUnwindingIsNotBlamedForIt) {
    Guarded<int> guarded;
    // Its destructor runs while the thrown int is unwinding, so the exception is older than the
    // guard taken there.
    struct Cleanup {
        Guarded<int>& g;
        ~Cleanup() {
            auto held = g.lock();
            **held = 7;
        }
    };
    try {
        Cleanup cleanup{guarded};
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(guarded.damaged());
}

}  // namespace
