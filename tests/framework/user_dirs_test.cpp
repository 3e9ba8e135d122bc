/*
 * Checks how the downloads and home directories are found. One test covers reading a single entry
 * from user-dirs text, the next the lookup of that file with its fallback under home, and the last
 * the application's own home service.
 */
#include "framework/user_dirs.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace gs::framework {
namespace {

TEST(UserDirEntry, ReadsTheEntryTheWayTheDesktopWritesIt) {
    const std::filesystem::path home = "/home/ana";
    // Matching is on the whole key, so a longer name or a commented line does not count. The value
    // must be quoted and be either absolute or start with $HOME; a later entry replaces an earlier
    // one, so a then b gives b.
    const struct {
        const char* text;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", home / "Descargas"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"", home / "Descargas"},
        {"  XDG_DOWNLOAD_DIR = \"/data/dl\"  \r\n", std::filesystem::path("/data/dl")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/other\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_dir_entry(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
    }
}

TEST(DownloadsDir, FromUserDirsFileElseHomeDownloads) {
    gs::testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    // No file exists yet, and home itself was never created, so the fallback is a computed path
    // that need not exist.
    EXPECT_EQ(downloads_dir(home, config), home / "Downloads");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it. Opening the file again below replaces its content.
    std::ofstream(config / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    EXPECT_EQ(downloads_dir(home, config), home / "Downloads");
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    EXPECT_EQ(downloads_dir(home, config), home / "Descargas");
}

TEST(HomeDir, TheApplicationsHomeServiceWins) {
    auto services = std::make_shared<AppServices>();
    services->home = [] { return std::filesystem::path("/srv/someone"); };
    EXPECT_EQ(home_dir(AppHandle(services)), std::filesystem::path("/srv/someone"));
    // An empty path from the service means that no home is known, and the result is no value.
    services->home = [] { return std::filesystem::path(); };
    EXPECT_EQ(home_dir(AppHandle(services)), std::nullopt);
}

}  // namespace
}  // namespace gs::framework
