/*
 * Tests the installing of an update from the innermost step outwards. unpack_archive writes
 * entries into a folder and refuses those that would leave it or pass the limits; install_archive
 * and install_archive_file put a version folder into an install root and switch the link "current"
 * to it; install_app_update finds the update, downloads it, verifies its signature and installs
 * it. Most tests judge the outcome on disk: which program "current" leads to and how many version
 * folders remain. After a refusal the root must be as it was, and after a success it holds the new
 * version and the one before.
 */
#include "updater/update_install.hpp"

#include <csignal>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/test_archive.hpp"
#include "fakes/update_server.hpp"
#include "support/env_var.hpp"
#include "support/temp_dir.hpp"
#include "updater/archive_install.hpp"
#include "updater/minisign.hpp"
#include "updater/update_check.hpp"
#include "updater/updater_plugin.hpp"

namespace gs::updater {
namespace {

namespace fs = std::filesystem;
using base::Json;
using fakes::ArchiveItem;
using fakes::file_item;
using fakes::program_items;
using fakes::tar_gz;
using testing::EnvVar;
using testing::TempDir;

// A file that cannot be opened reads as empty text instead of throwing, so a missing file shows up
// as a difference in content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every path below `folder` (links not followed), relative to it.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        out.insert(fs::relative(it->path(), folder).string());
    }
    return out;
}

// An install root as a packaged copy leaves it: "current" -> the version folder.
void install_copy(const fs::path& root, const std::string& version) {
    // For version 0.1.16 the folder is grooveseek-0.1.16-Linux. A failed ASSERT here returns from
    // this helper only, not from the test that called it.
    const auto folder = "grooveseek-" + version + "-Linux";
    ASSERT_TRUE(install_archive(root, tar_gz(program_items(folder, version))));
}

// Reads through the link, so the text tells which version a user would start at this moment.
std::string running_program(const fs::path& root) { return read_file(root / "current" / program_path); }

TEST(UnpackArchive, RefusesHostileEntries) {
    // Each error quotes the entry's own path, not the target of the link. The size case has two
    // files of 600 bytes: either fits under 1000 bytes, both together do not.
    const struct {
        const char* name;
        std::vector<ArchiveItem> items;
        std::string error;
    } cases[] = {
        {"absolute path",
         {file_item("/tmp/grooveseek-escape", "x")},
         "the update archive holds an absolute path: /tmp/grooveseek-escape"},
        {"dot dot", {file_item("a/../../escape", "x")}, "the update archive holds a path with \"..\": a/../../escape"},
        {"absolute symlink",
         {{ArchiveItem::Kind::symlink, "etc", "/etc", 0777, 0}},
         "the update archive holds a link that leaves its folder: etc"},
        {"symlink upwards",
         {{ArchiveItem::Kind::symlink, "a/up", "../../outside", 0777, 0}},
         "the update archive holds a link that leaves its folder: a/up"},
        {"hard link upwards",
         {{ArchiveItem::Kind::hardlink, "h", "../outside", 0644, 0}},
         "the update archive holds a link that leaves its folder: h"},
        {"device",
         {{ArchiveItem::Kind::char_device, "null", "", 0666, 0}},
         "the update archive holds a special file: null"},
        {"fifo", {{ArchiveItem::Kind::fifo, "pipe", "", 0644, 0}}, "the update archive holds a special file: pipe"},
        {"past the size cap",
         {file_item("a", std::string(600, 'a')), file_item("b", std::string(600, 'b'))},
         "the update archive unpacks past its size limit"},
    };
    for (const auto& c : cases) {
        // The sandbox holds nothing but the target folder, so any other name found beside it was
        // written outside the target.
        TempDir sandbox;
        const auto target = sandbox.path() / "new";
        fs::create_directory(target);
        auto unpacked = unpack_archive(tar_gz(c.items), target, {.max_bytes = 1000});
        ASSERT_FALSE(unpacked.has_value()) << c.name;
        EXPECT_EQ(unpacked.error(), c.error) << c.name;
        EXPECT_EQ(listing(sandbox.path()).count("outside"), 0u) << c.name;
        for (const auto& path : listing(sandbox.path())) {
            EXPECT_TRUE(path == "new" || path.starts_with("new/")) << c.name << ": " << path;
        }
    }
    // The absolute path points outside the sandbox, so the listings above could not show it.
    EXPECT_FALSE(fs::exists("/tmp/grooveseek-escape"));
}

