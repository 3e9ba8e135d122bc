// The application's archive as CPack makes it, installed the way the README
// says, then updated through the bridge from a release the release tool
// signed, served by the loopback update server.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "bridge/command_bridge.hpp"
#include "fakes/update_server.hpp"
#include "support/command_answer.hpp"
#include "support/env_var.hpp"
#include "support/file_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using gs::base::Json;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::EnvVar;
using gs::testing::read_file;
using gs::testing::resolved;
using gs::testing::run_program;

// Looks at direct children only, hidden ones included, and sorts them because directory iteration
// has no fixed order.
std::vector<std::string> folder_names(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& child : fs::directory_iterator(root)) {
        names.push_back(child.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below `top`, relative to it, in order.
std::vector<std::string> files_below(const fs::path& top) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        // Folders are walked but not listed, so the layout is compared by its files alone.
        if (!entry.is_directory()) {
            files.push_back(fs::relative(entry.path(), top).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Kept in text order, not by size ("128x128" before "16x16"), because installed_files() appends in
// this order and is compared with a sorted list.
const std::vector<std::string> icon_sizes = {"128x128", "16x16", "24x24", "256x256", "32x32", "48x48", "64x64"};

// The paths must stay in sorted order to match what files_below() returns; a new file belongs at
// its alphabetical place, not at the end.
std::vector<std::string> installed_files() {
    std::vector<std::string> files = {"bin/grooveseek", "share/applications/com.grooveseek.desktop.desktop"};
    for (const auto& size : icon_sizes) {
        files.push_back("share/icons/hicolor/" + size + "/apps/com.grooveseek.desktop.png");
    }
    files.push_back("share/metainfo/com.grooveseek.desktop.metainfo.xml");
    return files;
}

// "WxH" from a PNG's header; "" when it is no PNG.
std::string png_size(const std::string& bytes) {
    // A PNG opens with an 8-byte signature, then a 4-byte length and the type IHDR at offset 12,
    // with the width at 16 and the height at 20. The check for 24 bytes comes first so that the
    // reads below stay inside the string.
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.substr(12, 4) != "IHDR") {
        return "";
    }
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // The cast keeps bytes above 127 from being widened as negative numbers. The bytes 00
            // 00 01 00 give 1 after the third step and 256 after the fourth.
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return std::to_string(big_endian(16)) + "x" + std::to_string(big_endian(20));
}

// The program, and what puts it in a desktop's menu: the entry (named after
// the application's identifier, its window class the one the window has), the
// icon in every size of the theme's folders, and the metainfo.
void expect_install_layout(const fs::path& top) {
    // The lists must be equal, so an unexpected extra file fails as much as a missing one.
    EXPECT_EQ(files_below(top), installed_files());
    for (const auto& size : icon_sizes) {
        EXPECT_EQ(png_size(read_file(top / "share/icons/hicolor" / size / "apps/com.grooveseek.desktop.png")), size);
    }
    const auto entry = read_file(top / "share/applications/com.grooveseek.desktop.desktop");
    // The newlines on both sides make each text match a whole line: "Exec=grooveseek --flag" or
    // "TryExec=grooveseek" would not do. The group header has none in front, as it may open the
    // file.
    for (const auto* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Grooveseek\n", "\nExec=grooveseek\n",
                             "\nIcon=com.grooveseek.desktop\n", "\nStartupWMClass=Grooveseek\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line << " in " << entry;
    }
    const auto metainfo = read_file(top / "share/metainfo/com.grooveseek.desktop.metainfo.xml");
    EXPECT_NE(metainfo.find("<id>com.grooveseek.desktop</id>"), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">com.grooveseek.desktop.desktop</launchable>"),
              std::string::npos);
}

// The README's steps that put an installed copy in the menu, with the install
// folder ($1, ~/.local/opt/grooveseek there) and the data home ($2, ~/.local/share).
constexpr const char* menu_steps = R"(set -e
opt=$1 share=$2
mkdir -p "$share/applications"
sed "s|^Exec=grooveseek$|Exec=\"$opt/current/bin/grooveseek\"|" \
  "$opt/current/share/applications/com.grooveseek.desktop.desktop" > "$share/applications/com.grooveseek.desktop.desktop"
cp -rsf "$opt/current/share/icons" "$opt/current/share/metainfo" "$share/"
)";

// Gives each test a freshly unpacked copy in its own folder, laid out as version-0.1.16 with a
// "current" link to it, plus an update server and an application handle for bridge calls.
class PackagedCopy : public testing::Test {
protected:
    PackagedCopy() {
        // The README's steps.
        fs::create_directories(root_ / "version-0.1.16");
        const auto unpacked =
            run_program({"tar", "-xzf", GS_PACKAGE_ARCHIVE, "-C", (root_ / "version-0.1.16").string()});
        // A fatal ASSERT cannot be used in a constructor, so a failed unpacking is recorded here
        // and the test body still runs.
        EXPECT_EQ(unpacked.status, 0) << unpacked.output;
        // The link target is relative, so it is resolved from root_ and reads back as the bare
        // folder name.
        fs::create_directory_symlink("version-0.1.16", root_ / "current");
    }

    // Sends a command without arguments through the bridge, as a page would, and waits for the
    // answer. The result is optional, so callers must allow for no answer having come.
    std::optional<CommandAnswer> call(const std::string& name) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, Json(nullptr)}, capture.responder()));
        return capture.wait();
    }

    // The order matters: root_ is initialised from work_, and members are destroyed in reverse, so
    // the folder is removed after the server and the handle are gone.
    gs::testing::TempDir work_;
    fs::path root_ = work_.path() / "opt/grooveseek";
    gs::fakes::UpdateServer server_;
    gs::framework::AppHandle app_;
};

