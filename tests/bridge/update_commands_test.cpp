// The update commands as the pages call them: through the command bridge,
// against the loopback update server.
#include <fstream>

#include <gtest/gtest.h>

#include "bridge/command_bridge.hpp"
#include "fakes/test_archive.hpp"
#include "fakes/update_server.hpp"
#include "support/command_answer.hpp"
#include "support/env_var.hpp"
#include "support/temp_dir.hpp"
#include "updater/archive_install.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_plugin.hpp"

namespace {

using gs::base::Json;
using gs::testing::AnswerCapture;
using gs::testing::CommandAnswer;
using gs::testing::EnvVar;
using gs::testing::resolved;

// Sets up the plugin as version 0.1.16 with an endpoint that cannot resolve and a freshly made key
// that is not the server's. The UPDATER_ variables point to the loopback server, so the expected
// answers depend on them taking precedence over the configuration.
class UpdateCommands : public testing::Test {
protected:
    // The members are built before this body runs, so both variables are already set when the
    // plugin is initialised.
    UpdateCommands() {
        gs::updater::UpdaterPlugin plugin("0.1.16");
        const auto key = gs::updater::encode_minisign_public_key(gs::updater::generate_minisign_key_pair().public_key);
        EXPECT_TRUE(plugin.initialize(
            app_, Json{{"endpoints", {"https://updates.invalid/updates/latest.json"}}, {"pubkey", key}}));
    }

    // Waits for the answer, which may come after the bridge has returned. The payload must be
    // valid JSON, because the parse result is dereferenced unchecked.
    std::optional<CommandAnswer> call_async(const std::string& name, const std::string& payload) {
        AnswerCapture capture;
        EXPECT_TRUE(gs::bridge::command_bridge(app_, {name, *gs::base::parse(payload)}, capture.responder()));
        return capture.wait();
    }

    // Must stay above the two variables: members are built in this order, and their values are
    // read from the running server.
    gs::fakes::UpdateServer server_;
    gs::framework::AppHandle app_;
    EnvVar endpoints_{"UPDATER_ENDPOINTS", server_.manifest_url()};
    EnvVar pubkey_{"UPDATER_PUBKEY", server_.pubkey()};
};

// Adds an install root that holds a packaged 0.1.16, so that an install has something to replace.
class UpdateCommandsWithACopy : public UpdateCommands {
protected:
    UpdateCommandsWithACopy() {
        // The old copy is unpacked before the plugin is given the root.
        EXPECT_TRUE(gs::updater::install_archive(
            root_.path(), gs::fakes::tar_gz(gs::fakes::program_items("grooveseek-0.1.16-Linux", "0.1.16"))));
        // The base constructor has already initialised a plugin without a root on the old handle,
        // so a fresh handle takes the second plugin.
        app_ = gs::framework::AppHandle();
        gs::updater::UpdaterPlugin plugin("0.1.16", root_.path());
        const auto key = gs::updater::encode_minisign_public_key(gs::updater::generate_minisign_key_pair().public_key);
        EXPECT_TRUE(plugin.initialize(
            app_, Json{{"endpoints", {"https://updates.invalid/updates/latest.json"}}, {"pubkey", key}}));
    }
    gs::testing::TempDir root_;
};

TEST_F(UpdateCommands, CheckAnswersTheUpdateState) {
    server_.publish("0.2.0", "archive bytes");
    // Whatever payload is sent is ignored.
    EXPECT_EQ(call_async("check_app_update", R"({"unexpected":1})"),
              resolved(R"({"configured":true,"available":true,"required":false,"currentVersion":"0.1.16",)"
                       R"("version":"0.2.0","minimumVersion":null,"notes":"Version 0.2.0",)"
                       R"("pubDate":"2026-12-16T12:00:00Z","downloadUrl":")" +
                       server_.http().base() +
                       R"(/files/grooveseek-0.2.0.tar.gz","target":"linux-x86_64",)"
                       R"("manifestUrl":")" +
                       server_.manifest_url() +
                       R"(","diagnostic":null,)"
                       R"("message":"Hay una nueva version disponible: 0.2.0. Puedes instalarla cuando quieras.",)"
                       R"("installedVersion":null})"));
    // Nothing for this system: nothing available.
    server_.manifest({{"version", "0.2.0"}, {"notes", "Nueva"}});
    // The manifest names a version but no download for this system, so version stays null while
    // the notes are still passed on.
    EXPECT_EQ(call_async("check_app_update", "{}"),
              resolved(R"({"configured":true,"available":false,"required":false,"currentVersion":"0.1.16",)"
                       R"("version":null,"minimumVersion":null,"notes":"Nueva","pubDate":null,"downloadUrl":null,)"
                       R"("target":null,"manifestUrl":")" +
                       server_.manifest_url() +
                       R"(","diagnostic":null,"message":"Ya tienes la ultima version disponible.","installedVersion":null})"));
    // Changed after initialisation and still effective, so the variable is read at each check. The
    // text holds separators and no address, and the check is rejected instead of answering with a
    // state.
    endpoints_.set(", ;");
    EXPECT_EQ(call_async("check_app_update", "{}"), (CommandAnswer{false, "No se pudo leer latest.json del updater."}));
}

// A packaged copy in an install root is replaced by the signed update.
TEST_F(UpdateCommandsWithACopy, InstallReplacesTheInstalledCopy) {
    // The packed program prints its own version, so its text shows which copy is installed.
    server_.publish("0.2.0", gs::fakes::tar_gz(gs::fakes::program_items("grooveseek-0.2.0-Linux", "0.2.0")));
    EXPECT_EQ(call_async("install_app_update", "null"), resolved("null"));
    // Read through current, the path that has to lead to the new copy once the install has
    // answered.
    std::ifstream program(root_.path() / "current/bin/grooveseek");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "#!/bin/sh\necho 0.2.0\n");
}

}  // namespace
