/*
 * Checks how CSV text handed to the bridge ends up as a file in the downloads folder, and which
 * names, folders and leftovers that save accepts, refuses or clears away. The fixture builds a
 * throwaway home and config folder and points the application services and XDG_CONFIG_HOME at
 * them, so a test steers the outcome by changing those folders before it saves. Results are read
 * back from disk as well as from the answered path or error text. The file name rule is also
 * tested alone, without the fixture.
 */
#include "bridge/csv_export.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace gs::bridge {
namespace {

using gs::testing::read_file;
using ::testing::UnorderedElementsAre;

class CsvExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path() / "home";
        downloads = home / "Downloads";
        std::filesystem::create_directories(downloads);
        // No user-dirs.dirs is put in here, so unless a test writes one, the save falls back to
        // Downloads under the home folder.
        std::filesystem::create_directories(dir.path() / "config");
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        auto services = std::make_shared<framework::AppServices>();
        // Reads the fixture's home at the time of the call through the captured pointer, so these
        // services, and copies made of them, must not outlive the fixture.
        services->home = [this] { return home; };
        app = framework::AppHandle(services);
    }

    // Gives bare names in no fixed order, hence the unordered matchers. Names starting with a dot
    // are included, which is how a forgotten temporary file would show up.
    std::vector<std::string> listing(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Declared first so that it is destroyed last, after the handle whose services point into it.
    gs::testing::TempDir dir;
    std::filesystem::path home;
    std::filesystem::path downloads;
    framework::AppHandle app;
};

