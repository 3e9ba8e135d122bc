/*
 * Runs application setup against fake windows, a recorded sleep and a real temporary folder, then
 * checks the window, the registered plugins and the file modes left behind. The main fixture puts
 * one shared services object behind an app handle; tests change that object or the windows before
 * calling setup_application, and call wait_idle before looking at windows or sleeps, since work
 * handed to the runtime may still be going on. The later tests call the folder helpers and
 * relayout_main_window directly, without a runtime.
 */
#include "shell/setup_application.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_window.hpp"
#include "framework/plugin.hpp"
#include "search_cache/search_cache_db.hpp"
#include "shell/app_config.hpp"
#include "shell/relayout_main_window.hpp"
#include "updater/updater_plugin.hpp"

namespace gs::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::PhysicalSize;

// Registers plugins as the window layer does: with their entry of the settings.
class FakeRunningApplication final : public framework::RunningApplication {
public:
    explicit FakeRunningApplication(base::Json settings) : settings_(std::move(settings)) {}
    std::vector<std::shared_ptr<framework::Plugin>> plugins;
    framework::AppHandle* app = nullptr;

    std::expected<void, std::string> register_plugin(std::shared_ptr<framework::Plugin> plugin) override {
        const auto it = settings_.find(plugin->name());
        // A plugin without an entry gets a null Json. A refused plugin returns its error here and
        // is not stored, so the list holds only plugins that initialized. The app pointer is
        // dereferenced, so it must be set first.
        if (auto ready = plugin->initialize(*app, it != settings_.end() ? *it : base::Json()); !ready) {
            return ready;
        }
        plugins.push_back(std::move(plugin));
        return {};
    }
    void exit(int) override {}

private:
    base::Json settings_;
};

