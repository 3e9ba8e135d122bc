// The application's archive as CPack makes it, installed the way the README
// says, then updated through the bridge from a release the release tool
// signed, served by the loopback update server.
#include <sys/stat.h>

#include <algorithm>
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
#include "support/temp_dir.hpp"
#include "support/run_program.hpp"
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

std::vector<std::string> folder_names(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& child : fs::directory_iterator(root)) {
        names.push_back(child.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PackagedCopy : public testing::Test {
protected:
    PackagedCopy() {
        // The README's steps.
        fs::create_directories(root_ / "version-0.1.16");
        const auto unpacked = run_program({"tar", "-xzf", GS_PACKAGE_ARCHIVE, "-C", (root_ / "version-0.1.16").string()});
        EXPECT_EQ(unpacked.status, 0) << unpacked.output;
        fs::create_directory_symlink("version-0.1.16", root_ / "current");
    }

    std::optional<CommandAnswer> call(const std::string& name) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, Json(nullptr)}, capture.responder()));
        return capture.wait();
    }

    gs::testing::TempDir work_;
    fs::path root_ = work_.path() / "opt/grooveseek";
    gs::fakes::UpdateServer server_;
    gs::framework::AppHandle app_;
};

TEST_F(PackagedCopy, TheArchiveHoldsTheProgramAtItsTop) {
    const auto program = root_ / "current/bin/grooveseek";
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_TRUE(read_file(program).starts_with("\x7f"
                                               "ELF"));
    EXPECT_EQ(folder_names(root_ / "version-0.1.16"), (std::vector<std::string>{"bin"}));
}

TEST_F(PackagedCopy, AnUpdateSignedByTheReleaseToolReplacesIt) {
    // The release: the same program published as 0.2.0, signed with a fresh key.
    const auto release = work_.path() / "release";
    fs::create_directories(release);
    const auto key = release / "release.key";
    const auto keygen = run_program({GS_RELEASE_TOOL, "keygen", key.string(), "--unencrypted"});
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    const auto pubkey = keygen.output.substr(0, keygen.output.find('\n'));
    const auto archive = release / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    fs::copy_file(GS_PACKAGE_ARCHIVE, archive);
    const auto signed_run = run_program({GS_RELEASE_TOOL, "sign", key.string(), archive.string(), "0.2.0", "--notes", "Nueva"});
    ASSERT_EQ(signed_run.status, 0) << signed_run.output;
    auto manifest = gs::base::parse(read_file(release / "latest.json"));
    ASSERT_TRUE(manifest);
    server_.manifest(*manifest);
    // The manifest names the archive relative to itself.
    server_.http().answer("/updates/" + archive.filename().string(),
                          gs::fakes::FakeAnswer::text(200, read_file(archive), "application/gzip"));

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
    EXPECT_EQ((*state)["downloadUrl"], server_.http().base() + "/updates/" + archive.filename().string());

    const auto program_before = read_file(root_ / "version-0.1.16/bin/grooveseek");
    EXPECT_EQ(call("install_app_update"), resolved("null"));

    // "current" now leads to a new version folder with the whole program; the
    // copy that ran until now stays as it was, and nothing staged is left.
    const auto current = fs::read_symlink(root_ / "current");
    EXPECT_TRUE(current.string().starts_with("version-")) << current;
    EXPECT_NE(current, "version-0.1.16");
    std::vector<std::string> expected{".install.lock", "current", current.string(), "version-0.1.16"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(root_), expected);
    EXPECT_EQ(read_file(root_ / "current/bin/grooveseek"), program_before);
    EXPECT_TRUE(fs::status(root_ / "current/bin/grooveseek").permissions() ==
                fs::status(root_ / "version-0.1.16/bin/grooveseek").permissions());
    EXPECT_EQ(read_file(root_ / "version-0.1.16/bin/grooveseek"), program_before);
}

}  // namespace
