// The live Discogs search against the loopback fake under Discogs's
// allowance (60 requests per rolling minute per token), in virtual time: the
// client's sleeps advance a clock that the fake's rate limiter reads, so a
// run of several virtual minutes takes a moment.
//
// Counters: allowance_used (requests per virtual minute / allowance; target
// at least 0.9), http_429 (target 0), cards_per_minute. And the per-hit work
// without any network (parse, filter, card): target well under 1 ms.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/live_search.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/recording_event_sink.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_card.hpp"

namespace {

using gs::base::Json;

void BM_LiveSearchUnderTheRateLimit(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    std::atomic<std::int64_t> virtual_ns{0};
    auto limiter = std::make_shared<gs::fakes::DiscogsRateLimiter>(
        [&virtual_ns] { return std::chrono::nanoseconds(virtual_ns.load()); });

    gs::fakes::DiscogsFake fake;
    std::vector<std::vector<Json>> results;
    for (int page = 0; page < pages; ++page) {
        std::vector<Json> hits;
        for (int i = 0; i < 50; ++i) {
            const std::int64_t id = page * 50 + i + 1;
            fake.serve_release(id, gs::fakes::DiscogsFake::release(id));
            hits.push_back(fake.hit(id));
        }
        results.push_back(std::move(hits));
    }
    fake.serve_search(std::move(results));
    fake.limit_rate(limiter);

    auto sink = std::make_shared<gs::fakes::RecordingEventSink>();
    auto services = std::make_shared<gs::framework::AppServices>();
    services->events = sink;
    services->sleep = [&virtual_ns](std::chrono::nanoseconds wait) { virtual_ns += wait.count(); };
    services->state->manage(std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{fake.base()}));
    const gs::framework::AppHandle app(services);
    auto client = gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(20)});
    const auto filters = gs::fakes::open_search_filters();

    std::int64_t cards = 0;
    for (auto _ : state) {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto result = gs::discogs::run_discogs_search(app, *client, "bench-token", "search-bench", filters, cancel);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
    }
    for (const auto& event : sink->events()) {
        if (event.payload.find(R"("event":"item")") != std::string::npos) {
            ++cards;
        }
    }
    const double minutes = static_cast<double>(virtual_ns.load()) / 60e9;
    const double requests = static_cast<double>(limiter->admitted() + limiter->refused());
    state.counters["virtual_minutes"] = minutes;
    state.counters["requests"] = requests;
    state.counters["allowance_used"] = requests / minutes / limiter->allowance();
    state.counters["http_429"] = static_cast<double>(limiter->refused());
    state.counters["cards_per_minute"] = static_cast<double>(cards) / minutes;
}
BENCHMARK(BM_LiveSearchUnderTheRateLimit)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// What each hit costs besides its requests: the release parsed, filtered and
// turned into a card, on a recorded-shape release.
void BM_PerHitWork(benchmark::State& state) {
    gs::fakes::DiscogsFake fake;
    const Json hit = fake.hit(123);
    const std::string release_text = gs::base::dump(gs::fakes::DiscogsFake::release(123));
    const auto filters = gs::fakes::open_search_filters();
    for (auto _ : state) {
        auto release = gs::base::parse(release_text);
        const bool keep = gs::discogs::passes_details(*release, filters, std::nullopt);
        Json card = gs::search::to_json(gs::discogs::build_card(hit, *release));
        benchmark::DoNotOptimize(keep);
        benchmark::DoNotOptimize(card);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(release_text.size()));
}
BENCHMARK(BM_PerHitWork)->Unit(benchmark::kMicrosecond);

}  // namespace
