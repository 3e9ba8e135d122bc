// The release-page parse inside its budget: a normal page, each hostile page
// (one tag with many attributes, formatting elements reopened, comments
// ended the short ways, ruby outside ruby) and the worst page the budget
// accepts, read in turn round after round (target: none over 2 s of CPU or
// 256 MiB, each page's memory peak read in a process of its own); the arena beside gumbo's own allocator on a normal page
// (target: within 1.05x); and how long a cancel takes to be seen in each
// kind of wait of a run (target: under 1 s).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bandcamp/bandcamp_search.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "bandcamp/markup_load.hpp"
#include "bandcamp/page_reader.hpp"
#include "bandcamp/parse_budget.hpp"
#include "budget_pages.hpp"
#include "fakes/bandcamp_fake.hpp"
#include "fakes/http_fake.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "search/run.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/file_text.hpp"
#include "support/hostile_pages.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Page {
    std::string name;
    std::string html;
    double wall = 0;
    double cpu = 0;
    double worst_cpu = 0;
    std::string error;
};

void BM_PagesWithinTheBudget(benchmark::State& state) {
    std::vector<Page> pages;
    for (const auto& [name, build] : gs::bench::budget_pages()) {
        pages.push_back({name, build()});
    }
    std::size_t rounds = 0;
    for (auto _ : state) {
        for (auto& page : pages) {
            gs::bandcamp::BandcampRelease release;
            const auto wall = Clock::now();
            const double cpu = thread_cpu_seconds();
            const auto read = gs::bandcamp::parse_release(release, page.html, {});
            const double used = thread_cpu_seconds() - cpu;
            page.wall += seconds_since(wall);
            page.cpu += used;
            page.worst_cpu = std::max(page.worst_cpu, used);
            page.error = read.error;
        }
        ++rounds;
    }
    const double normal = pages.front().wall / static_cast<double>(rounds);
    for (const auto& page : pages) {
        const std::string& name = page.name;
        state.counters[name + "_ms"] = page.wall / static_cast<double>(rounds) * 1e3;
        state.counters[name + "_worst_cpu_ms"] = page.worst_cpu * 1e3;
        state.counters[name + "_x"] = page.wall / static_cast<double>(rounds) / normal;
        state.counters[name + "_kb"] = static_cast<double>(page.html.size()) / 1024.0;
        state.counters[name + "_refused"] = page.error.empty() ? 0 : 1;
    }
}
BENCHMARK(BM_PagesWithinTheBudget)->Iterations(3)->Unit(benchmark::kMillisecond);

// Each page read in a fresh process of its own (bandcamp_page_peak), pages
// in turn, round after round: the most the resident memory grew by during
// the read and the most the parser's arena held (target: none over 256 MiB).
void BM_PagePeaksInTheirOwnProcess(benchmark::State& state) {
    struct Peak {
        double rss_kib = 0;
        double arena_kib = -1;  // -1: refused before the arena held it
        double cpu_ms = 0;
        int refused = 0;  // rounds in which the read refused the page
    };
    std::vector<std::pair<std::string, Peak>> peaks;
    for (const auto& [name, build] : gs::bench::budget_pages()) {
        peaks.emplace_back(name, Peak{});
    }
    for (auto _ : state) {
        for (auto& [name, peak] : peaks) {
            const auto run = gs::testing::run_program({GS_PAGE_PEAK, name});
            const auto answer = gs::base::parse(run.output);
            if (run.status != 0 || !answer) {
                state.SkipWithError(("bandcamp_page_peak " + name + ": " + run.output).c_str());
                return;
            }
            peak.rss_kib = std::max(peak.rss_kib, (*answer)["peak_kib"].get<double>());
            if ((*answer)["arena_peak_kib"].is_number()) {
                peak.arena_kib = std::max(peak.arena_kib, (*answer)["arena_peak_kib"].get<double>());
            }
            peak.cpu_ms = std::max(peak.cpu_ms, (*answer)["cpu_ms"].get<double>());
            peak.refused += (*answer)["refused"].get<bool>() ? 1 : 0;
        }
    }
    for (const auto& [name, peak] : peaks) {
        state.counters[name + "_rss_peak_mib"] = peak.rss_kib / 1024.0;
        state.counters[name + "_arena_peak_mib"] = peak.arena_kib < 0 ? -1 : peak.arena_kib / 1024.0;
        state.counters[name + "_worst_cpu_ms"] = peak.cpu_ms;
        state.counters[name + "_refused_rounds"] = peak.refused;
    }
}
BENCHMARK(BM_PagePeaksInTheirOwnProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// gumbo's own allocator (the tree freed node by node) beside the page's
// arena (dropped whole), A B A B on the same normal page.
void BM_ArenaBesideGumbosAllocator(benchmark::State& state) {
    const std::string page = gs::bench::normal_page();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    double plain = 0;
    double arena = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto start = Clock::now();
            GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
            benchmark::DoNotOptimize(output);
            gumbo_destroy_output(&options, output);
            plain += seconds_since(start);
            start = Clock::now();
            {
                auto parsed = gs::bandcamp::ParsedPage::parse(page, gs::bandcamp::page_budget(page.size()));
                benchmark::DoNotOptimize(parsed);
            }
            arena += seconds_since(start);
        }
    }
    state.counters["plain_ms"] = plain / static_cast<double>(state.iterations()) / 20 * 1e3;
    state.counters["arena_ms"] = arena / static_cast<double>(state.iterations()) / 20 * 1e3;
    state.counters["arena_x"] = arena / plain;
}
BENCHMARK(BM_ArenaBesideGumbosAllocator)->Iterations(10)->Unit(benchmark::kMillisecond);

