/*
 * Checks a store keyed by type: get gives null until an object of that type is managed.
 */
#include "framework/state_manager.hpp"

#include <gtest/gtest.h>

namespace {

struct Registry {
    int id = 0;
};

TEST(StateManager, KeepsOneObjectPerType) {
    gs::framework::StateManager state;
    EXPECT_EQ(state.get<Registry>(), nullptr);
    EXPECT_TRUE(state.manage(std::make_shared<Registry>(Registry{1})));
    // A second object of the same type is refused and the first stays.
    EXPECT_FALSE(state.manage(std::make_shared<Registry>(Registry{2})));
    ASSERT_NE(state.get<Registry>(), nullptr);
    EXPECT_EQ(state.get<Registry>()->id, 1);
}

}  // namespace
