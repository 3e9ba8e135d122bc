// The remote hybrid search over 5,000 catalog candidates (ten pages of 500)
// against the loopback catalog-server and Discogs fakes, in virtual time: the
// client's sleeps advance a clock that the Discogs rate limiter reads.
//
// Both print counts, not speeds: the time columns are the benchmark's own
// wall time and no figure. BM_RemoteHybridRun counts requests per kept card
// (catalog and Discogs requests over the cards stored).
// BM_RemoteHybridResumeAfterKill kills the run (SIGKILL of a child process) at
// random candidates, resumes it each time, and counts the Discogs requests
// repeated: targets, no repeat for a candidate whose position was recorded and
// at most one candidate repeated per kill.
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "catalog/remote_hybrid_search.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/catalog_server_fake.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using gs::base::Json;
namespace catalog = gs::catalog;

// Ids run from 1 to this number in both fakes, and it also bounds how far apart the kills can be
// drawn.
constexpr std::int64_t kCandidates = 5'000;

// Keeps every id that is not a multiple of 4, so 3,750 of the 5,000. The fakes and the expected
// card count both go through this function and must stay in agreement.
bool kept(std::int64_t id) { return id % 4 != 0; }

// Both servers are filled from the same ids, so each candidate the catalog offers has a release to
// be fetched from the Discogs fake.
struct Fakes {
    gs::fakes::DiscogsFake discogs;
    gs::fakes::CatalogServerFake server;

    Fakes() {
        std::vector<Json> all;
        all.reserve(kCandidates);
        for (std::int64_t id = 1; id <= kCandidates; ++id) {
            all.push_back(gs::fakes::CatalogServerFake::candidate(id));
            Json release = gs::fakes::DiscogsFake::release(id);
            if (!kept(id)) {
                // The changed year is the only difference between a release that should be dropped
                // and one that should be stored.
                release["year"] = 1980;
            }
            discogs.serve_release(id, release);
        }
        server.serve_candidates(std::move(all));
    }

    // Counts release requests per id from the fake's log. An id that was never asked for has no
    // entry.
    [[nodiscard]] std::map<std::int64_t, int> release_requests() const {
        std::map<std::int64_t, int> asked;
        for (const auto& request : discogs.requests()) {
            if (request.path.starts_with("/releases/")) {
                // The prefix "/releases/" is ten characters long, so "/releases/42" leaves "42"
                // for stoll, which stops at the first character that is not a digit.
                ++asked[std::stoll(request.path.substr(10))];
            }
        }
        return asked;
    }
};

// One application without a window: real services around a fake secret store, with its Discogs
// calls sent to the given base address. The members declared below have their initializers run
// before the constructor's body, which relies on them.
struct BenchApp {
    BenchApp(const std::string& discogs_base, gs::framework::Sleeper sleep) {
        // The token is stored for u1, the same user that start() runs the search as.
        secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
        gs::credentials::keep_secret_store(*services->state, secrets);
        services->runtime = runtime;
        services->sleep = std::move(sleep);
        services->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{discogs_base}));
        services->state->manage(registry);
        // Made last, once the services hold their runtime, sleeper and managed state.
        app = gs::framework::AppHandle(services);
    }
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry = std::make_shared<gs::search::SearchRegistry>();
    std::shared_ptr<gs::framework::AppServices> services = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app;
};

// Without a resume id this begins a new search; with one it continues that saved search. The
// answer comes before the work is finished, so callers keep bench and cache alive and call
// wait_idle before they read results.
std::expected<std::string, std::string> start(BenchApp& bench, gs::search_cache::SearchCacheDb& cache,
                                              const std::string& address, std::optional<std::string> resume) {
    return catalog::start_remote_hybrid_search(bench.app, gs::fakes::open_search_filters(), "u1", address, "acc",
                                               resume, *bench.registry, cache);
}