fs::path fresh_dir() {
    // mkdtemp writes the chosen name over the X's in place, so the same string is the finished
    // path afterwards.
    std::string pattern = (fs::temp_directory_path() / "gs-setup-test-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
}

class SetupApplication : public ::testing::Test {
protected:
    fs::path root = fresh_dir();
    std::shared_ptr<framework::AppServices> services = std::make_shared<framework::AppServices>();
    std::shared_ptr<FakeRunningApplication> running =
        std::make_shared<FakeRunningApplication>(base::Json{{"updater", updater_settings()}});
    std::shared_ptr<fakes::FakeWindows> windows = std::make_shared<fakes::FakeWindows>();
    std::shared_ptr<fakes::FakeWindow> main = std::make_shared<fakes::FakeWindow>("main");
    std::shared_ptr<framework::Runtime> runtime = std::make_shared<framework::Runtime>();
    // Guards sleeps because the hook may run off the test's thread. The tests read the list
    // without the lock, but only after wait_idle.
    std::mutex sleeps_mutex;
    std::vector<std::chrono::nanoseconds> sleeps;
    framework::AppHandle app;

    void SetUp() override {
        services->paths = std::make_shared<framework::PathResolver>("com.grooveseek.desktop", (root / "data").string(),
                                                                    root / "home");
        services->running = running;
        services->windows = windows;
        services->runtime = runtime;
        // Records the duration and returns at once, so the expected 300 ms and 50 ms cost no real
        // time. It captures the fixture, which is why background work has to end before the test
        // does.
        services->sleep = [this](std::chrono::nanoseconds d) {
            std::lock_guard lock(sleeps_mutex);
            sleeps.push_back(d);
        };
        // The handle shares this services object instead of a snapshot, so a test can still swap
        // paths or running after SetUp.
        app = framework::AppHandle(services);
        running->app = &app;
        windows->windows.push_back(main);
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(SetupApplication, TitlesAndNudgesTheMainWindow) {
    ASSERT_TRUE(setup_application(app).has_value());
    runtime->wait_idle();
    EXPECT_EQ(main->title(), "GROOVESEEK");
    // The nudge widens by one pixel and then restores: 1440 becomes 1441, then 1440 again, with
    // the height left at 960.
    EXPECT_THAT(main->resizes(), ::testing::ElementsAre(PhysicalSize{1441, 960}, PhysicalSize{1440, 960}));
    EXPECT_THAT(sleeps, ::testing::ElementsAre(300ms, 50ms));
    ASSERT_EQ(running->plugins.size(), 1u);
    auto updater = std::dynamic_pointer_cast<updater::UpdaterPlugin>(running->plugins[0]);
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->settings().endpoints, std::vector<std::string>{"https://grooveseek.app/updates/latest.json"});
    EXPECT_NE(app.try_state<search_cache::SearchCacheDb>(), nullptr);
    EXPECT_TRUE(fs::exists(root / "data" / "com.grooveseek.desktop" / "search_cache.db"));
}

TEST_F(SetupApplication, WithoutAMainWindowSucceedsQuietly) {
    // Replaces the list that SetUp filled, so no window is labelled main. The updater must still
    // be registered, while the nudge with its two sleeps must not happen.
    windows->windows = {std::make_shared<fakes::FakeWindow>("other")};
    ASSERT_TRUE(setup_application(app).has_value());
    runtime->wait_idle();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(running->plugins.size(), 1u);
}

TEST_F(SetupApplication, AFailingTitleChangeIsIgnored) {
    // Both resizes are still expected, so the title's error must not cut the nudge short.
    main->fail_title = true;
    ASSERT_TRUE(setup_application(app).has_value());
    runtime->wait_idle();
    EXPECT_EQ(main->resizes().size(), 2u);
}

TEST_F(SetupApplication, RefusedUpdaterSettingsStopTheStart) {
    auto broken = updater_settings();
    // Only the scheme differs from the accepted endpoint, so the refusal can come from nothing
    // else.
    broken["endpoints"] = {"http://grooveseek.app/updates/latest.json"};
    running = std::make_shared<FakeRunningApplication>(base::Json{{"updater", broken}});
    // The replacement fake starts with a null app pointer; SetUp set it on the earlier one only.
    running->app = &app;
    services->running = running;
    auto result = setup_application(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "the updater endpoint `http://grooveseek.app/updates/latest.json` is not an https address");
    // Waiting first gives a nudge that was started despite the error time to show up. The title
    // must keep the fake's initial mixed case, not the capitals that setup writes.
    runtime->wait_idle();
    EXPECT_EQ(main->title(), "Grooveseek");
    EXPECT_TRUE(main->resizes().empty());
}

TEST_F(SetupApplication, WithoutAHomeKeepsTheCacheInAPrivateTemporaryFolder) {
    services->paths = std::make_shared<framework::PathResolver>("com.grooveseek.desktop", std::nullopt, std::nullopt);
    // temp_directory_path reads TMPDIR, so the fallback folder lands under root, where it can be
    // inspected and where TearDown removes it.
    setenv("TMPDIR", root.c_str(), 1);
    ASSERT_TRUE(setup_application(app).has_value());
    // Asked while TMPDIR still points at root, so that the fallback resolves to the same place
    // setup used.
    const auto dir = data_directory(app);
    unsetenv("TMPDIR");
    runtime->wait_idle();
    EXPECT_TRUE(fs::exists(dir / "search_cache.db"));
    EXPECT_FALSE(fs::exists(root / "search_cache.db")) << "never the shared temporary folder itself";
    EXPECT_EQ(dir.parent_path(), root);
    EXPECT_NE(dir, root);
    struct stat info {};
    // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check below.
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

// Keeps the set-id and sticky bits besides the nine permission bits, so a comparison with 0700
// also fails if one of those is set. When lstat fails, the expectation reports it and the zeroed
// struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(SetupApplication, MakesTheDataFolderAndTheCacheTheUsersAlone) {
    // Under this mask an ordinary 0777 folder becomes 0755 and a 0666 file 0644, so the 0700 and
    // 0600 below cannot be the mask's doing. The mask belongs to the whole process, hence the
    // restore, which waits until the runtime is idle.
    const auto old_mask = umask(022);
    ASSERT_TRUE(setup_application(app).has_value());
    runtime->wait_idle();
    umask(old_mask);
    const auto dir = data_directory(app);
    EXPECT_EQ(dir, root / "data" / "com.grooveseek.desktop");
    EXPECT_EQ(mode_of(root / "data"), 0700u) << "a missing parent too";
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "search_cache.db"), 0600u);
}

