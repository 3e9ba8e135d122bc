/*
 * Lets a test run the application's window layer apart from the user's own folders and learn what
 * its pages did. Pages call the "report" command; the handler stores each report in a
 * mutex-guarded list, which the test can read or wait on from another thread. A report of kind
 * "done" ends the run with 0, while a watchdog thread ends it with 99 when the limit passes first.
 * The page builder registers the hashes of inline scripts along with the HTML.
 */
#include "support/window_harness.hpp"

#include <cstdlib>

#include "framework/command_authority.hpp"
#include "script_hash.hpp"
#include "shell/command_permissions.hpp"

namespace gs::testing {

// Create this before anything reads these variables, since code that has already looked up its
// folders will not see the change.
PrivateEnvironment::PrivateEnvironment() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, otherwise the folder would be made directly under the root
    // directory.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/gs-window-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    root_ = pattern;
    for (const char* dir : {"home", "data", "cache", "config", "runtime"}) {
        std::filesystem::create_directories(root_ / dir);
    }
    // The XDG rules want the runtime folder open to its owner alone, whatever the umask gave it.
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        // No session bus of our own: refuse one rather than autolaunch it.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    }
}

PrivateEnvironment::~PrivateEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void PageReports::add(base::Json report) {
    {
        // The lock ends with this block, so a waiter woken below does not at once block on a mutex
        // still held here.
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }
    changed_.notify_all();
}

std::vector<base::Json> PageReports::all() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::optional<base::Json> PageReports::first(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : reports_) {
        // Reports that are not objects are passed over before a key is looked up in them.
        if (r.is_object() && r.value("kind", "") == kind) {
            return r;
        }
    }
    return std::nullopt;
}

std::optional<base::Json> PageReports::wait_for(std::string_view kind, std::chrono::milliseconds limit) const {
    // One fixed deadline covers all rounds of the loop, so reports of other kinds cannot stretch
    // the wait. The list is searched before each wait, which means a report that arrived before
    // the call is found at once.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        for (const auto& r : reports_) {
            if (r.is_object() && r.value("kind", "") == kind) {
                return r;
            }
        }
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
            return std::nullopt;
        }
    }
}

// The flag is set under the mutex so the watchdog cannot miss it between its test and its sleep.
// The thread is joinable only if initialize ran, and it must be joined before the members it uses
// go away.
TestHooks::~TestHooks() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (watchdog_.joinable()) {
        watchdog_.join();
    }
}

std::expected<void, std::string> TestHooks::initialize(const framework::AppHandle& app,
                                                       const base::Json& /*settings*/) {
    // Call this once per object: assigning over a thread that is still joinable terminates the
    // process. The wait returns false only when the limit passed with stopping_ still false, so an
    // early wake-up does not end the app. The handle is captured by value because the thread
    // outlives this call.
    watchdog_ = std::thread([this, app] {
        std::unique_lock lock(mutex_);
        if (!stop_.wait_for(lock, limit_, [this] { return stopping_; })) {
            app.exit(99);
        }
    });
    if (on_start) {
        on_start(app);
    }
    return {};
}

void TestHooks::on_page_load(const framework::AppHandle& app, const std::string& /*window*/, const std::string& url) {
    if (on_load) {
        on_load(app, url);
    }
}

framework::CommandHandler reporting_handler(std::shared_ptr<PageReports> reports, framework::CommandHandler more) {
    return [reports, more](const framework::AppHandle& app, framework::CommandCall call,
                           framework::CommandResponder responder) {
        if (call.name == "report") {
            // Worked out first, but the exit comes last: the report is stored and answered before
            // the app is told to end.
            const bool done = call.payload.is_object() && call.payload.value("kind", "") == "done";
            reports->add(call.payload);
            responder.resolve(base::Json(nullptr));
            if (done) {
                app.exit(0);
            }
            return true;
        }
        // Returning false tells the caller that no handler took the command.
        return more ? more(app, std::move(call), std::move(responder)) : false;
    };
}

framework::Context test_context(std::shared_ptr<fakes::MapAssetProvider> pages, std::string policy,
                                std::string start_page) {
    framework::Context context;
    context.config.product_name = "Grooveseek";
    context.config.version = "0.1.16";
    context.config.identifier = "com.grooveseek.desktop";
    framework::WindowConfig main;
    main.label = "main";
    main.url = std::move(start_page);
    main.title = "Grooveseek";
    main.size = {1440, 960};
    main.min_size = framework::LogicalSize{1200, 760};
    context.config.windows.push_back(main);
    context.config.security.csp = std::move(policy);
    context.package.name = "Grooveseek";
    context.package.version = *base::SemanticVersion::parse("0.1.16");
    context.assets = std::move(pages);
    context.authority = *shell::page_command_authority();
    return context;
}

std::string script_hash(std::string_view script) { return embed::script_hash_source(script); }

// A second call for the same path replaces the HTML but adds to the hashes already listed for it.
void add_page(fakes::MapAssetProvider& pages, const std::string& path, const std::vector<InlineScript>& scripts,
              const std::string& body) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>test</title>";
    for (const auto& script : scripts) {
        html += "<script>" + script.text + "</script>";
        if (script.hashed) {
            // The hash covers exactly the text between the tags, so nothing, not even a newline,
            // may be added around it in the markup above.
            pages.page_hashes[path].push_back(script_hash(script.text));
        }
    }
    html += "</head><body>" + body + "</body></html>";
    pages.files[path] = html;
}

// The data is merged over the kind, so a "kind" inside it would win. `report("done")` sends {kind:
// "done"}, which makes reporting_handler end the app.
const std::string report_script = R"JS(
window.report = (kind, data) => window.__GROOVESEEK__.invoke("report", Object.assign({ kind }, data || {}));
)JS";

}  // namespace gs::testing
