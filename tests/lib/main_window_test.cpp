// The application as `run` assembles it, with the embedded pages, under the
// test display: title, size nudge, minimum size, screenshot, local storage.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/command_bridge.hpp"
#include "fakes/recording_url_opener.hpp"
#include "framework/gtk/application.hpp"
#include "framework/gtk/desktop.hpp"
#include "lib/run.hpp"
#include "pages/embedded_pages.hpp"
#include "shell/app_context.hpp"
#include "support/window_harness.hpp"

namespace gs::testing {
namespace {

using namespace std::chrono_literals;
using base::Json;
using framework::PhysicalSize;

// Runs at document start of every page: reports what the page looked like
// once it settled, and every policy violation it met.
constexpr std::string_view probe_script = R"JS((() => {
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective + " " + e.blockedURI));
  const call = (name, args) => window.__GROOVESEEK__.invoke(name, args).then((ok) => ({ ok }), (err) => ({ err }));
  window.addEventListener("load", () => setTimeout(async () => window.__GROOVESEEK__.invoke("report", {
    kind: "loaded", violations, text: document.body ? document.body.innerText : "",
    // The address the window loaded: the pages may move on to another route by then.
    href: performance.getEntriesByType("navigation")[0]?.name ?? location.href,
    cancel: await call("cancel_discogs_search", { searchId: "search-1" }),
    cancel_without_id: await call("cancel_discogs_search", {}),
  }), 500));
  // Once the page shows text (the start page itself shows none and moves on)
  // and two frames later, when it has been drawn.
  const shown = () => document.body && document.body.innerText.trim() !== ""
    ? requestAnimationFrame(() => requestAnimationFrame(() => window.__GROOVESEEK__.invoke("report", { kind: "shown" })))
    : setTimeout(shown, 100);
  window.addEventListener("load", shown);
})();
)JS";

class Probe final : public framework::Plugin {
public:
    [[nodiscard]] std::string name() const override { return "probe"; }
    [[nodiscard]] std::vector<std::string> page_scripts() const override { return {std::string(probe_script)}; }
};

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            out += buffer.data();
        }
        pclose(pipe);
    }
    return out;
}

std::filesystem::path artifacts_dir() {
    const char* dir = std::getenv("GS_ARTIFACTS");
    std::filesystem::path path = dir != nullptr && *dir != '\0' ? dir : GS_DEFAULT_ARTIFACTS;
    std::filesystem::create_directories(path);
    return path;
}

// Waits until the window's size differs from `from`, or gives up after 30 s.
PhysicalSize size_after_change(framework::Window& window, PhysicalSize from) {
    PhysicalSize now = from;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        now = window.inner_size().value_or(from);
        if (!(now == from)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return now;
}

// Follows the start-up nudge through the app's sleeps, which the nudge task
// takes on the runtime: the size before it, the widened size (waited for
// before the nudge's 50 ms begin, so that a busy machine cannot hide it from
// the test) and the end of the task. Real sleeps still pass.
class NudgeWatch {
public:
    // Becomes the app's sleep; called before the start-up hook runs.
    static void install(const std::shared_ptr<NudgeWatch>& watch, const framework::AppHandle& app) {
        // A weak hold: the services own this sleep.
        app.services()->sleep = [watch, services = std::weak_ptr(app.services())](std::chrono::nanoseconds duration) {
            if (auto held = services.lock()) {
                watch->sleep(framework::AppHandle(held), duration);
            } else {
                std::this_thread::sleep_for(duration);
            }
        };
    }

    // The main window's size once the task has put it back, or nothing when
    // it never did.
    std::optional<PhysicalSize> wait_until_restored(const framework::AppHandle& app) {
        std::optional<PhysicalSize> nudged;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 30s, [this] { return done_; }) || !nudged_) {
                return std::nullopt;
            }
            nudged = nudged_;
        }
        auto window = app.window("main");
        if (!window) {
            return std::nullopt;
        }
        const auto restored = size_after_change(*window, *nudged);
        return restored == *nudged ? std::nullopt : std::optional(restored);
    }

    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    [[nodiscard]] std::optional<PhysicalSize> before() const {
        std::lock_guard lock(mutex_);
        return before_;
    }
    [[nodiscard]] std::optional<PhysicalSize> nudged() const {
        std::lock_guard lock(mutex_);
        return nudged_;
    }