TEST_F(SetupApplication, NarrowsAnExistingDataFolderOfTheUsers) {
    const auto dir = root / "data" / "com.grooveseek.desktop";
    fs::create_directories(dir / "webview");
    for (const auto& folder : {root / "data", dir}) {
        // Sets 0755 explicitly, because the mode create_directories gives depends on the umask of
        // whoever runs the tests.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    ASSERT_TRUE(setup_application(app).has_value());
    runtime->wait_idle();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(root / "data"), 0755u) << "a parent that existed is not ours to change";
}

TEST(PrivateDirectory, LeavesSomeoneElsesFolderAsItIs) {
    // Giving a folder to another user with chown takes root's rights, so other users skip the
    // test.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs to give a folder away";
    }
    const fs::path temp = fresh_dir();
    const auto foreign = temp / "foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
    // mkdir's mode is cut down by the umask; chmod's is not, so the folder starts at exactly 0755.
    ASSERT_EQ(chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
    // A folder of another owner counts as success, yet its mode must stay untouched.
    EXPECT_TRUE(make_private_directory(foreign).has_value());
    EXPECT_EQ(mode_of(foreign), 0755u);
    fs::remove_all(temp);
}

TEST(PrivateTempDirectory, ReusesOnlyAFolderThatIsOursAlone) {
    const fs::path temp = fresh_dir();
    // The stable name is the prefix plus the effective user id, for example app-1000 for user
    // 1000.
    const auto stable = temp / ("app-" + std::to_string(geteuid()));

    auto first = private_temp_directory(temp, "app");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, stable);
    EXPECT_EQ(private_temp_directory(temp, "app"), stable) << "kept across starts";

    // Opened up by someone: no longer ours alone.
    fs::permissions(stable, fs::perms::all);
    auto opened = private_temp_directory(temp, "app");
    ASSERT_TRUE(opened.has_value());
    EXPECT_NE(*opened, stable);

    // A link planted under the name is never followed.
    fs::remove_all(stable);
    // The target is the user's own and open to the owner alone, so the link itself is the only
    // reason left to turn it down.
    fs::create_directory(temp / "elsewhere");
    fs::permissions(temp / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(temp / "elsewhere", stable);
    auto linked = private_temp_directory(temp, "app");
    ASSERT_TRUE(linked.has_value());
    EXPECT_NE(*linked, stable);
    EXPECT_NE(*linked, temp / "elsewhere");
    fs::remove_all(temp);
}

class Relayout : public ::testing::Test {
protected:
    // A size other than the 1440x960 seen above, so restoring a fixed size would fail here.
    std::shared_ptr<fakes::FakeWindow> window = std::make_shared<fakes::FakeWindow>("main", PhysicalSize{1500, 900});
    std::vector<std::chrono::nanoseconds> sleeps;
    // The sleeps vector needs no lock in this fixture: relayout_main_window is called directly and
    // its effects are checked as soon as it returns.
    framework::AppHandle app = [this] {
        auto services = std::make_shared<framework::AppServices>();
        services->sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
        return framework::AppHandle(services);
    }();
};

TEST_F(Relayout, RestoresTheSizeReadBeforeTheNudge) {
    relayout_main_window(window, app);
    EXPECT_THAT(window->resizes(), ::testing::ElementsAre(PhysicalSize{1501, 900}, PhysicalSize{1500, 900}));
    EXPECT_THAT(sleeps, ::testing::ElementsAre(300ms, 50ms));
}

TEST_F(Relayout, EndsWhenTheSizeCannotBeRead) {
    window->fail_size = true;
    relayout_main_window(window, app);
    EXPECT_TRUE(window->resizes().empty());
}

TEST_F(Relayout, IgnoresFailingResizes) {
    window->fail_resize = true;
    relayout_main_window(window, app);
    // The fake counts failed attempts too: the restoring resize is tried even though the widening
    // one failed.
    EXPECT_EQ(window->resizes().size(), 2u);
}

}  // namespace
}  // namespace gs::shell
