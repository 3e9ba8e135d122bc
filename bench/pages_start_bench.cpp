// Start-up of the pages in the real application window: process start to the
// sign-in form being usable, beside process start to a blank page of ours,
// each start in a process of its own (forked before any toolkit starts). Each
// iteration runs both, one after the other, so they share the machine's load;
// the counters give both times and their ratio.
//
// Counters: blank_ms, signin_ms and their ratio; the sign-in start in parts
// (first_script_ms from process start; page_load_ms, page_navigation_ms,
// page_screen_ms, page_form_ms from the start page's document start).
// BENCH_VERBOSE=1 prints each run's marks.
//
// Needs a display (run it under Xvfb): bench/pages_start_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.hpp"
#include "bridge/command_bridge.hpp"
#include "framework/asset_provider.hpp"
#include "framework/gtk/application.hpp"
#include "lib/run.hpp"
#include "pages/embedded_pages.hpp"
#include "shell/app_context.hpp"
#include "support/window_harness.hpp"
#include "in_child.hpp"

namespace {

using gs::bench::in_child;

using gs::base::Json;

// At document start of every page: reports the page's load, and watches for
// the sign-in e-mail field to be enabled and handled by the page's scripts
// (React has attached its props to it). Each run waits for the mark it needs.
constexpr std::string_view start_probe = R"JS((() => {
  const mark = (name, extra = {}) => window.__GROOVESEEK__.invoke("bench_mark", { name, ...extra });
  mark("start");
  let loaded = 0, navigation = 0, screen = 0;
  window.addEventListener("app:navigation-start", () => { navigation = navigation || performance.now(); });
  window.addEventListener("load", () => {
    loaded = performance.now();
    mark("load");
  });
  const usable = () => {
    const field = document.querySelector('.login-form input[type="email"]');
    return !!field && !field.disabled && !field.closest("fieldset:disabled") &&
      Object.keys(field).some((k) => k.startsWith("__reactProps"));
  };
  const poll = () => {
    if (!screen && document.querySelector(".login-screen")) screen = performance.now();
    if (usable()) mark("signin", { page_ms: performance.now(), load_ms: loaded, navigation_ms: navigation, screen_ms: screen });
    else setTimeout(poll, 2);
  };
  poll();
})();
)JS";

constexpr std::string_view blank_page =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>GROOVESEEK</title></head>"
    "<body></body></html>";

class StartProbe final : public gs::framework::Plugin {
public:
    [[nodiscard]] std::string name() const override { return "bench_start_probe"; }
    [[nodiscard]] std::vector<std::string> page_scripts() const override { return {std::string(start_probe)}; }
};

// The embedded pages with the start page replaced by an empty one of ours.
class BlankStartPage final : public gs::framework::AssetProvider {
public:
    explicit BlankStartPage(std::shared_ptr<const gs::framework::AssetProvider> pages) : pages_(std::move(pages)) {}

    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override {
        if (path == "/index.html") {
            return std::string(blank_page);
        }
        return pages_->get(path);
    }
    void for_each(const std::function<void(std::string_view, std::string_view)>& visit) const override {
        pages_->for_each(visit);
    }
    [[nodiscard]] std::vector<std::string> csp_hashes(std::string_view html_path) const override {
        if (html_path == "/index.html") {
            return {};
        }
        return pages_->csp_hashes(html_path);
    }

private:
    std::shared_ptr<const gs::framework::AssetProvider> pages_;
};

// The state check_app_update answers for a build without a newer version:
// the start never asks an update server.
Json no_update() {
    return Json{{"configured", true},        {"available", false},     {"required", false},
                {"currentVersion", "0.0.0"}, {"version", nullptr},     {"minimumVersion", nullptr},
                {"notes", nullptr},          {"pubDate", nullptr},     {"downloadUrl", nullptr},
                {"target", nullptr},         {"manifestUrl", nullptr}, {"diagnostic", nullptr},
                {"message", nullptr}};
}

