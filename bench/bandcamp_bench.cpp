// The release-page reader beside gumbo's bare parse of the same pages (target:
// within 1.3x), the detail phase against a fake whose pages take 200 ms,
// with the pauses taken out (target: at least 90% of four pages per 200 ms),
// and hostile pages under the size cap beside a normal page (target: within
// 2x for the pages refused before the parse; none past about a second).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bandcamp/bandcamp_search.hpp"
#include "bandcamp/bandcamp_site.hpp"
#include "bandcamp/markup_load.hpp"
#include "bandcamp/page_reader.hpp"
#include "budget_pages.hpp"
#include "fakes/bandcamp_fake.hpp"
#include "framework/app.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/repeated_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

using gs::bench::fixture;
using gs::bench::normal_page;

const std::vector<std::string>& pages() {
    static const std::vector<std::string> all = {fixture("album_full.html"), fixture("track_plain.html"),
                                                 normal_page()};
    return all;
}

void BM_GumboParse(benchmark::State& state) {
    const auto& page = pages()[static_cast<std::size_t>(state.range(0))];
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&options, output);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_GumboParse)->Arg(0)->Arg(1)->Arg(2);

void BM_ParseRelease(benchmark::State& state) {
    const auto& page = pages()[static_cast<std::size_t>(state.range(0))];
    const std::vector<std::string> tags = {"deep-house", "techno"};
    gs::bandcamp::BandcampRelease release;
    release.uri = "https://neon.bandcamp.com/album/night-drive";
    for (auto _ : state) {
        benchmark::DoNotOptimize(gs::bandcamp::parse_release(release, page, tags));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ParseRelease)->Arg(0)->Arg(1)->Arg(2);

// The detail phase of a resumed run over `count` pending releases, pauses
// (and the fetch retries' sleeps) taken out; every page answers after 200 ms.
void BM_DetailPhase(benchmark::State& state) {
    constexpr int kCount = 40;
    gs::fakes::BandcampFake fake;
    fake.pages_for_items(1, kCount, fixture("album_full.html"));
    for (int i = 1; i <= kCount; ++i) {
        fake.page("artist" + std::to_string(i) + ".bandcamp.com/album/a" + std::to_string(i),
                  gs::fakes::FakeAnswer::text(200, fixture("album_full.html"), "text/html").after(200ms));
    }
    gs::testing::TempDir dir;
    auto services = std::make_shared<gs::framework::AppServices>();
    services->sleep = [](std::chrono::nanoseconds) {};
    auto cache = *gs::search_cache::SearchCacheDb::open(dir.path());
    (void)services->state->manage(cache);
    (void)services->state->manage(std::make_shared<gs::search::SearchRegistry>());
    (void)services->state->manage(
        std::make_shared<gs::bandcamp::BandcampLoopback>(gs::bandcamp::BandcampLoopback{fake.origin()}));
    const gs::framework::AppHandle app(services);
    auto client = *gs::bandcamp::build_bandcamp_client();
    gs::bandcamp::BandcampSearchFilters filters{{"house"}, std::nullopt};
    double releases = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto id = *cache->open_or_create_search("u1", "bandcamp", "house");
        std::vector<gs::search_cache::CacheItem> items;
        for (int i = 1; i <= kCount; ++i) {
            gs::bandcamp::BandcampRelease release;
            release.uri = "https://artist" + std::to_string(i) + ".bandcamp.com/album/a" + std::to_string(i);
            items.push_back({release.uri, false, release.to_json()});
        }
        (void)cache->save_items_batch(id, items);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto outcome = gs::bandcamp::run_bandcamp_search(client, app, "bandcamp-search-1", id, filters, cancel,
                                                         {std::nullopt, true, 0});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        releases += kCount;
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
        }
    }
    const double per_second = releases / seconds;
    const double ceiling = 4.0 / 0.2;
    state.counters["releases_per_s"] = per_second;
    state.counters["of_ceiling_pct"] = 100.0 * per_second / ceiling;
}
BENCHMARK(BM_DetailPhase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

using gs::testing::repeated;

// `body` after a real page's head, grown to just under the size cap.
std::string capped_page(const std::string& body_part, const std::string& tail = "") {
    std::string page = fixture("album_full.html");
    const auto at = page.find("</body>");
    const std::size_t room = gs::bandcamp::kMaxPageBytes - page.size() - tail.size() - 16;
    page.insert(at, repeated(body_part, room / body_part.size()) + tail);
    return page;
}

struct Timed {
    const char* name;
    std::string page;
    double seconds = 0;
};

// Each page read in turn, round after round (A B C ... A B C ...), so that
// the machine's ups and downs fall on all of them alike.
void BM_HostilePagesBesideANormalPage(benchmark::State& state) {
    const std::vector<std::string> tags = {"house"};
    gs::bandcamp::BandcampRelease release;
    release.uri = "https://neon.bandcamp.com/album/night-drive";
    // Blocks nested just under the limit, as many as the budget lets through.
    const std::string block =
        repeated("<div>", gs::bandcamp::kMaxNesting - 10) + repeated("</div>", gs::bandcamp::kMaxNesting - 10);
    std::vector<Timed> pages = {
        {"normal", normal_page()},
        {"deep", capped_page("<div>")},
        {"deep_after_text", capped_page("x", repeated("<div>", gs::bandcamp::kMaxNesting + 1))},
        {"many_elements", capped_page("<p>x")},
        {"worst_read", capped_page(" ", repeated(block, (gs::bandcamp::kMaxMarkupWork - 5000) /
                                                            gs::bandcamp::measure_markup(block).work))},
    };
    std::size_t rounds = 0;
    for (auto _ : state) {
        for (auto& timed : pages) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(gs::bandcamp::parse_release(release, timed.page, tags));
            timed.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        ++rounds;
    }
    const double normal = pages.front().seconds / static_cast<double>(rounds);
    for (const auto& timed : pages) {
        const double mean = timed.seconds / static_cast<double>(rounds);
        state.counters[std::string(timed.name) + "_ms"] = mean * 1e3;
        state.counters[std::string(timed.name) + "_x"] = mean / normal;
    }
    const auto refused = [&](const Timed& timed) { return gs::bandcamp::refuse_costly_markup(timed.page).has_value(); };
    state.counters["worst_read_refused"] = refused(pages.back()) ? 1 : 0;
    state.counters["deep_refused"] = refused(pages[1]) ? 1 : 0;
}
BENCHMARK(BM_HostilePagesBesideANormalPage)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
