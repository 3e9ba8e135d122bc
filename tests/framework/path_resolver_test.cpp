/*
 * Checks how the application's data directory is derived from an XDG data directory, a home
 * directory and the application identifier. The inputs go in through the constructor, so the
 * outcome does not hang on the environment of the test run.
 */
#include "framework/path_resolver.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

struct DataDirCase {
    // Becomes part of the gtest name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    // No value means the variable is unset; an empty string means set but empty. Both lead to the
    // home directory.
    std::optional<std::string> xdg_data_home;
    std::optional<std::filesystem::path> home;
    std::string expected;  // empty: no directory
};

class LocalDataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(LocalDataDir, Resolves) {
    const auto& c = GetParam();
    PathResolver resolver("com.grooveseek.desktop", c.xdg_data_home, c.home);
    // This path shows up in none of the expected results, not even when both constructor values
    // are missing.
    auto dir = resolver.local_data_dir(std::filesystem::path("/ignored/when/fixed"));
    if (c.expected.empty()) {
        ASSERT_FALSE(dir.has_value());
        EXPECT_EQ(dir.error(), "unknown path: the home directory of the user cannot be determined");
    } else {
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(dir->string(), c.expected);
    }
}

// Home matters only for the fallback, so an absolute XDG path works without it. An empty home path
// counts as no home.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalDataDir,
    ::testing::Values(DataDirCase{"xdg_wins", "/x/data", "/home/u", "/x/data/com.grooveseek.desktop"},
                      DataDirCase{"relative_xdg_ignored", "data", "/home/u",
                                  "/home/u/.local/share/com.grooveseek.desktop"},
                      DataDirCase{"empty_xdg_ignored", "", "/home/u", "/home/u/.local/share/com.grooveseek.desktop"},
                      DataDirCase{"home_only", std::nullopt, "/home/u", "/home/u/.local/share/com.grooveseek.desktop"},
                      DataDirCase{"xdg_without_home", "/x/data", std::nullopt, "/x/data/com.grooveseek.desktop"},
                      DataDirCase{"nothing", std::nullopt, std::nullopt, ""},
                      DataDirCase{"empty_home", std::nullopt, std::filesystem::path(), ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace gs::framework