// One start of the application; answers the milliseconds from process start
// to the mark it waits for (the blank page's load, or the usable sign-in form) under "ms".
Json start_once(bool blank) {
    gs::testing::PrivateEnvironment environment;
    const auto started = std::chrono::steady_clock::now();
    const std::string wanted = blank ? "load" : "signin";
    Json result = Json::object();
    auto builder = gs::application_builder();
    builder.plugin(std::make_shared<StartProbe>());
    builder.invoke_handler([&](const gs::framework::AppHandle& app, gs::framework::CommandCall call,
                               gs::framework::CommandResponder responder) {
        if (call.name == "check_app_update") {
            responder.resolve(no_update());
            return true;
        }
        if (call.name != "bench_mark") {
            return gs::bridge::command_bridge(app, std::move(call), std::move(responder));
        }
        const auto since_start =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const auto name = call.payload.value("name", "");
        if (name == "start" && !result.contains("first_script_ms")) {
            result["first_script_ms"] = since_start;
        }
        if (name == wanted && !result.contains("ms")) {
            result["ms"] = since_start;
            // Where the page's own time went, from its document's start.
            result["page_ms"] = call.payload.value("page_ms", 0.0);
            result["page_load_ms"] = call.payload.value("load_ms", 0.0);
            result["page_navigation_ms"] = call.payload.value("navigation_ms", 0.0);
            result["page_screen_ms"] = call.payload.value("screen_ms", 0.0);
            if (std::getenv("BENCH_VERBOSE") != nullptr) {
                std::fprintf(stderr, "%s\n", gs::base::dump(call.payload).c_str());
            }
            app.exit(0);
        }
        responder.resolve(Json(nullptr));
        return true;
    });
    auto context = gs::build_context_on_thread(gs::context_thread_stack, [] {
        return gs::shell::build_context(gs::pages::embedded_assets, gs::pages::script_hashes);
    });
    if (!context) {
        return result;
    }
    if (blank) {
        context->assets = std::make_shared<BlankStartPage>(context->assets);
    }
    (void)gs::framework::gtk::run(builder, std::move(*context));
    return result;
}

void BM_SignInFormBesideBlankPage(benchmark::State& state) {
    double blank_total = 0;
    double signin_total = 0;
    double first_script_total = 0;
    double page_total = 0;
    double page_load_total = 0;
    double page_navigation_total = 0;
    double page_screen_total = 0;
    for (auto _ : state) {
        const auto blank = in_child([] { return start_once(true); });
        const auto signin = in_child([] { return start_once(false); });
        if (!blank.is_object() || !blank.contains("ms") || !signin.is_object() || !signin.contains("ms")) {
            state.SkipWithError("the application did not start (is there a display?)");
            return;
        }
        blank_total += blank["ms"].get<double>();
        signin_total += signin["ms"].get<double>();
        first_script_total += signin.value("first_script_ms", 0.0);
        page_total += signin.value("page_ms", 0.0);
        page_load_total += signin.value("page_load_ms", 0.0);
        page_navigation_total += signin.value("page_navigation_ms", 0.0);
        page_screen_total += signin.value("page_screen_ms", 0.0);
        state.SetIterationTime(signin["ms"].get<double>() / 1000.0);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["blank_ms"] = blank_total / runs;
    state.counters["signin_ms"] = signin_total / runs;
    state.counters["ratio"] = signin_total / blank_total;
    // The sign-in start in parts: to the start page's first script, and
    // from its document's start to its load and to the usable form.
    state.counters["first_script_ms"] = first_script_total / runs;
    state.counters["page_load_ms"] = page_load_total / runs;
    state.counters["page_navigation_ms"] = page_navigation_total / runs;
    state.counters["page_screen_ms"] = page_screen_total / runs;
    state.counters["page_form_ms"] = page_total / runs;
}
BENCHMARK(BM_SignInFormBesideBlankPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