void BM_RemoteHybridRun(benchmark::State& state) {
    Fakes fakes;
    // The client's sleeps add to this clock and the limiter reads it, so a rate-limit wait passes
    // without real time. It is atomic because the two sides may run on different threads.
    std::atomic<std::int64_t> virtual_ns{0};
    auto limiter = std::make_shared<gs::fakes::DiscogsRateLimiter>(
        [&virtual_ns] { return std::chrono::nanoseconds(virtual_ns.load()); });
    fakes.discogs.limit_rate(limiter);
    gs::testing::TempDir dir;
    auto cache = gs::search_cache::SearchCacheDb::open(dir.path());
    BenchApp bench(fakes.discogs.base(), [&virtual_ns](std::chrono::nanoseconds wait) { virtual_ns += wait.count(); });

    std::string saved_id;
    for (auto _ : state) {
        auto run_id = start(bench, **cache, fakes.server.address(), std::nullopt);
        if (!run_id) {
            state.SkipWithError(run_id.error().c_str());
            return;
        }
        // The counts below are complete only once the run has gone idle.
        bench.runtime->wait_idle();
    }
    auto list = (*cache)->list_recent("u1", "discogs");
    const auto detail = (*cache)->load(list->front().id, "u1");
    const auto cards = static_cast<double>(detail->items.size());
    // A refused request was still sent, so it counts towards the cost just as an admitted one
    // does.
    const auto discogs_requests = static_cast<double>(limiter->admitted() + limiter->refused());
    const auto catalog_requests = static_cast<double>(fakes.server.candidate_requests().size());
    // Nanoseconds to minutes: 90e9 ns of summed sleeps gives 1.5.
    const double minutes = static_cast<double>(virtual_ns.load()) / 60e9;
    state.counters["kept_cards"] = cards;
    state.counters["discogs_requests"] = discogs_requests;
    state.counters["catalog_requests"] = catalog_requests;
    // For example, 5,000 Discogs and 10 catalog requests over 3,750 cards give 1.336.
    state.counters["requests_per_kept_card"] = (discogs_requests + catalog_requests) / cards;
    state.counters["http_429"] = static_cast<double>(limiter->refused());
    state.counters["virtual_minutes"] = minutes;
    state.SetLabel("counts in virtual time; the time columns are no figure");
}
// A second iteration would add its requests to the same totals while the cards are read from one
// search, so the ratio holds for a single iteration.
BENCHMARK(BM_RemoteHybridRun)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RemoteHybridResumeAfterKill(benchmark::State& state) {
    const int kills = static_cast<int>(state.range(0));
    Fakes fakes;
    gs::testing::TempDir dir;
    // The fixed seed repeats the drawn targets and pauses, though the exact moment of each kill
    // still depends on scheduling.
    std::mt19937 random(20261216);
    // With 5 kills the upper bound is 5,000 / 6 = 833, so the five draws add up to at most 4,165
    // and leave candidates for the final resume.
    std::uniform_int_distribution<std::int64_t> kill_at(1, kCandidates / (kills + 1));
    // Up to 1.5 ms of extra delay, so that kills land at different points within the handling of a
    // candidate.
    std::uniform_int_distribution<int> pause_us(0, 1500);
    const auto no_sleep = [](std::chrono::nanoseconds) {};

    std::string saved_id;
    std::set<std::int64_t> in_flight;  // first unhandled candidate after each kill
    for (auto _ : state) {
        for (int k = 0; k < kills; ++k) {
            // The log covers all earlier rounds, so the target is set relative to it: 700 requests
            // so far and a draw of 300 make 1,000.
            std::size_t asked = 0;
            for (const auto& [id, n] : fakes.release_requests()) {
                asked += static_cast<std::size_t>(n);
            }
            const std::size_t target = asked + static_cast<std::size_t>(kill_at(random));
            // The fakes go on serving and logging in the parent, and the child reaches them over
            // loopback. Threads do not survive a fork, so the child opens its own cache and builds
            // its own application.
            const pid_t child = fork();
            if (child == 0) {
                auto cache = gs::search_cache::SearchCacheDb::open(dir.path());
                BenchApp bench(fakes.discogs.base(), no_sleep);
                std::optional<std::string> resume;
                // In the first round nothing is saved yet and the child starts a new search.
                if (!saved_id.empty()) {
                    resume = saved_id;
                }
                if (!cache || !start(bench, **cache, fakes.server.address(), resume)) {
                    _exit(3);
                }
                bench.runtime->wait_idle();
                // _exit skips the destructors of objects copied from the parent, such as fakes and
                // dir, which the parent still uses.
                _exit(0);
            }
            while (true) {
                std::size_t now = 0;
                for (const auto& [id, n] : fakes.release_requests()) {
                    now += static_cast<std::size_t>(n);
                }
                // Several requests can arrive between two polls, so the count may step past the
                // target.
                if (now >= target) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            kill(child, SIGKILL);
            int status = 0;
            // Waits until the child is gone, so that the parent reads the cache as the kill left
            // it.
            waitpid(child, &status, 0);

            auto cache = gs::search_cache::SearchCacheDb::open(dir.path());
            auto list = (*cache)->list_recent("u1", "discogs");
            saved_id = list->front().id;
            // Positions count from 0 and ids from 1: offset 1,000 with 37 handled in the page
            // makes 1,038 the first unhandled id.
            const auto at = catalog::read_resume_position((*cache)->load(saved_id, "u1")->resume_state);
            in_flight.insert(at.offset + at.in_page + 1);
        }
        // The last resume is not interrupted and carries the search to its end.
        auto cache = gs::search_cache::SearchCacheDb::open(dir.path());
        BenchApp bench(fakes.discogs.base(), no_sleep);
        if (!start(bench, **cache, fakes.server.address(), saved_id)) {
            state.SkipWithError("resume failed");
            return;
        }
        bench.runtime->wait_idle();
    }

    std::int64_t repeated_candidates = 0;
    std::int64_t repeated_after_record = 0;
    std::int64_t extra_requests = 0;
    for (const auto& [id, n] : fakes.release_requests()) {
        // An id asked for three times is one repeated candidate and two extra requests. It also
        // counts as repeated after its record unless a kill left it as the first unhandled one.
        if (n > 1) {
            ++repeated_candidates;
            extra_requests += n - 1;
            repeated_after_record += in_flight.contains(id) ? 0 : 1;
        }
    }
    auto cache = gs::search_cache::SearchCacheDb::open(dir.path());
    const auto detail = (*cache)->load(saved_id, "u1");
    // Comes to 3,750, for comparison with the cards actually stored.
    std::int64_t keepers = 0;
    for (std::int64_t id = 1; id <= kCandidates; ++id) {
        keepers += kept(id) ? 1 : 0;
    }
    state.counters["kills"] = kills;
    state.counters["repeated_candidates_per_kill"] = static_cast<double>(repeated_candidates) / kills;
    state.counters["repeated_discogs_requests"] = static_cast<double>(extra_requests);
    state.counters["repeated_after_record"] = static_cast<double>(repeated_after_record);
    state.counters["cards_stored"] = static_cast<double>(detail->items.size());
    state.counters["cards_expected"] = static_cast<double>(keepers);
    state.counters["status_completed"] = detail->status == "completed" ? 1 : 0;
    state.SetLabel("counts; the time columns are no figure");
}
BENCHMARK(BM_RemoteHybridResumeAfterKill)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