// The limits are read from the headers first: a refused archive leaves the target empty.
TEST(UnpackArchive, LimitsRefuseBeforeAnythingIsWritten) {
    // Six entries of one byte each, so both limits can be met exactly further down.
    std::vector<ArchiveItem> many;
    for (int i = 0; i < 6; ++i) {
        many.push_back(file_item("f" + std::to_string(i), "x"));
    }
    const struct {
        const char* name;
        std::vector<ArchiveItem> items;
        UnpackLimits limits;
        std::string error;
    } cases[] = {
        {"too many entries", many, {.max_entries = 5}, "the update archive holds too many entries"},
        {"past the size cap",
         {file_item("a", std::string(600, 'a')), file_item("b", std::string(600, 'b'))},
         {.max_bytes = 1000},
         "the update archive unpacks past its size limit"},
    };
    for (const auto& c : cases) {
        TempDir sandbox;
        auto unpacked = unpack_archive(tar_gz(c.items), sandbox.path(), c.limits);
        ASSERT_FALSE(unpacked.has_value()) << c.name;
        EXPECT_EQ(unpacked.error(), c.error) << c.name;
        EXPECT_TRUE(fs::is_empty(sandbox.path())) << c.name;
    }
    // At the limits exactly, everything is written.
    TempDir sandbox;
    // The limits are inclusive: six entries and six bytes pass with both set to 6.
    ASSERT_TRUE(unpack_archive(tar_gz(many), sandbox.path(), {.max_bytes = 6, .max_entries = 6}));
    EXPECT_EQ(listing(sandbox.path()).size(), 6u);
}

// Bytes that do not compress away.
std::string noise(std::size_t size, unsigned seed) {
    // Seeded, so the same arguments give the same bytes and a failure can be repeated.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& byte : out) {
        byte = static_cast<char>(random());
    }
    return out;
}

