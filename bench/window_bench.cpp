// The window layer under load, each run in a process of its own (forked
// before any toolkit starts): time from process start to the first page
// script with the peak memory of the UI and web processes, and 10,000
// "discogs-search" item events (a card each) delivered to a listening page.
//
// Needs a display (run it under Xvfb): bench/window_bench
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/gtk/application.hpp"
#include "lib/run.hpp"
#include "pages/embedded_pages.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"
#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "support/window_harness.hpp"
#include "in_child.hpp"

namespace {

using gs::bench::in_child;

using namespace std::chrono_literals;
using gs::base::Json;

// The peak resident size in KiB of this process's web-content helper.
long web_process_peak_kib() {
    long peak = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const std::string me = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status("/proc/" + pid + "/status");
        std::string line;
        std::string name;
        std::string parent;
        long hwm = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) {
                name = line.substr(5);
            } else if (line.starts_with("PPid:")) {
                parent = line.substr(5);
            } else if (line.starts_with("VmHWM:")) {
                hwm = std::stol(line.substr(6));
            }
        }
        if (name.find("WebKitWebProces") != std::string::npos && parent.find(me) != std::string::npos) {
            peak = std::max(peak, hwm);
        }
    }
    closedir(proc);
    return peak;
}

// At document start of every page: tells native code that the page's
// scripts are running, and reports again when the page has loaded.
constexpr std::string_view first_script_probe = R"JS((() => {
  window.__GROOVESEEK__.invoke("first_script");
  window.addEventListener("load", () => setTimeout(() => window.__GROOVESEEK__.invoke("loaded"), 300));
})();
)JS";

class FirstScriptProbe final : public gs::framework::Plugin {
public:
    [[nodiscard]] std::string name() const override { return "bench_probe"; }
    [[nodiscard]] std::vector<std::string> page_scripts() const override { return {std::string(first_script_probe)}; }
};

Json start_once() {
    gs::testing::PrivateEnvironment environment;
    const auto started = std::chrono::steady_clock::now();
    Json result = Json::object();
    auto builder = gs::application_builder();
    builder.plugin(std::make_shared<FirstScriptProbe>());
    builder.invoke_handler([&](const gs::framework::AppHandle& app, gs::framework::CommandCall call,
                               gs::framework::CommandResponder responder) {
        if (call.name == "first_script" && !result.contains("first_script_ms")) {
            result["first_script_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        } else if (call.name == "loaded") {
            result["web_peak_kib"] = web_process_peak_kib();
            app.exit(0);
        } else {
            return false;
        }
        responder.resolve(gs::base::Json(nullptr));
        return true;
    });
    auto context = gs::build_context_on_thread(gs::context_thread_stack, [] {
        return gs::shell::build_context(gs::pages::embedded_assets, gs::pages::script_hashes);
    });
    (void)gs::framework::gtk::run(builder, std::move(*context));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    result["ui_peak_kib"] = usage.ru_maxrss;
    return result;
}

void BM_StartToFirstPageScript(benchmark::State& state) {
    for (auto _ : state) {
        const auto result = in_child(start_once);
        if (!result.is_object() || !result.contains("first_script_ms")) {
            state.SkipWithError("the application did not start (is there a display?)");
            return;
        }
        state.SetIterationTime(result["first_script_ms"].get<double>() / 1000.0);
        state.counters["ui_peak_MiB"] = result.value("ui_peak_kib", 0.0) / 1024.0;
        state.counters["web_peak_MiB"] = result.value("web_peak_kib", 0.0) / 1024.0;
    }
}
BENCHMARK(BM_StartToFirstPageScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int item_events = 10'000;

Json deliver_items() {
    gs::testing::PrivateEnvironment environment;
    auto pages = std::make_shared<gs::fakes::MapAssetProvider>();
    gs::testing::add_page(*pages, "/index.html", {{gs::testing::report_script}, {R"JS(
(async () => {
  let next = 0, ordered = true, cards = 0;
  await window.__GROOVESEEK__.listen("discogs-search", (e) => {
    if (e.payload.event !== "item") return;
    if (e.payload.payload.idx !== next) ordered = false;
    if (e.payload.payload.card && e.payload.payload.card.title) cards++;
    if (++next === 10000) report("done", { received: next, ordered, cards });
  });
  await report("listening");
})();
)JS"}});
    auto reports = std::make_shared<gs::testing::PageReports>();
    auto hooks = std::make_shared<gs::testing::TestHooks>(std::chrono::seconds(120));
    Json result = Json::object();
    std::thread emitter;
    hooks->on_start = [&](const gs::framework::AppHandle& app) {
        emitter = std::thread([&, app] {
            if (!reports->wait_for("listening", 60s)) {
                return;
            }
            gs::search::SearchCard card;
            card.title = "Selected Ambient Works 85-92";
            card.artist = "Aphex Twin";
            card.year = 1992;
            card.have = 50000;
            card.want = 20000;
            card.genres = {"Electronic"};
            card.styles = {"Ambient", "Techno"};
            card.formats = {"Vinyl", "LP", "Album"};
            card.country = "UK";
            card.uri = "https://www.discogs.com/release/1";
            card.thumb = "https://i.discogs.com/thumb.jpg";
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < item_events; ++i) {
                gs::search::emit_search_event(app, "search-1", "item",
                                              Json{{"idx", i}, {"card", gs::search::to_json(card)}});
            }
            const auto done = reports->wait_for("done", 60s);
            result["delivery_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (done) {
                result["report"] = *done;
            }
        });
    };
    gs::framework::Builder builder;
    builder.plugin(hooks);
    builder.invoke_handler(gs::testing::reporting_handler(reports));
    (void)gs::framework::gtk::run(builder, gs::testing::test_context(pages, gs::shell::main_window_csp()));
    emitter.join();
    return result;
}

void BM_DeliverTenThousandItemEvents(benchmark::State& state) {
    for (auto _ : state) {
        const auto result = in_child(deliver_items);
        if (!result.is_object() || !result.contains("report")) {
            state.SkipWithError("the events did not all arrive");
            return;
        }
        state.SetIterationTime(result["delivery_ms"].get<double>() / 1000.0);
        state.counters["received"] = result["report"].value("received", 0);
        state.counters["in_order"] = result["report"].value("ordered", false) ? 1 : 0;
        state.counters["with_card"] = result["report"].value("cards", 0);
    }
}
BENCHMARK(BM_DeliverTenThousandItemEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
