// The window layer under load, each figure beside a reference of the same
// work measured in the same run, the two interleaved (A B B A ...) for as many
// rounds as the ratios' spread needs (bench/start/compare.hpp, `Rounds`):
// - the application's start to its first page script and to its load, and the
//   memory after the load, beside a bare WebKitGTK window serving the same
//   export (whole processes timed from exec, bench/start);
// - 10,000 "discogs-search" item events (a card each) delivered to a listening
//   page through the application's event emitter, beside the same payloads
//   handed to a listening page of a bare WebKitGTK view one script call each,
//   posted to the main loop from a worker thread as the emitter's are; each
//   in a process of its own (forked before any toolkit starts).
// Counters: the medians, "<figure>_ratio" (ours over the reference) with its
// interval's ends, the rounds taken, and "resolved".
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
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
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

// Process start to the start page's first script and load, and the memory
// 2 s after the load, beside the bare window of bench/start (whole processes
// timed from exec, interleaved; medians and ratios).
void BM_StartToFirstPageScript(benchmark::State& state) {
    for (auto _ : state) {
        std::string error;
        auto counters = gs::bench::compare_starts(GS_APP_SUBJECT, GS_BARE_WINDOW, GS_PAGES_EXPORT, {"script", "load"},
                                                  "load", {}, error);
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

// The card every event carries, the same in both subjects.
gs::search::SearchCard bench_card() {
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
    return card;
}

// The listening page's count of what arrived, as `report(name, value)` hands it on.
constexpr const char* kItemCounter = R"JS(
  let next = 0, ordered = true, cards = 0;
  const received = (envelope) => {
    if (envelope.event !== "item") return;
    if (envelope.payload.idx !== next) ordered = false;
    if (envelope.payload.card && envelope.payload.card.title) cards++;
    if (++next === 10000) report("done", { received: next, ordered, cards });
  };
)JS";

Json deliver_items() {
    gs::testing::PrivateEnvironment environment;
    auto pages = std::make_shared<gs::fakes::MapAssetProvider>();
    gs::testing::add_page(*pages, "/index.html", {{gs::testing::report_script}, {std::string("(async () => {") + kItemCounter + R"JS(
  await window.__GROOVESEEK__.listen("discogs-search", (e) => received(e.payload));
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
            const auto card = bench_card();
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

// The reference: a bare WebKitGTK view in a window of the application's
// size, whose page counts the same envelopes as the application's page; a
// worker thread posts one script call a payload to the main loop.
struct BareDelivery {
    WebKitWebView* view = nullptr;
    std::thread worker;
    std::chrono::steady_clock::time_point start;
    Json result = Json::object();
};

void on_bare_report(WebKitUserContentManager* /*content*/, WebKitJavascriptResult* message, gpointer data) {
    auto& bare = *static_cast<BareDelivery*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    auto report = gs::base::parse(text);
    g_free(text);
    if (!report || !report->is_object()) {
        return;
    }
    const auto name = report->value("name", std::string());
    if (name == "listening" && !bare.worker.joinable()) {
        bare.worker = std::thread([&bare] {
            const auto card = gs::search::to_json(bench_card());
            bare.start = std::chrono::steady_clock::now();
            for (int i = 0; i < item_events; ++i) {
                const Json envelope{{"search_id", "search-1"}, {"event", "item"}, {"payload", {{"idx", i}, {"card", card}}}};
                auto* script = new std::string("received(" + gs::base::dump(envelope) + ");");
                g_main_context_invoke(
                    nullptr,
                    [](gpointer posted) -> gboolean {
                        auto* call = static_cast<std::pair<WebKitWebView*, std::string*>*>(posted);
                        webkit_web_view_evaluate_javascript(call->first, call->second->data(),
                                                            static_cast<gssize>(call->second->size()), nullptr, nullptr,
                                                            nullptr, nullptr, nullptr);
                        delete call->second;
                        delete call;
                        return G_SOURCE_REMOVE;
                    },
                    new std::pair<WebKitWebView*, std::string*>(bare.view, script));
            }
        });
    } else if (name == "done") {
        bare.result["delivery_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bare.start).count();
        bare.result["report"] = report->value("value", Json::object());
        gtk_main_quit();
    }
}

Json deliver_items_bare() {
    gs::testing::PrivateEnvironment environment;
    gtk_init(nullptr, nullptr);
    BareDelivery bare;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_bare_report), &bare);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    gtk_widget_show_all(window);
    const std::string page = std::string("<!doctype html><html><body><script>\n"
                                         "const report = (name, value) => "
                                         "window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ name, value }));\n") +
                             kItemCounter + "report(\"listening\");\n</script></body></html>";
    webkit_web_view_load_html(bare.view, page.c_str(), "https://bench.invalid/");
    const guint ceiling = g_timeout_add_seconds(
        120,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    g_source_remove(ceiling);
    if (bare.worker.joinable()) {
        bare.worker.join();
    }
    return bare.result;
}

void BM_DeliverTenThousandItemEvents(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> app_ms;
        std::vector<double> bare_ms;
        std::vector<double> ratios;
        Json last_report;
        const gs::bench::Rounds rounds{.least = 6, .most = 20};
        int round = 0;
        for (; round < rounds.most &&
               (round < rounds.least || !gs::bench::resolved(gs::bench::median_spread(ratios), rounds.close));
             ++round) {
            Json ours;
            Json reference;
            for (int turn = 0; turn < 2; ++turn) {
                if ((round % 2 == 0) == (turn == 0)) {
                    ours = in_child(deliver_items);
                } else {
                    reference = in_child(deliver_items_bare);
                }
            }
            for (const auto* result : {&ours, &reference}) {
                const bool whole = result->is_object() && result->contains("report") &&
                                   (*result)["report"].value("received", 0) == item_events &&
                                   (*result)["report"].value("ordered", false) &&
                                   (*result)["report"].value("cards", 0) == item_events;
                if (!whole) {
                    state.SkipWithError(result == &ours ? "the application's page missed events"
                                                        : "the bare page missed events");
                    return;
                }
            }
            app_ms.push_back(ours["delivery_ms"].get<double>());
            bare_ms.push_back(reference["delivery_ms"].get<double>());
            ratios.push_back(app_ms.back() / bare_ms.back());
            last_report = ours["report"];
        }
        const auto ratio = gs::bench::median_spread(ratios);
        state.SetIterationTime(gs::bench::median(app_ms) / 1000.0);
        state.counters["app_delivery_ms"] = gs::bench::median(app_ms);
        state.counters["bare_delivery_ms"] = gs::bench::median(bare_ms);
        state.counters["delivery_ratio"] = ratio.median;
        state.counters["delivery_ratio_low"] = ratio.low;
        state.counters["delivery_ratio_high"] = ratio.high;
        state.counters["rounds"] = round;
        state.counters["resolved"] = gs::bench::resolved(ratio, rounds.close) ? 1 : 0;
        state.counters["received"] = last_report.value("received", 0);
    }
}
BENCHMARK(BM_DeliverTenThousandItemEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
