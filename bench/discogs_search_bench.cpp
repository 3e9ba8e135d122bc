// The live Discogs search against the loopback fake under Discogs's
// allowance (60 requests per rolling minute per token), in virtual time: the
// client's sleeps advance a clock that the fake's rate limiter reads, so a
// run of several virtual minutes takes a moment.
//
// Counters: allowance_used (requests per virtual minute / allowance; target
// at least 0.9), http_429 (target 0), cards_per_minute: counts in virtual
// time, so the time columns of that line are no figure. And the per-hit work
// without any network (parse, filter, card), beside the one request each hit
// needs at the least (the same release over loopback through the same HTTP
// client), interleaved: target well under 1 ms and a small share of the
// request. And how long a page's lookup takes to end once its page went away
// while its request hangs (target under 1 s), beside a bare request through
// the HTTP client stopped by the same kind of flag.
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
#include "spread.hpp"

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
    state.SetLabel("counts in virtual time; the time columns are no figure");
}
BENCHMARK(BM_LiveSearchUnderTheRateLimit)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// What each hit costs besides its requests: the release parsed, filtered and
// turned into a card, on a recorded-shape release; beside it, interleaved, the
// least a hit's own request costs: the same release from the loopback fake.
void BM_PerHitWork(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kPairs = 2000;
    gs::fakes::DiscogsFake fake;
    const Json hit = fake.hit(123);
    fake.serve_release(123, gs::fakes::DiscogsFake::release(123));
    const std::string release_text = gs::base::dump(gs::fakes::DiscogsFake::release(123));
    const auto filters = gs::fakes::open_search_filters();
    auto client = gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(20)});
    const auto request = gs::http::Request::get(fake.base() + "/releases/123");
    const auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    for (auto _ : state) {
        std::vector<double> work_us;
        std::vector<double> request_us;
        for (int i = 0; i < kPairs; ++i) {
            const auto work_start = Clock::now();
            auto release = gs::base::parse(release_text);
            const bool keep = gs::discogs::passes_details(*release, filters, std::nullopt);
            Json card = gs::search::to_json(gs::discogs::build_card(hit, *release));
            benchmark::DoNotOptimize(keep);
            benchmark::DoNotOptimize(card);
            work_us.push_back(micros(work_start));

            const auto request_start = Clock::now();
            auto answer = client->send(request);
            if (!answer || answer->status() != 200 || !answer->bytes()) {
                state.SkipWithError("the loopback release request failed");
                return;
            }
            request_us.push_back(micros(request_start));
        }
        const double work = gs::bench::median(work_us);
        const double asked = gs::bench::median(request_us);
        state.SetIterationTime(work / 1e6);
        state.counters["work_us"] = work;
        state.counters["loopback_request_us"] = asked;
        state.counters["work_per_request"] = work / asked;
    }
    // One release a hit, in the median hit's time.
    state.SetBytesProcessed(static_cast<std::int64_t>(release_text.size()));
}
BENCHMARK(BM_PerHitWork)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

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
    std::vector<double> styles;
    std::vector<double> raters;
    std::vector<double> bare;
    // Seconds from the flag set (300 ms into the wait) to the call's return.
    auto measure = [](std::vector<double>& latencies, const std::function<void(const gs::search::CancelFlag&)>& call) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Clock::time_point set_at;
        std::thread setter([&] {
            std::this_thread::sleep_for(300ms);
            set_at = Clock::now();
            flag->store(true);
        });
        call(flag);
        const double seconds = std::chrono::duration<double>(Clock::now() - set_at).count();
        setter.join();
        latencies.push_back(seconds);
    };
    for (auto _ : state) {
        measure(styles, [&](const gs::search::CancelFlag& flag) {
            benchmark::DoNotOptimize(gs::discogs::fetch_release_styles(app, "u1", "42", flag));
        });
        measure(raters, [&](const gs::search::CancelFlag& flag) {
            benchmark::DoNotOptimize(gs::discogs::fetch_rater_ratings(app, "u1", 7, {"ann", "bo"}, flag));
        });
        measure(bare, [&](const gs::search::CancelFlag& flag) {
            auto client = gs::http::Client::build({.timeout = std::chrono::seconds(120), .cancel = flag});
            benchmark::DoNotOptimize(client->send(gs::http::Request::get(fake.base() + "/releases/42")));
        });
    }
    const double bare_ms = gs::bench::median(bare) * 1e3;
    const double styles_ms = gs::bench::median(styles) * 1e3;
    const double raters_ms = gs::bench::median(raters) * 1e3;
    state.counters["styles_ms"] = styles_ms;
    state.counters["styles_worst_ms"] = *std::max_element(styles.begin(), styles.end()) * 1e3;
    state.counters["raters_ms"] = raters_ms;
    state.counters["raters_worst_ms"] = *std::max_element(raters.begin(), raters.end()) * 1e3;
    state.counters["bare_request_ms"] = bare_ms;
    state.counters["styles_ratio"] = styles_ms / bare_ms;
    state.counters["raters_ratio"] = raters_ms / bare_ms;
    state.SetLabel("medians from the stop to the return; bare: the HTTP client alone");
}
BENCHMARK(BM_LookupCancel)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
