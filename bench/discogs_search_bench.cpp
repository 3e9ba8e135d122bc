// The live Discogs search against the loopback fake under Discogs's
// allowance (60 requests per rolling minute per token), in virtual time: the
// client's sleeps advance a clock that the fake's rate limiter reads, so a
// run of several virtual minutes takes a moment.
//
// Counters: allowance_used (requests per virtual minute / allowance; target
// at least 0.9), http_429 (target 0), cards_per_minute. And the per-hit work
// without any network (parse, filter, card): target well under 1 ms. And how
// long a page's lookup takes to end once its page went away while its
// request hangs: target under 1 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/live_search.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_lookups.hpp"
#include "discogs/release_readers.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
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

void BM_LookupCancel(benchmark::State& state) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    gs::fakes::DiscogsFake fake;
    fake.answer("/releases/42", gs::fakes::FakeAnswer::json({{"styles", {"Dub"}}}).after(60s));
    fake.answer("/releases/7/rating/ann", gs::fakes::FakeAnswer::json({{"rating", 4}}).after(60s));
    auto secrets = std::make_shared<gs::fakes::FakeSecretStore>();
    secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
    auto services = std::make_shared<gs::framework::AppServices>();
    gs::credentials::keep_secret_store(*services->state, secrets);
    services->sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); };
    services->state->manage(std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{fake.base()}));
    const gs::framework::AppHandle app(services);
    struct Latency {
        double sum = 0;
        double worst = 0;
    } styles, raters;
    auto measure = [](Latency& latency, const std::function<void(const gs::search::CancelFlag&)>& lookup) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Clock::time_point set_at;
        std::thread setter([&] {
            std::this_thread::sleep_for(300ms);
            set_at = Clock::now();
            flag->store(true);
        });
        lookup(flag);
        const double seconds = std::chrono::duration<double>(Clock::now() - set_at).count();
        setter.join();
        latency.sum += seconds;
        latency.worst = std::max(latency.worst, seconds);
    };
    for (auto _ : state) {
        measure(styles, [&](const gs::search::CancelFlag& flag) {
            benchmark::DoNotOptimize(gs::discogs::fetch_release_styles(app, "u1", "42", flag));
        });
        measure(raters, [&](const gs::search::CancelFlag& flag) {
            benchmark::DoNotOptimize(gs::discogs::fetch_rater_ratings(app, "u1", 7, {"ann", "bo"}, flag));
        });
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["styles_mean_ms"] = styles.sum / n * 1e3;
    state.counters["styles_worst_ms"] = styles.worst * 1e3;
    state.counters["raters_mean_ms"] = raters.sum / n * 1e3;
    state.counters["raters_worst_ms"] = raters.worst * 1e3;
}
BENCHMARK(BM_LookupCancel)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
