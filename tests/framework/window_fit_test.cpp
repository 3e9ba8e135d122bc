/*
 * Checks the size chosen for a first window from a configured size, an optional minimum and an
 * optional work area. Width and height are handled separately.
 */
#include "framework/window_fit.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

TEST(FirstWindowSize, FitsTheWorkAreaButNotBelowTheMinimum) {
    const LogicalSize configured{1440, 960};
    const LogicalSize minimum{1200, 760};
    const struct {
        const char* name;
        std::optional<LogicalSize> minimum;
        std::optional<LogicalSize> work_area;
        LogicalSize expected;
    } cases[] = {
        {"fits", minimum, LogicalSize{1920, 1160}, {1440, 960}},
        {"exactly the work area", minimum, LogicalSize{1440, 960}, {1440, 960}},
        {"too wide", minimum, LogicalSize{1280, 1160}, {1280, 960}},
        {"too tall", minimum, LogicalSize{1920, 870}, {1440, 870}},
        {"too wide and too tall", minimum, LogicalSize{1280, 900}, {1280, 900}},
        {"work area below the minimum", minimum, LogicalSize{1024, 700}, {1200, 760}},
        {"one side below the minimum", minimum, LogicalSize{1024, 900}, {1200, 900}},
        {"no minimum", std::nullopt, LogicalSize{1024, 700}, {1024, 700}},
        {"no monitor known", minimum, std::nullopt, {1440, 960}},
    };
    // A side is cut to the work area and then raised to the minimum, which wins. For "one side
    // below the minimum" the width goes 1440 to 1024 to 1200, while the height stops at 900, above
    // 760. Without a work area the configured size stays.
    for (const auto& c : cases) {
        const auto size = first_window_size(configured, c.minimum, c.work_area);
        EXPECT_EQ(size.width, c.expected.width) << c.name;
        EXPECT_EQ(size.height, c.expected.height) << c.name;
    }
}

}  // namespace
}  // namespace gs::framework