TEST(CsvFileName, TakesTheLastComponent) {
    // Only a forward slash separates parts, so a backslash stays in the name. A trailing slash or
    // "/." is dropped before the last part is taken, but a last part of ".." gives no name. The
    // NUL case passes its length, 7, because the literal would otherwise end after "a".
    const struct {
        std::string filename;
        std::optional<std::string> name;
    } cases[] = {
        {"grooveseek-discogs-live-2024-05-01T10-00-00-000Z.csv",
         "grooveseek-discogs-live-2024-05-01T10-00-00-000Z.csv"},
        {"a/b/c.csv", "c.csv"},
        {"/etc/passwd", "passwd"},
        {"../../x.csv", "x.csv"},
        {"dir/", "dir"},
        {"x.csv/.", "x.csv"},
        {"nombre con espacios ñ.csv", "nombre con espacios ñ.csv"},
        {"a\\b.csv", "a\\b.csv"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"/", std::nullopt},
        {"./.", std::nullopt},
        {std::string("a\0b.csv", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_file_name(c.filename), c.name) << c.filename;
    }
}

TEST_F(CsvExportTest, WritesIntoDownloadsAndAnswersThePath) {
    auto path = save_csv_to_downloads(app, "a,b\r\n1,2\r\n", "grooveseek-seller-shop-1.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, (downloads / "grooveseek-seller-shop-1.csv").string());
    EXPECT_EQ(read_file(*path), "a,b\r\n1,2\r\n");
    EXPECT_THAT(listing(downloads), UnorderedElementsAre("grooveseek-seller-shop-1.csv"));
}

TEST_F(CsvExportTest, FolderFromTheDesktopSetting) {
    std::filesystem::create_directories(home / "Descargas");
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // the save reads it. $HOME has to come out as the services' home, not that of the process
    // running the tests.
    std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    auto path = save_csv_to_downloads(app, "x", "f.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, (home / "Descargas" / "f.csv").string());
}

TEST_F(CsvExportTest, SavingTwiceKeepsOneFileWithTheSecondContent) {
    // The first text is the longer one on purpose: writing over it without shortening the file
    // would leave "secondversion, longer".
    ASSERT_TRUE(save_csv_to_downloads(app, "first version, longer", "same.csv").has_value());
    ASSERT_TRUE(save_csv_to_downloads(app, "second", "same.csv").has_value());
    EXPECT_EQ(read_file(downloads / "same.csv"), "second");
    EXPECT_THAT(listing(downloads), UnorderedElementsAre("same.csv"));
}

TEST_F(CsvExportTest, FolderPartsAreIgnored) {
    const std::string absolute = (dir.path() / "escape.csv").string();
    // A relative climb, a subfolder that does not exist and an absolute path all reduce to
    // escape.csv. Each save replaces the one before, so a single file is left.
    for (const std::string& filename : {std::string("../escape.csv"), std::string("sub/dir/escape.csv"), absolute}) {
        auto path = save_csv_to_downloads(app, filename, filename);
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(*path, (downloads / "escape.csv").string());
    }
    EXPECT_THAT(listing(downloads), UnorderedElementsAre("escape.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.csv"));
    EXPECT_FALSE(std::filesystem::exists(home / "escape.csv"));
}

TEST_F(CsvExportTest, EmptyContentWritesAnEmptyFile) {
    auto path = save_csv_to_downloads(app, "", "empty.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
    EXPECT_EQ(std::filesystem::file_size(*path), 0u);
}

TEST_F(CsvExportTest, NamesWithoutALastComponentOrWithNulAreRefused) {
    for (const std::string& filename :
         {std::string(""), std::string(".."), std::string("a/.."), std::string("x\0.csv", 6)}) {
        auto path = save_csv_to_downloads(app, "data", filename);
        ASSERT_FALSE(path.has_value()) << filename;
        EXPECT_EQ(path.error(), "Nombre de archivo no valido para el CSV");
    }
    EXPECT_TRUE(listing(downloads).empty());
}

TEST_F(CsvExportTest, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
    const auto outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "precious";
    std::filesystem::create_symlink(outside, downloads / "export.csv");

    auto path = save_csv_to_downloads(app, "csv data", "export.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    // A write that went through the link would have changed this text; the link itself must give
    // way to a regular file.
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(downloads / "export.csv"));
    EXPECT_EQ(read_file(downloads / "export.csv"), "csv data");
}

TEST_F(CsvExportTest, FailedWritesLeaveNothingBehind) {
    // A folder already holding the name makes the save fail at its target. The listing then shows
    // that no temporary file stays beside it, and the folder is neither replaced nor filled.
    std::filesystem::create_directory(downloads / "taken.csv");
    auto onto_folder = save_csv_to_downloads(app, "data", "taken.csv");
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
    EXPECT_THAT(listing(downloads), UnorderedElementsAre("taken.csv"));
    EXPECT_TRUE(std::filesystem::is_empty(downloads / "taken.csv"));
}

// Sets a file's (or link's own) modification time to `when`.
void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target. A failed assertion here
    // returns from this helper only; the calling test is marked failed but goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(CsvExportTest, AnExportRemovesOnlyOurOwnLeftoversOlderThanAnHour) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    // Copying the fixture's services keeps its home folder while the clock is fixed, so the ages
    // below do not depend on when the test runs.
    auto services = std::make_shared<framework::AppServices>(*app.services());
    services->now = [now] { return now; };
    const framework::AppHandle clocked(services);

    const std::string stale = ".0b6f2c1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e.csv.part";
    const std::string recent = ".1c7a3d2f-4e5b-4c6d-9e0f-1a2b3c4d5e6f.csv.part";
    const std::string linked = ".2d8b4e3a-5f6c-4d7e-a0f1-2b3c4d5e6f7a.csv.part";
    const std::string folder = ".3e9c5f4b-6a7d-4e8f-b1a2-3c4d5e6f7a8b.csv.part";
    // With the limit at one hour, stale is past it and recent is a minute short of it. The other
    // three are old enough but differ in the name: no id, no leading dot, or no .part ending.
    const struct {
        std::string name;
        std::chrono::system_clock::duration age;
    } files[] = {
        {stale, 2h},
        {recent, 59min},  // maybe an export still running
        {".not-an-id.csv.part", 5h},
        {"report.csv.part", 5h},
        {".0b6f2c1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e.csv", 5h},
    };
    for (const auto& file : files) {
        gs::testing::write_file(downloads / file.name, "partial");
        set_mtime(downloads / file.name, now - file.age);
    }
    gs::testing::write_file(dir.path() / "elsewhere.csv", "keep");
    std::filesystem::create_symlink(dir.path() / "elsewhere.csv", downloads / linked);
    // Three hours old like the folder below, so age cannot be what spares them: only regular files
    // are cleared, even when the name fits.
    set_mtime(downloads / linked, now - 3h);
    std::filesystem::create_directory(downloads / folder);
    set_mtime(downloads / folder, now - 3h);

    ASSERT_TRUE(save_csv_to_downloads(clocked, "a,b", "new.csv").has_value());
    // Everything but stale is still there, next to the new export.
    EXPECT_THAT(listing(downloads), UnorderedElementsAre("new.csv", recent, ".not-an-id.csv.part", "report.csv.part",
                                                         ".0b6f2c1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e.csv", linked, folder));
    EXPECT_EQ(read_file(dir.path() / "elsewhere.csv"), "keep");
}

// As a browser's download would, the export makes the folder it saves into.
TEST_F(CsvExportTest, AMissingDownloadsFolderIsMade) {
    std::filesystem::remove(downloads);
    auto path = save_csv_to_downloads(app, "data", "x.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, (downloads / "x.csv").string());
    EXPECT_EQ(read_file(downloads / "x.csv"), "data");

    // The desktop setting's folder, parents and all.
    std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Archivos/Descargas\"\n";
    path = save_csv_to_downloads(app, "more", "y.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(read_file(home / "Archivos" / "Descargas" / "y.csv"), "more");
}

TEST_F(CsvExportTest, AFolderThatCannotBeMadeIsAClearFailure) {
    std::filesystem::remove(downloads);
    // A regular file now holds the folder's name, so creating the folder fails with the system's
    // "Not a directory", and the error must name the path.
    std::ofstream(downloads) << "a file in the folder's place";
    auto path = save_csv_to_downloads(app, "data", "x.csv");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(),
              "No se pudo crear la carpeta de descargas " + downloads.string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(downloads), "a file in the folder's place");
}

TEST_F(CsvExportTest, NoHomeMeansNoDownloadsFolder) {
    auto services = std::make_shared<framework::AppServices>();
    // An empty path stands for a home that could not be found.
    services->home = [] { return std::filesystem::path(); };
    auto path = save_csv_to_downloads(framework::AppHandle(services), "data", "x.csv");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "unknown path");
}

}  // namespace
}  // namespace gs::bridge