// However little is held between the header check and the unpacking, even
// nothing, the unpacking gets every byte.
TEST(UnpackArchive, UnpacksWholeWhateverIsKeptBetweenCheckAndUnpacking) {
    // Twelve entries, large and small by turns, so a lost or repeated stretch of bytes would show
    // in the files after it.
    std::vector<ArchiveItem> items;
    for (unsigned i = 0; i < 6; ++i) {
        items.push_back(file_item("big/" + std::to_string(i), noise(600'000, 200 + i)));
        items.push_back(file_item("small/" + std::to_string(i), "small " + std::to_string(i)));
    }
    const auto archive = tar_gz(items);
    // From nothing at all, through a single byte and half of one large file, up to the default.
    // The amount kept may change how the work is done, not what ends up on disk.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}, UnpackLimits{}.max_kept_bytes}) {
        TempDir sandbox;
        auto unpacked = unpack_archive(archive, sandbox.path(), {.max_kept_bytes = kept});
        ASSERT_TRUE(unpacked.has_value()) << kept << ": " << unpacked.error();
        for (const auto& item : items) {
            ASSERT_EQ(read_file(sandbox.path() / item.path), item.content) << kept << ": " << item.path;
        }
        // Past the limits, refused as ever.
        TempDir refused;
        // Eleven is one less than the archive holds, so the refusal comes at the very last entry,
        // and still nothing may have been written.
        auto over = unpack_archive(archive, refused.path(), {.max_entries = 11, .max_kept_bytes = kept});
        ASSERT_FALSE(over.has_value()) << kept;
        EXPECT_EQ(over.error(), "the update archive holds too many entries") << kept;
        EXPECT_TRUE(fs::is_empty(refused.path())) << kept;
    }
}

// Large files the unpacking keeps up with, thousands of small ones it falls
// behind on while the headers are read ahead, large ones again: every entry
// arrives whole, from memory as from a file.
TEST(UnpackArchive, UnpacksEveryEntryWhetherItKeepsUpWithTheHeadersOrNot) {
    auto items = program_items("", "0.2.0");
    for (unsigned i = 0; i < 3; ++i) {
        items.push_back(file_item("big/a" + std::to_string(i), noise(700'000, i)));
    }
    // With these 1200 files alone the archive is past the limit of 1100 used at the end, while the
    // default limits accept it.
    for (int i = 0; i < 1200; ++i) {
        items.push_back(file_item("small/" + std::to_string(i), "small " + std::to_string(i)));
    }
    for (unsigned i = 0; i < 3; ++i) {
        items.push_back(file_item("big/b" + std::to_string(i), noise(700'000, 100 + i)));
    }
    const auto archive = tar_gz(items);
    const auto expect_every_file = [&](const fs::path& folder, const std::string& form) {
        for (const auto& item : items) {
            // program_items may give entries that are not files; they have no content to compare
            // and are passed over.
            if (item.kind == ArchiveItem::Kind::file) {
                ASSERT_EQ(read_file(folder / item.path), item.content) << form << ": " << item.path;
            }
        }
    };

    TempDir sandbox;
    const auto target = sandbox.path() / "memory";
    fs::create_directory(target);
    auto unpacked = unpack_archive(archive, target);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    expect_every_file(target, "memory");

    const auto file = sandbox.path() / "update.tar.gz";
    std::ofstream(file, std::ios::binary) << archive;
    const auto root = sandbox.path() / "root";
    fs::create_directory(root);
    // install_archive_file reads from an open descriptor, which the caller opens and closes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto installed = install_archive_file(root, fd);
    ::close(fd);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    expect_every_file(root / "current", "file");

    // Past the entry limit from a file: refused, nothing left.
    const auto refused_root = sandbox.path() / "refused";
    fs::create_directory(refused_root);
    // Opened anew, so reading starts at the beginning and not where the first install left off.
    const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The limit is passed somewhere among the small files, well after the first large ones, so
    // whatever was unpacked by then has to be removed again.
    auto refused = install_archive_file(refused_root, again, {.max_entries = 1100});
    ::close(again);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the update archive holds too many entries");
    EXPECT_TRUE(fs::is_empty(refused_root));
}

ArchiveItem link(std::string path, std::string target) {
    return {ArchiveItem::Kind::symlink, std::move(path), std::move(target), 0777, 0};
}

// A link is followed through the links unpacked before and after it, as the
// system would follow it: a chain that leads out is refused wherever it starts.
TEST(UnpackArchive, RefusesLinkChainsThatLeadOut) {
    // With `a` leading to its own folder, the steps down gain no depth while each ".." still
    // climbs. Counting the names in the text would therefore misjudge where the link ends.
    const std::string deep = "a/a/a/a/a/a/../../../../../../../VICTIM";
    // In "d/e", a/a stays in d, the first ".." reaches the top and the second leaves it. In "x/e",
    // y/up comes back to x both times, so the last two ".." lead out. In the chain, l1 and l2 both
    // end at the top and l3 climbs from there, so l3 is named and not `e`, which merely points to
    // it. The loop has no end to judge and is refused at its first link.
    const struct {
        const char* name;
        std::vector<ArchiveItem> items;
        std::string refused;  // the link named in the refusal
    } cases[] = {
        {"through a link to its own folder", {link("a", "."), link("e", deep)}, "e"},
        {"through a link to its own folder, deeper down",
         {{ArchiveItem::Kind::directory, "d/", "", 0755, 0}, link("d/a", "."), link("d/e", "a/a/../../x")},
         "d/e"},
        {"through a link upwards within the folder",
         {{ArchiveItem::Kind::directory, "x/y/", "", 0755, 0}, link("x/y/up", ".."), link("x/e", "y/up/y/up/../..")},
         "x/e"},
        {"a chain of links", {link("l1", "."), link("l2", "l1/l1"), link("l3", "l2/l2/.."), link("e", "l3")}, "l3"},
        {"up from a link to its own folder", {link("root", "."), link("e", "root/../etc")}, "e"},
        {"the leading link unpacked after the one it leads out", {link("e", "a/a/../../x"), link("a", ".")}, "e"},
        {"a loop", {link("p", "q"), link("q", "p/x")}, "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sandbox;
        const auto target = sandbox.path() / "new";
        fs::create_directory(target);
        auto unpacked = unpack_archive(tar_gz(c.items), target);
        ASSERT_FALSE(unpacked.has_value());
        // The name in the message is the link that leads out, not one of the harmless links it
        // passes through.
        EXPECT_EQ(unpacked.error(), "the update archive holds a link that leaves its folder: " + c.refused);
    }

    // Inside, however they are chained.
    TempDir sandbox;
    // share/x goes up to the top, through `here` back to the top, through `bin` into lib, up again
    // and into lib/libx.so, then over two more links to the real file. Each step stays inside, so
    // the archive is accepted and reading share/x gives "so".
    auto unpacked =
        unpack_archive(tar_gz({file_item("lib/libx.so.1.2", "so"), link("lib/libx.so.1", "libx.so.1.2"),
                               link("lib/libx.so", "libx.so.1"), link("here", "."), link("bin", "here/here/lib"),
                               link("share/x", "../here/bin/../lib/libx.so")}),
                       sandbox.path());
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(read_file(sandbox.path() / "share/x"), "so");
}

// The install removes the version folder of an archive with a link leading out.
TEST(InstallArchive, ALinkChainLeadingOutInstallsNothing) {
    TempDir root;
    install_copy(root.path(), "0.1.16");
    // A complete, valid program, so the added links are the one reason for refusing it.
    auto items = program_items("grooveseek-0.2.0-Linux", "0.2.0");
    items.push_back(link("grooveseek-0.2.0-Linux/a", "."));
    items.push_back(link("grooveseek-0.2.0-Linux/e", "a/a/a/../../../../VICTIM"));
    auto installed = install_archive(root.path(), tar_gz(items));
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "the update archive holds a link that leaves its folder: grooveseek-0.2.0-Linux/e");
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.1.16\n");
    int folders = 0;
    for (const auto& child : fs::directory_iterator(root.path())) {
        // "current" is a link to a folder and is_directory follows links, so it has to be left out
        // by name of its kind; what is counted is real folders.
        folders += child.is_directory() && !child.is_symlink() ? 1 : 0;
    }
    // Just the 0.1.16 folder: the one begun for 0.2.0 has been removed.
    EXPECT_EQ(folders, 1);
}

TEST(UnpackArchive, WritesNothingThroughALinkItMade) {
    TempDir sandbox;
    const auto target = sandbox.path() / "new";
    // The folder is there beforehand, so a write that followed the link `sub` would succeed and
    // leave a file to be found.
    fs::create_directories(target / "inside");
    // The link stays inside, then an entry tries to write through a link to a folder.
    const auto archive = tar_gz({{ArchiveItem::Kind::symlink, "sub", "inside", 0777, 0}, file_item("sub/f", "x")});
    EXPECT_FALSE(unpack_archive(archive, target).has_value());
    EXPECT_FALSE(fs::exists(target / "inside" / "f"));
}

TEST(UnpackArchive, KeepsPlainPermissionsAndInsideLinks) {
    TempDir sandbox;
    const auto target = sandbox.path() / "new";
    fs::create_directory(target);
    // The mode 04777 asks for set-uid and for writing by everyone; both are dropped and the
    // execute bit stays. The symlink's target counts from its own folder, a/, while the hard
    // link's counts from the top of the archive.
    auto unpacked = unpack_archive(tar_gz({file_item("bin/run", "x", 04777),
                                           file_item("a/b", "y"),
                                           {ArchiveItem::Kind::symlink, "a/c", "../bin/run", 0777, 0},
                                           {ArchiveItem::Kind::hardlink, "a/d", "a/b", 0644, 0}}),
                                   target);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    const auto perms = fs::status(target / "bin/run").permissions();
    EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
    EXPECT_EQ(perms & fs::perms::others_write, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(read_file(target / "a/c"), "x");
    EXPECT_EQ(read_file(target / "a/d"), "y");
}

TEST(InstallArchive, SwitchesCurrentAndKeepsThePreviousVersion) {
    TempDir root;
    install_copy(root.path(), "0.1.16");
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.1.16\n");
    // Each install keeps the version it replaces. The second one keeps 0.1.16 beside 0.2.0, and
    // the third removes 0.1.16 and keeps 0.2.0.
    ASSERT_TRUE(install_archive(root.path(), tar_gz(program_items("grooveseek-0.2.0-Linux", "0.2.0"))));
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
    ASSERT_TRUE(install_archive(root.path(), tar_gz(program_items("grooveseek-0.3.0-Linux", "0.3.0"))));
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.3.0\n");
    // The 0.2.0 folder stays (it was in use), the 0.1.16 one is gone.
    int folders = 0;
    for (const auto& child : fs::directory_iterator(root.path())) {
        folders += child.is_directory() && !child.is_symlink() ? 1 : 0;
    }
    EXPECT_EQ(folders, 2);
    EXPECT_TRUE(fs::is_symlink(root.path() / "current"));

    // An archive without the program installs nothing.
    auto refused = install_archive(root.path(), tar_gz({file_item("readme", "x")}));
    // The refusal comes after three good installs, so there is a working version that it must
    // leave in place.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the update archive holds no bin/grooveseek");
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.3.0\n");
}

// The application's archive has bin/ at its top; others hold one top folder.
TEST(InstallArchive, FindsTheProgramAtTheTopOrInOneTopFolder) {
    // The last name is the awkward one: with "bin" as the top folder the program lies at
    // bin/bin/grooveseek, and the outer bin must not be taken for the program's own.
    for (const std::string top : {"", "grooveseek-0.2.0-Linux", "bin"}) {
        TempDir root;
        install_copy(root.path(), "0.1.16");
        ASSERT_TRUE(install_archive(root.path(), tar_gz(program_items(top, "0.2.0")))) << top;
        EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n") << top;
    }
}

// A child unpacking the new version is killed at random points: "current"
// always leads to one whole version.
TEST(InstallArchive, KilledInstallLeavesOneWholeVersion) {
    const auto old_items = program_items("grooveseek-0.1.16-Linux", "0.1.16", 40, 16384);
    const auto new_items = program_items("grooveseek-0.2.0-Linux", "0.2.0", 40, 16384);
    const auto old_archive = tar_gz(old_items);
    const auto new_archive = tar_gz(new_items);
    // The fixed seed repeats the delays; where in the install the kill lands still depends on the
    // machine.
    std::mt19937 random(1716);
    int saw_old = 0;
    int saw_new = 0;
    for (int round = 0; round < 12; ++round) {
        TempDir root;
        ASSERT_TRUE(install_archive(root.path(), old_archive));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves through _exit, so no destructor or exit handler of the test program
            // runs in it. Otherwise its copy of `root` could remove the folder that the parent is
            // still checking.
            const bool done = install_archive(root.path(), new_archive).has_value();
            ::_exit(done ? 0 : 1);
        }
        // Up to 19,999 microseconds, so the kill may come before, during or after the switch. If
        // the child has already ended, its process id stays reserved until waitpid collects it,
        // and the signal can reach no other process.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const auto current = root.path() / "current";
        // The program file decides which version is expected, and every other file must then match
        // that version. A mix of the two fails.
        const auto program = read_file(current / program_path);
        const bool is_new = program.find("0.2.0") != std::string::npos;
        const auto& items = is_new ? new_items : old_items;
        (is_new ? saw_new : saw_old) += 1;
        for (const auto& item : items) {
            if (item.kind != ArchiveItem::Kind::file) {
                continue;
            }
            // Below the archive's top folder.
            const auto relative = fs::path(item.path.substr(item.path.find('/') + 1));
            // Cuts the path after its first slash: grooveseek-0.2.0-Linux/bin/grooveseek becomes
            // bin/grooveseek below "current". EXPECT_TRUE on the comparison keeps the file
            // contents out of the failure message.
            EXPECT_TRUE(read_file(current / relative) == item.content) << "round " << round << ": " << item.path;
        }
        // The next install clears what the killed one left.
        ASSERT_TRUE(install_archive(root.path(), tar_gz(program_items("grooveseek-0.3.0-Linux", "0.3.0"))));
        int folders = 0;
        for (const auto& child_entry : fs::directory_iterator(root.path())) {
            folders += child_entry.is_directory() && !child_entry.is_symlink() ? 1 : 0;
        }
        // The 0.3.0 folder and the version that was current when it was installed. A half-unpacked
        // folder from the killed child would make three.
        EXPECT_EQ(folders, 2) << "round " << round;
    }
    // Recorded and not asserted: how many rounds end on either side depends on timing.
    RecordProperty("old", saw_old);
    RecordProperty("new", saw_new);
}

// An install root holding 0.1.16 and an application whose updater installs into it. The
// environment overrides are set by the member initialisers, before the registration in the
// constructor body, and they win over the registered endpoint and key.
class InstallAppUpdate : public ::testing::Test {
protected:
    InstallAppUpdate() {
        install_copy(root.path(), "0.1.16");
        UpdaterPlugin plugin("0.1.16", root.path());
        // Not the server's key: if the override were ignored, the signed update would be refused
        // as signed by a stranger.
        const auto key = encode_minisign_public_key(generate_minisign_key_pair().public_key);
        EXPECT_TRUE(plugin.initialize(
            app, Json{{"endpoints", {"https://updates.invalid/updates/latest.json"}}, {"pubkey", key}}));
    }

    // Serves any bytes with any signature text, so a test can pair the two wrongly. The manifest
    // carries the signature file in base64, hence the encoding here. The address is the same on
    // each call, and a later call replaces both the archive and the manifest.
    void publish_signed(const std::string& bytes, const std::string& signature_file) {
        const auto url = server.archive("update.tar.gz", bytes);
        server.manifest(
            {{"version", "0.2.0"},
             {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", encode_base64(signature_file)}}}}}});
    }

    std::string install_error() {
        auto installed = install_app_update(app);
        EXPECT_FALSE(installed.has_value());
        return installed ? "" : installed.error();
    }

    // What must hold after a refusal: "current" still leads to 0.1.16 and no second version folder
    // is left behind.
    void expect_untouched() {
        EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.1.16\n");
        int folders = 0;
        for (const auto& child : fs::directory_iterator(root.path())) {
            folders += child.is_directory() && !child.is_symlink() ? 1 : 0;
        }
        EXPECT_EQ(folders, 1);
    }

    TempDir root;
    // Declared before `endpoints` and `pubkey`, whose initialisers ask it for its address and key.
    fakes::UpdateServer server;
    framework::AppHandle app;
    EnvVar endpoints{"UPDATER_ENDPOINTS", server.manifest_url()};
    EnvVar pubkey{"UPDATER_PUBKEY", server.pubkey()};
    std::string archive = tar_gz(program_items("grooveseek-0.2.0-Linux", "0.2.0"));
};

TEST_F(InstallAppUpdate, InstallsTheSignedUpdate) {
    server.publish("0.2.0", archive);
    // No check was made before, so the install looks for the update itself.
    ASSERT_TRUE(install_app_update(app).has_value());
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
}

TEST_F(InstallAppUpdate, RefusesWhatIsNotSignedByTheKey) {
    // A correct signature for the unchanged archive, used twice below: with altered bytes and with
    // an altered comment.
    const auto signature = sign_minisign(server.keys(), archive, "timestamp:0\tfile:update.tar.gz");

    std::string tampered = archive;
    // Flips the lowest bit of the byte in the middle, so the length stays the same and the
    // signature alone can tell.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    publish_signed(tampered, signature);
    EXPECT_EQ(install_error(), "the signature of the update does not match the downloaded file");
    expect_untouched();

    const auto stranger = generate_minisign_key_pair();
    publish_signed(archive, sign_minisign(stranger, archive, "timestamp:0"));
    // The signature is valid in itself but made with another key. The message goes on with the
    // key's id, which differs on each run, so only its start is compared.
    EXPECT_TRUE(install_error().starts_with("the update is signed with key "));
    expect_untouched();

    std::string comment_changed = signature;
    const auto at = comment_changed.find("timestamp:0");
    // 11 is the length of "timestamp:0". The archive and its own signature are untouched here; the
    // trusted comment is covered by a signature too, and a single changed digit is enough to be
    // refused.
    comment_changed.replace(at, 11, "timestamp:1");
    publish_signed(archive, comment_changed);
    EXPECT_EQ(install_error(), "the trusted comment of the update's signature has been altered");
    expect_untouched();

    publish_signed(archive, "not a signature");
    EXPECT_EQ(install_error(), "the update's signature cannot be read: the signature has no comment line");
    expect_untouched();
}

TEST_F(InstallAppUpdate, HostileArchiveInstallsNothing) {
    auto items = program_items("grooveseek-0.2.0-Linux", "0.2.0");
    // From share/ inside the version folder, the first ".." reaches that folder, the second the
    // top of the archive, and the third leaves it.
    items.push_back({ArchiveItem::Kind::symlink, "grooveseek-0.2.0-Linux/share/up", "../../../x", 0777, 0});
    const auto hostile = tar_gz(items);
    // Signed with the right key, so the signature passes and the refusal comes from the unpacking.
    server.publish("0.2.0", hostile);
    EXPECT_EQ(install_error(),
              "the update archive holds a link that leaves its folder: grooveseek-0.2.0-Linux/share/up");
    expect_untouched();
}

TEST_F(InstallAppUpdate, TextsOfTheCommand) {
    // Missing settings are an error for the install, while the check gives them as an ordinary
    // answer. As there, no request is sent.
    endpoints.set("not a url");
    EXPECT_EQ(install_error(),
              "El actualizador no esta configurado en este build. Vuelve a compilar la app con "
              "UPDATER_PUBKEY y UPDATER_ENDPOINTS.");
    EXPECT_EQ(server.http().request_count(), 0u);
    endpoints.set(server.manifest_url());

    // Newer in the manifest, but nothing for this system.
    server.manifest({{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://example.test/w"}}}}}});
    EXPECT_EQ(install_error(), "No hay ninguna actualizacion disponible ahora mismo.");
    // The published version equals the running one. This and the missing platform entry above are
    // told to the user with the same text.
    server.manifest({{"version", "0.1.16"}});
    EXPECT_EQ(install_error(), "No hay ninguna actualizacion disponible ahora mismo.");
    expect_untouched();
}

// The install takes what the check shown to the user accepted, where it found it.
TEST_F(InstallAppUpdate, InstallsWhatTheCheckAccepted) {
    server.http().answer("/broken.json", fakes::FakeAnswer::text(200, R"({"version":"0.1.17","required":"yes"})"));
    endpoints.set(server.http().base() + "/broken.json," + server.manifest_url());
    server.publish("0.2.0", archive);
    auto checked = check_app_update(app);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->version, "0.2.0");
    EXPECT_EQ(checked->target, "linux-x86_64");

    // A later manifest is not what the user was shown.
    server.publish("0.3.0", tar_gz(program_items("grooveseek-0.3.0-Linux", "0.3.0")));
    // Taken after the check and after 0.3.0 was published, so every request from here on belongs
    // to the install.
    const auto asked = server.http().request_count();
    auto installed = install_app_update(app);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
    const auto requests = server.http().requests();
    // One request, for the archive: the manifest is not read again, so the newer 0.3.0 cannot slip
    // in.
    ASSERT_EQ(requests.size(), asked + 1);
    EXPECT_EQ(requests.back().path, "/files/grooveseek-0.2.0.tar.gz");
}

// Without a check before it, the install finds the update as a check would.
TEST_F(InstallAppUpdate, WithoutACheckSkipsWhatTheProgramRefuses) {
    server.http().answer("/broken.json", fakes::FakeAnswer::text(200, R"({"version":"0.1.17","version":"0.1.18"})"));
    endpoints.set(server.http().base() + "/broken.json," + server.manifest_url());
    server.publish("0.2.0", archive);
    auto installed = install_app_update(app);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
    // Asked once: the endpoint passed over while looking for the update is not asked again during
    // the install.
    EXPECT_EQ(server.http().requests_to("/broken.json").size(), 1u);
}

// The install asks as the check does: an entry without an address is no
// update, and the next endpoint's is installed.
TEST_F(InstallAppUpdate, BlankPlatformAddressInstallsNothing) {
    server.http().answer(
        "/blank.json",
        fakes::FakeAnswer::json(
            {{"version", "0.3.0"},
             {"platforms", {{"linux-x86_64", {{"url", "   "}, {"signature", server.signature(archive)}}}}}}));
    const auto blank = server.http().base() + "/blank.json";
    endpoints.set(blank);
    EXPECT_EQ(install_error(), "latest.json no se pudo parsear en " + blank + ": la respuesta no es JSON valido");
    for (const auto& request : server.http().requests()) {
        EXPECT_EQ(request.path, "/blank.json");
    }
    expect_untouched();

    server.publish("0.2.0", archive);
    // The first endpoint announces 0.3.0, but with no address it is skipped, and the lower 0.2.0
    // from the second is installed.
    endpoints.set(blank + "," + server.manifest_url());
    auto installed = install_app_update(app);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
}

// The archive's download keeps to the redirect rule too.
TEST_F(InstallAppUpdate, DownloadFollowsRedirectsByTheRule) {
    // Matches the real archive, so the redirect is what decides both halves of the test.
    const auto signature = sign_minisign(server.keys(), archive, "timestamp:0");
    server.archive("real.tar.gz", archive);
    server.http().answer("/files/moved.tar.gz", fakes::FakeAnswer::text(302, "").header("Location", "real.tar.gz"));
    // The address starts with a slash, so it resolves against the server's root and not against
    // the manifest's folder.
    server.manifest(
        {{"version", "0.2.0"},
         {"platforms", {{"linux-x86_64", {{"url", "/files/away.tar.gz"}, {"signature", encode_base64(signature)}}}}}});
    server.http().answer("/files/away.tar.gz",
                         fakes::FakeAnswer::text(302, "").header("Location", "http://downloads.example.test/a.tar.gz"));
    // The address in the manifest is allowed; the refusal concerns the place it redirects to,
    // plain http on another host.
    EXPECT_EQ(install_error(), "the update cannot be downloaded: error following redirect");
    expect_untouched();

    // The second install sees this new manifest: the update that could not be downloaded is not
    // held on to. Here Location is relative and leads to /files/real.tar.gz.
    server.manifest(
        {{"version", "0.2.0"},
         {"platforms", {{"linux-x86_64", {{"url", "/files/moved.tar.gz"}, {"signature", encode_base64(signature)}}}}}});
    auto installed = install_app_update(app);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
}

TEST_F(InstallAppUpdate, OneInstallAtATime) {
    server.publish("0.2.0", archive);
    // The first install waits for its download until the second has been refused.
    std::promise<void> refused;
    // A shared future can be copied, so the handler below can hold its own copy of it.
    auto refused_seen = refused.get_future().share();
    server.http().middleware([refused_seen](const fakes::FakeRequest& request, const fakes::FakeHandler& route) {
        // Holds back archive downloads alone; the manifest is answered at once. The wait ends
        // after ten seconds at the latest, so a failing test finishes instead of hanging.
        if (request.path.starts_with("/files/")) {
            refused_seen.wait_for(std::chrono::seconds(10));
        }
        return route(request);
    });
    auto first = std::async(std::launch::async, [this] { return install_app_update(app); });
    // Waits, for up to 1000 times 10 ms, until the server has seen the archive being asked for.
    // From then on the first install is known to be under way, and the second call cannot win the
    // race.
    for (int i = 0; i < 1000 && server.http().requests_to("/files/grooveseek-0.2.0.tar.gz").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(install_error(), "Ya se esta instalando una actualizacion. Espera a que termine.");
    // Lets the held download go on. This has to come after the refusal above, or the first install
    // could be finished by then and the second would not be refused.
    refused.set_value();
    auto done = first.get();
    // The refused call must not have disturbed the one in progress, which completes and switches
    // to 0.2.0.
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(running_program(root.path()), "#!/bin/sh\necho 0.2.0\n");
}

}  // namespace
}  // namespace gs::updater
