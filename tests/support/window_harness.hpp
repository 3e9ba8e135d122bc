#pragma once
// Running the real window layer in a test: private folders, pages that
// report through the "report" command, and a watchdog.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "fakes/map_asset_provider.hpp"
#include "framework/app_builder.hpp"

namespace gs::testing {

// HOME and the XDG folders point into a fresh folder for the life of the
// object; accessibility stays off so no helper processes outlive the test.
class PrivateEnvironment {
public:
    PrivateEnvironment();
    ~PrivateEnvironment();
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// What the pages reported, in order.
class PageReports {
public:
    void add(base::Json report);
    [[nodiscard]] std::vector<base::Json> all() const;
    // The first report whose "kind" is `kind`.
    [[nodiscard]] std::optional<base::Json> first(std::string_view kind) const;
    // Blocks until a report of that kind arrived, or the time is up.
    [[nodiscard]] std::optional<base::Json> wait_for(std::string_view kind, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<base::Json> reports_;
};

// Gives the test the running application: `on_start` once the plugins start,
// `on_page_load` after every page load. Ends the app with 99 after `limit`.
class TestHooks final : public framework::Plugin {
public:
    explicit TestHooks(std::chrono::seconds limit = std::chrono::seconds(120)) : limit_(limit) {}
    ~TestHooks() override;

    std::function<void(const framework::AppHandle&)> on_start;
    std::function<void(const framework::AppHandle&, const std::string& url)> on_load;

    [[nodiscard]] std::string name() const override { return "test_hooks"; }
    std::expected<void, std::string> initialize(const framework::AppHandle& app, const base::Json& settings) override;
    void on_page_load(const framework::AppHandle& app, const std::string& window, const std::string& url) override;

private:
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread watchdog_;
};

// A handler for the test pages: "report" records its arguments (a report of
// kind "done" ends the app with 0); other names go to `more`, if given.
[[nodiscard]] framework::CommandHandler reporting_handler(std::shared_ptr<PageReports> reports,
                                                          framework::CommandHandler more = {});

// A context with one window "main" at 1440 x 960 showing `start_page`.
[[nodiscard]] framework::Context test_context(std::shared_ptr<fakes::MapAssetProvider> pages, std::string policy,
                                              std::string start_page = "index.html");

// "'sha256-...'" of a script's text.
[[nodiscard]] std::string script_hash(std::string_view script);

// An HTML page with the given inline scripts, each hashed into `pages` for
// `path` unless its flag says otherwise.
struct InlineScript {
    std::string text;
    bool hashed = true;
};
void add_page(fakes::MapAssetProvider& pages, const std::string& path, const std::vector<InlineScript>& scripts,
              const std::string& body = "");

// The report helper every test page gets first:
// report(kind, data) -> invoke("report", {kind, ...data}).
extern const std::string report_script;

}  // namespace gs::testing