// Reading a discover answer: the usual 60 results and a 100,000-item one.
void BM_DiscoverAnswerRead(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const std::string body = gs::base::dump(gs::base::Json{
        {"cursor", "more"}, {"result_count", count}, {"results", gs::fakes::BandcampFake::items(1, count)}});
    for (auto _ : state) {
        auto page = gs::bandcamp::read_discover_response(body);
        benchmark::DoNotOptimize(page);
    }
    state.counters["body_mib"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DiscoverAnswerRead)->Arg(60)->Arg(100'000)->Unit(benchmark::kMillisecond);

// ---- cancel latency ----

// Sets the flag after `wait` and answers the seconds from the set to the
// end of `work`.
double cancel_latency(std::chrono::milliseconds wait, std::atomic<bool>& flag, const std::function<void()>& work) {
    Clock::time_point set_at;
    std::thread setter([&] {
        std::this_thread::sleep_for(wait);
        set_at = Clock::now();
        flag.store(true);
    });
    work();
    const auto ended = Clock::now();
    setter.join();
    return std::chrono::duration<double>(ended - set_at).count();
}

struct Latency {
    double sum = 0;
    double worst = 0;
    int count = 0;
    void add(double seconds) {
        sum += seconds;
        worst = std::max(worst, seconds);
        ++count;
    }
    void report(benchmark::State& state, const std::string& name) const {
        state.counters[name + "_mean_ms"] = sum / count * 1e3;
        state.counters[name + "_worst_ms"] = worst * 1e3;
    }
};

// Sets the flag at the first event whose payload holds `needle` (any event when empty).
class CancelAtFirstEvent : public gs::framework::EventSink {
public:
    CancelAtFirstEvent(std::shared_ptr<std::atomic<bool>> flag, std::string needle)
        : flag_(std::move(flag)), needle_(std::move(needle)) {}
    void emit(std::string_view, std::string payload) override {
        if (!flag_->load() && payload.find(needle_) != std::string::npos) {
            at = Clock::now();
            flag_->store(true);
        }
    }
    Clock::time_point at{};

private:
    std::shared_ptr<std::atomic<bool>> flag_;
    std::string needle_;
};

// An application whose sleeps are real, for waits that must see the flag.
std::shared_ptr<gs::framework::AppServices> real_time_services(const gs::fakes::BandcampFake& fake,
                                                               const std::filesystem::path& dir) {
    auto services = std::make_shared<gs::framework::AppServices>();
    services->sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); };
    auto cache = *gs::search_cache::SearchCacheDb::open(dir);
    (void)services->state->manage(cache);
    (void)services->state->manage(std::make_shared<gs::search::SearchRegistry>());
    (void)services->state->manage(
        std::make_shared<gs::bandcamp::BandcampLoopback>(gs::bandcamp::BandcampLoopback{fake.origin()}));
    return services;
}