TEST_F(PackagedCopy, TheArchiveHoldsTheProgramAtItsTopAndItsMenuEntry) {
    const auto program = root_ / "current/bin/grooveseek";
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    EXPECT_TRUE(
        read_file(program).starts_with("\x7f"
                                       "ELF"));
    expect_install_layout(root_ / "version-0.1.16");
}

// Installing straight from the build tree is held to the same layout check as the unpacked
// archive, so the two ways of installing cannot drift apart.
TEST(InstalledCopy, CmakeInstallLaysOutWhatTheArchiveHolds) {
    gs::testing::TempDir prefix;
    const auto installed = run_program({"cmake", "--install", GS_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    expect_install_layout(prefix.path());
}

// Goes through a whole update: make a key, sign the archive as 0.2.0, serve manifest and archive,
// set up the menu entry, then check and install through the bridge. The menu steps run before the
// update on purpose, so the end of the test shows that the entry and icons follow to the new
// version without being written again.
TEST_F(PackagedCopy, AnUpdateSignedByTheReleaseToolReplacesIt) {
    // The release: the same program published as 0.2.0, signed with a fresh key.
    const auto release = work_.path() / "release";
    fs::create_directories(release);
    const auto key = release / "release.key";
    const auto keygen = run_program({GS_RELEASE_TOOL, "keygen", key.string(), "--unencrypted"});
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    // The first line of the tool's output is taken as the public key; whatever follows it is left
    // out.
    const auto pubkey = keygen.output.substr(0, keygen.output.find('\n'));
    const auto archive = release / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    // The release holds the very bytes that are installed already, so the program must compare
    // equal before and after; only the version given to the signing step differs.
    fs::copy_file(GS_PACKAGE_ARCHIVE, archive);
    const auto signed_run =
        run_program({GS_RELEASE_TOOL, "sign", key.string(), archive.string(), "0.2.0", "--notes", "Nueva"});
    ASSERT_EQ(signed_run.status, 0) << signed_run.output;
    // Signing has to come first, as it leaves latest.json beside the archive in this new folder.
    auto manifest = gs::base::parse(read_file(release / "latest.json"));
    ASSERT_TRUE(manifest);
    server_.manifest(*manifest);
    // The manifest names the archive relative to itself.
    server_.http().answer("/updates/" + archive.filename().string(),
                          gs::fakes::FakeAnswer::text(200, read_file(archive), "application/gzip"));

    const auto share = work_.path() / "share";
    // The argument after the script becomes $0, so the install folder arrives as $1 and the data
    // home as $2.
    const auto menu = run_program({"sh", "-c", menu_steps, "sh", root_.string(), share.string()});
    ASSERT_EQ(menu.status, 0) << menu.output;

    // Both variables must be set before the plugin is initialised. The built-in endpoint lies
    // under .invalid, a domain reserved never to resolve, so the check can succeed only if the
    // variable replaces it.
    EnvVar endpoints("UPDATER_ENDPOINTS", server_.manifest_url());
    EnvVar key_setting("UPDATER_PUBKEY", pubkey);
    gs::updater::UpdaterPlugin plugin("0.1.16", root_);
    // The built-in settings; the two variables above replace them.
    const auto initialized = plugin.initialize(
        app_, Json{{"endpoints", {"https://updates.invalid/updates/latest.json"}}, {"pubkey", pubkey}});
    ASSERT_TRUE(initialized) << initialized.error();

    const auto checked = call("check_app_update");
    ASSERT_TRUE(checked && checked->ok) << (checked ? checked->text : "no answer");
    const auto state = gs::base::parse(checked->text);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["available"], true);
    EXPECT_EQ((*state)["version"], "0.2.0");
    EXPECT_EQ((*state)["notes"], "Nueva");
    EXPECT_EQ((*state)["target"], "linux-x86_64");
    // The archive's name relative to the manifest has to come back as a full address on the test
    // server.
    EXPECT_EQ((*state)["downloadUrl"], server_.http().base() + "/updates/" + archive.filename().string());

    // Read before the install, to show afterwards that the old copy is untouched and the new one
    // matches it.
    const auto program_before = read_file(root_ / "version-0.1.16/bin/grooveseek");
    EXPECT_EQ(call("install_app_update"), resolved("null"));

    // "current" now leads to a new version folder with the whole program; the
    // copy that ran until now stays as it was, and nothing staged is left.
    const auto current = fs::read_symlink(root_ / "current");
    EXPECT_TRUE(current.string().starts_with("version-")) << current;
    EXPECT_NE(current, "version-0.1.16");
    // The new folder's name is not known beforehand, so it is taken from the link and the list is
    // sorted to put it in its place. The exact comparison makes any leftover file or folder fail
    // the test.
    std::vector<std::string> expected{".install.lock", "current", current.string(), "version-0.1.16"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(root_), expected);
    EXPECT_EQ(read_file(root_ / "current/bin/grooveseek"), program_before);
    // Content alone is not enough: without its execute bits the updated program could not start.
    EXPECT_TRUE(fs::status(root_ / "current/bin/grooveseek").permissions() ==
                fs::status(root_ / "version-0.1.16/bin/grooveseek").permissions());
    EXPECT_EQ(read_file(root_ / "version-0.1.16/bin/grooveseek"), program_before);

    // The menu entry starts the new version and shows its icons.
    const auto new_folder = fs::canonical(root_ / current);
    auto in_new_folder = [&](const fs::path& path) {
        const auto real = fs::canonical(path);
        // Compares whole path components, so a folder version-2 is not taken to contain
        // version-20/bin. The path lies inside when the comparison runs to the end of new_folder
        // without a difference.
        return std::mismatch(new_folder.begin(), new_folder.end(), real.begin(), real.end()).first == new_folder.end();
    };
    const auto entry = read_file(share / "applications/com.grooveseek.desktop.desktop");
    // The entry names the program through the "current" link, not a version folder, which is why
    // switching the link is enough to change what the menu starts.
    const std::string exec = (root_ / "current/bin/grooveseek").string();
    EXPECT_NE(entry.find("\nExec=\"" + exec + "\"\n"), std::string::npos) << entry;
    EXPECT_TRUE(in_new_folder(exec));
    for (const auto& size : icon_sizes) {
        const auto icon = share / "icons/hicolor" / size / "apps/com.grooveseek.desktop.png";
        // `cp -rsf` made links instead of copies, and they too lead through "current"; resolving
        // one must therefore end in the new folder.
        EXPECT_TRUE(fs::is_symlink(icon)) << icon;
        EXPECT_TRUE(in_new_folder(icon)) << fs::canonical(icon);
    }
    EXPECT_TRUE(in_new_folder(share / "metainfo/com.grooveseek.desktop.metainfo.xml"));
    const auto valid =
        run_program({"desktop-file-validate", (share / "applications/com.grooveseek.desktop.desktop").string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    // The captured output includes standard error, so even a warning that leaves the exit status
    // at 0 fails here.
    EXPECT_EQ(valid.output, "");
}

}  // namespace