private:
    void sleep(const framework::AppHandle& app, std::chrono::nanoseconds duration) {
        auto window = app.window("main");
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        }
        if (window && duration == 300ms) {
            auto size = window->inner_size();
            std::lock_guard lock(mutex_);
            before_ = size ? std::optional(*size) : std::nullopt;
        } else if (window && duration == 50ms) {
            // The task has just asked for the wider size.
            const auto from = before().value_or(PhysicalSize{});
            const auto now = size_after_change(*window, from);
            std::lock_guard lock(mutex_);
            nudged_ = now == from ? std::nullopt : std::optional(now);
        }
        std::this_thread::sleep_for(duration);
        if (duration == 50ms) {
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::optional<PhysicalSize> before_;
    std::optional<PhysicalSize> nudged_;
    bool done_ = false;
};

class MainWindow : public ::testing::Test {
protected:
    PrivateEnvironment environment;
    std::shared_ptr<PageReports> reports = std::make_shared<PageReports>();
    // The bound of the whole run: on a busy machine the start and the first pages take a while.
    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>(std::chrono::seconds(100));
    std::thread driver;

    // The real assembly with the embedded pages; the URL opener records, and
    // `drive` runs on a thread of its own once the app has started.
    // With a watch, the test follows the start-up nudge.
    int run_app(std::function<void(const framework::AppHandle&)> drive, std::shared_ptr<NudgeWatch> watch = nullptr) {
        auto builder = application_builder();
        builder.plugin(std::make_shared<framework::OpenerPlugin>(std::make_shared<fakes::RecordingUrlOpener>()));
        builder.plugin(std::make_shared<Probe>());
        builder.plugin(hooks);
        builder.invoke_handler(reporting_handler(reports, bridge::command_bridge));
        hooks->on_start = [this, drive, watch](const framework::AppHandle& app) {
            if (watch) {
                NudgeWatch::install(watch, app);
            }
            driver = std::thread([drive, app] { drive(app); });
        };
        auto context = shell::build_context(pages::embedded_assets, pages::script_hashes);
        EXPECT_TRUE(context.has_value());
        auto ran = framework::gtk::run(builder, std::move(*context));
        if (driver.joinable()) {
            driver.join();
        }
        EXPECT_TRUE(ran.has_value()) << ran.error();
        return ran.value_or(-1);
    }
};

TEST_F(MainWindow, StartsTitledWithTheEmbeddedPageAndIsPhotographed) {
    std::string x_title;
    std::filesystem::path shot = artifacts_dir() / "main-window.png";
    std::filesystem::remove(shot);
    const int code = run_app([&](const framework::AppHandle& app) {
        if (!reports->wait_for("loaded", 30s)) {
            return app.exit(2);
        }
        auto window = app.window("main");
        const auto id = std::to_string(framework::gtk::x11_window_id(*window));
        x_title = command_output("xprop -id " + id + " _NET_WM_NAME");
        // The start page draws nothing and moves on to the sign-in screen; on
        // a busy machine that can take a while. Once the page says it has drawn
        // its text, grab until the picture shows more than the bare background.
        if (!reports->wait_for("shown", 45s)) {
            return app.exit(3);
        }
        for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
            (void)std::system(("import -window " + id + " " + shot.string()).c_str());
            if (std::stoi("0" + command_output("convert " + shot.string() + " -format %k info:")) > 1) {
                break;
            }
            std::this_thread::sleep_for(300ms);
        }
        app.exit(0);
    });
    ASSERT_EQ(code, 0);
    const auto loaded = reports->first("loaded").value_or(Json::object());
    EXPECT_EQ(loaded["href"], "grooveseek://localhost/index.html");
    EXPECT_EQ(loaded["violations"], Json::array()) << "the page's own scripts must pass its policy";
    // The application's commands reach the command bridge.
    EXPECT_EQ(loaded["cancel"], (Json{{"ok", nullptr}}));
    EXPECT_THAT(loaded["cancel_without_id"].value("err", ""), ::testing::HasSubstr("searchId"));
    EXPECT_THAT(x_title, ::testing::HasSubstr("\"GROOVESEEK\""));
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::stoi("0" + command_output("convert " + shot.string() + " -format %k info:")), 1)
        << "the screenshot shows nothing but the background";
}