void BM_CancelLatency(benchmark::State& state) {
    gs::fakes::BandcampFake fake;
    fake.page("hang.bandcamp.com/album/a", gs::fakes::FakeAnswer::text(200, "x", "text/html").after(60s));
    fake.page("trickle.bandcamp.com/album/a",
              gs::fakes::FakeAnswer::text(200, std::string(100'000, 'x'), "text/html").trickling(20ms));
    fake.page("busy.bandcamp.com/album/a", gs::fakes::FakeAnswer::text(503, "busy", "text/html"));
    gs::testing::TempDir dir;
    const auto services = real_time_services(fake, dir.path());
    const gs::framework::AppHandle app(services);
    const std::string hostile = gs::testing::reopened_in_paragraphs(1'000, 10'000);
    Latency hanging, trickling, retry_wait, parsing;
    for (auto _ : state) {
        auto release_at = [&](const char* host, Latency& latency, std::chrono::milliseconds wait) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            auto client = *gs::bandcamp::build_bandcamp_client(flag);
            gs::bandcamp::BandcampRelease release;
            release.uri = std::string("https://") + host + "/album/a";
            const std::atomic<bool> stop{false};
            latency.add(cancel_latency(wait, *flag, [&] {
                benchmark::DoNotOptimize(gs::bandcamp::fetch_release_detail(app, release, client, {}, *flag, stop));
            }));
        };
        release_at("hang.bandcamp.com", hanging, 700ms);
        release_at("trickle.bandcamp.com", trickling, 700ms);
        release_at("busy.bandcamp.com", retry_wait, 3300ms);  // within the 15 s wait

        std::atomic<bool> parse_flag{false};
        parsing.add(cancel_latency(100ms, parse_flag, [&] {
            benchmark::DoNotOptimize(gs::bandcamp::ParsedPage::parse(
                hostile, {.max_bytes = gs::bandcamp::kMaxParseBytes, .max_cpu = 600s, .cancel = &parse_flag}));
        }));
    }
    hanging.report(state, "hanging_request");
    trickling.report(state, "trickling_body");
    retry_wait.report(state, "page_retry_wait");
    parsing.report(state, "parse");
}
BENCHMARK(BM_CancelLatency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole runs over a 100,000-item discover answer: one cancelled at its first
// status, one at its first status of stored results.
void BM_DiscoveryCancel(benchmark::State& state) {
    gs::fakes::BandcampFake fake;
    fake.discover_by_cursor(
        {{"", gs::fakes::BandcampFake::discover_page(gs::fakes::BandcampFake::items(1, 100'000), 100'000, "more")}});
    gs::testing::TempDir dir;
    const auto services = real_time_services(fake, dir.path());
    const gs::framework::AppHandle app(services);
    Latency discovery, discovery_batch;
    double first_status = 0;
    double first_batch = 0;
    int discovery_runs = 0;
    for (auto _ : state) {
        for (const char* needle : {"", "\"discovered\""}) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            auto client = *gs::bandcamp::build_bandcamp_client(flag);
            auto cache = app.try_state<gs::search_cache::SearchCacheDb>();
            auto id = *cache->open_or_create_search("u1", "bandcamp", "house" + std::to_string(discovery_runs));
            auto sink = std::make_shared<CancelAtFirstEvent>(flag, needle);
            services->events = sink;
            const Clock::time_point started = Clock::now();
            gs::bandcamp::BandcampSearchFilters filters{{"house"}, std::nullopt};
            (void)gs::bandcamp::run_bandcamp_search(client, app, "bandcamp-search-1", id, filters, flag, {});
            const auto ended = Clock::now();
            services->events = nullptr;
            const bool any = *needle == '\0';
            (any ? first_status : first_batch) += std::chrono::duration<double>(sink->at - started).count();
            (any ? discovery : discovery_batch).add(std::chrono::duration<double>(ended - sink->at).count());
            ++discovery_runs;
        }
    }
    discovery.report(state, "at_first_status");
    discovery_batch.report(state, "at_first_batch");
    state.counters["first_status_ms"] = first_status / discovery_runs * 2e3;
    state.counters["first_batch_ms"] = first_batch / discovery_runs * 2e3;
}
BENCHMARK(BM_DiscoveryCancel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
