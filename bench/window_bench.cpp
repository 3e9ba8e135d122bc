// The window layer under load: the application's start to its first page
// script and the memory after the load, beside a bare WebKitGTK window
// serving the same export (whole processes timed from exec, bench/start), and
// 10,000 "discogs-search" item events (a card each) delivered to a listening
// page, in a process of its own (forked before any toolkit starts).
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
#include "in_child.hpp"
#include "lib/run.hpp"
#include "pages/embedded_pages.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"
#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "start/compare.hpp"
#include "support/window_harness.hpp"

namespace {

using gs::bench::in_child;

using namespace std::chrono_literals;
using gs::base::Json;

// Process start to the start page's first script, first frame with content and load, and the memory
// 2 s after the load, beside the bare window of bench/start (whole processes
// timed from exec, interleaved; medians and ratios).
void BM_StartToFirstPageScript(benchmark::State& state) {
    for (auto _ : state) {
        std::string error;
        auto counters = gs::bench::compare_starts(GS_APP_SUBJECT, GS_BARE_WINDOW, GS_PAGES_EXPORT,
                                                  {"script", "paint", "load"}, "load", 6, error);
        if (!counters) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime((*counters)["app_script_ms"] / 1000.0);
        for (const auto& [name, value] : *counters) {
            state.counters[name] = value;
        }
    }
}
BENCHMARK(BM_StartToFirstPageScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