TEST_F(MainWindow, NudgesOnePixelWiderAndReturns) {
    auto watch = std::make_shared<NudgeWatch>();
    std::optional<PhysicalSize> restored;
    const int code = run_app(
        [&](const framework::AppHandle& app) {
            restored = watch->wait_until_restored(app);
            app.exit(0);
        },
        watch);
    ASSERT_EQ(code, 0);
    EXPECT_THAT(watch->sleeps(), ::testing::ElementsAre(300ms, 50ms));
    EXPECT_EQ(watch->before(), (PhysicalSize{1440, 960}));
    EXPECT_EQ(watch->nudged(), (PhysicalSize{1441, 960}));
    EXPECT_EQ(restored, (PhysicalSize{1440, 960}));
}

TEST_F(MainWindow, CannotShrinkBelowTheMinimumSize) {
    PhysicalSize smallest{};
    PhysicalSize allowed{};
    // The start-up nudge must be over first: its restore would undo the shrink.
    auto watch = std::make_shared<NudgeWatch>();
    const int code = run_app(
        [&](const framework::AppHandle& app) {
            const auto before = watch->wait_until_restored(app);
            auto window = app.window("main");
            if (!before || !window || !reports->wait_for("loaded", 30s)) {
                return app.exit(2);
            }
            (void)window->set_inner_size({1000, 600});
            smallest = size_after_change(*window, *before);
            (void)window->set_inner_size({1250, 800});
            allowed = size_after_change(*window, smallest);
            app.exit(0);
        },
        watch);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(smallest, (PhysicalSize{1200, 760}));
    EXPECT_EQ(allowed, (PhysicalSize{1250, 800}));
}

// One start of an application whose page reads and then sets a value in
// local storage; answers the value it read (null when there was none).
Json start_with_storage_page() {
    auto pages = std::make_shared<fakes::MapAssetProvider>();
    add_page(*pages, "/index.html", {{report_script}, {R"JS(
(async () => {
  const before = localStorage.getItem("grooveseek.language");
  localStorage.setItem("grooveseek.language", "en");
  await report("done", { before });
})();
)JS"}});
    auto reports = std::make_shared<PageReports>();
    framework::Builder builder;
    builder.plugin(std::make_shared<TestHooks>());
    builder.invoke_handler(reporting_handler(reports));
    auto ran = framework::gtk::run(builder, test_context(pages, "default-src 'self'"));
    if (!ran || *ran != 0) {
        return "the app did not finish";
    }
    return reports->first("done").value_or(Json::object())["before"];
}

// Each start is a process of its own (forked before any toolkit runs here),
// sharing the data folder.
TEST(LocalStorage, SurvivesARestart) {
    PrivateEnvironment environment;
    for (const char* expected : {"null", "\"en\""}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(base::dump(start_with_storage_page()) == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the start expecting " << expected << " crashed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the start expecting " << expected;
    }
}

TEST(StartFailure, WithoutADisplayTheProcessEndsWith101) {
    PrivateEnvironment environment;
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(GS_EXECUTABLE) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        out += buffer.data();
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_THAT(out, ::testing::HasSubstr("running the application failed: cannot open the display"));
}

TEST(StartFailure, AFailingSetUpHookKeepsTheApplicationFromRunning) {
    PrivateEnvironment environment;
    auto pages = std::make_shared<fakes::MapAssetProvider>();
    pages->files["/index.html"] = "<!DOCTYPE html><p>x</p>";
    framework::Builder builder;
    builder.plugin(std::make_shared<TestHooks>());
    builder.setup([](const framework::AppHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("the updater settings are wrong"));
    });
    auto ran = framework::gtk::run(builder, test_context(pages, ""));
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "the set-up hook failed: the updater settings are wrong");
}

}  // namespace
}  // namespace gs::testing
