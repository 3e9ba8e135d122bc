/*
 * Checks that os_error_text gives the system's message for an errno value followed by the number
 * itself, so ENOENT ends in "(os error 2)".
 */
#include "base/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace gs::base {
namespace {

TEST(OsErrorText, DescriptionFollowedByTheNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace gs::base
