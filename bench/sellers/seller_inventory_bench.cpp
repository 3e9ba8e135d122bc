// The seller inventory search over a 100-page inventory (10,000 listings)
// against the loopback Discogs and catalog-server fakes, in virtual time: the
// run's sleeps advance a clock that the Discogs rate limiter (60 requests a
// minute) reads.
//
// Counts inventory requests per page, catalog questions per page and 429
// answers: counts, not speeds (the time columns are the benchmark's own wall
// time and no figure). Targets: one inventory request and at most one catalog question
// per page, no 429. BM_SellerInventoryRefresh runs the same inventory with
// every listing already known: no catalog question at all.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/catalog_server_fake.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "sellers/seller_inventory_search.hpp"

namespace {

using gs::base::Json;
namespace sellers = gs::sellers;

// Kept a multiple of 100, since the division below drops a remainder: 10,050 listings would still
// give 100, although the last 50 need a page of their own.
constexpr std::int64_t kListings = 10'000;
// The divisor of the per-page counters in run(); it assumes pages of 100 listings.
constexpr std::int64_t kPages = kListings / 100;

// Counts the events instead of keeping them.
class CountingSink : public gs::framework::EventSink {
public:
    // Tells an item by searching the raw text, without parsing it, so only the compact spelling
    // counts: a space after the colon would leave items unchanged while events still grows.
    void emit(std::string_view, std::string payload) override {
        ++events;
        if (payload.find("\"event\":\"item\"") != std::string::npos) {
            ++items;
        }
    }
    // Atomic, so that emit may be called from several threads while run() reads the totals.
    std::atomic<std::int64_t> events{0};
    std::atomic<std::int64_t> items{0};
};

// The limiter's clock and the sleep hook both capture this, so a Bench has to stay where it was
// built. Members are destroyed in reverse order: the app handle and the services are released
// before the clock and the fakes declared above them.
struct Bench {
    gs::fakes::DiscogsFake discogs;
    gs::fakes::CatalogServerFake server;
    std::atomic<std::int64_t> virtual_ns{0};
    std::shared_ptr<gs::fakes::DiscogsRateLimiter> limiter = std::make_shared<gs::fakes::DiscogsRateLimiter>(
        [this] { return std::chrono::nanoseconds(virtual_ns.load()); });
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::shared_ptr<gs::fakes::FakeSecretStore> secrets = std::make_shared<gs::fakes::FakeSecretStore>();
    std::shared_ptr<gs::framework::Runtime> runtime = std::make_shared<gs::framework::Runtime>();
    std::shared_ptr<gs::search::SearchRegistry> registry = std::make_shared<gs::search::SearchRegistry>();
    std::shared_ptr<gs::framework::AppServices> services = std::make_shared<gs::framework::AppServices>();
    gs::framework::AppHandle app;

    // Everything is put into services before the app handle is made from it on the last line.
    Bench() {
        discogs.serve_inventory("shop", kListings);
        discogs.limit_rate(limiter);
        std::map<std::int64_t, Json> releases;
        for (std::int64_t id = 1; id <= 14; ++id) {
            releases[id] = gs::fakes::CatalogServerFake::seller_release(id);
        }
        server.serve_seller_releases(std::move(releases));
        // The key ends in u1, the same user id that run() passes to the search; the two have to
        // agree for the token to be found.
        secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
        gs::credentials::keep_secret_store(*services->state, secrets);
        services->events = sink;
        services->runtime = runtime;
        // Returns at once and moves the clock instead: a wait of one second adds 1,000,000,000 to
        // virtual_ns, which the limiter sees at its next reading.
        services->sleep = [this](std::chrono::nanoseconds wait) { virtual_ns += wait.count(); };
        services->state->manage(
            std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{discogs.base()}));
        services->state->manage(registry);
        app = gs::framework::AppHandle(services);
    }

    // The counters are totals since this Bench was built, divided by the pages of one run. They
    // hold for a single iteration on a fresh Bench: a second iteration asking for another 100
    // pages would show 2 requests per page instead of 1.
    void run(benchmark::State& state, std::vector<std::int64_t> known) {
        auto filters = gs::fakes::open_search_filters();
        filters.year_start = 0;
        filters.year_end = 9999;
        for (auto _ : state) {
            auto run_id = sellers::start_seller_inventory_search(app,
                                                                 {.seller = "shop",
                                                                  .filters = filters,
                                                                  .fetch_version_count = false,
                                                                  .known_listing_ids = known,
                                                                  .start_page = 1,
                                                                  .catalog_api_url = server.address(),
                                                                  .auth_token = "acc"},
                                                                 "u1", *registry);
            // A search that fails to start ends the benchmark with its error, and no counters are
            // set.
            if (!run_id) {
                state.SkipWithError(run_id.error().c_str());
                return;
            }
            // The search goes on in the runtime after its start has returned, so the counters may
            // be read only once the runtime is idle.
            runtime->wait_idle();
        }
        const auto pages = static_cast<double>(kPages);
        state.counters["cards"] = static_cast<double>(sink->items.load());
        state.counters["inventory_requests_per_page"] =
            static_cast<double>(discogs.requests_to("/users/shop/inventory").size()) / pages;
        state.counters["catalog_questions_per_page"] =
            static_cast<double>(server.requests_to("/catalog/releases/by-ids").size()) / pages;
        state.counters["http_429"] = static_cast<double>(limiter->refused());
        // 60e9 nanoseconds make a minute: a clock at 90,000,000,000 gives 1.5.
        state.counters["virtual_minutes"] = static_cast<double>(virtual_ns.load()) / 60e9;
        state.SetLabel("counts in virtual time; the time columns are no figure");
    }
};

void BM_SellerInventorySearch(benchmark::State& state) {
    Bench bench;
    bench.run(state, {});
}
BENCHMARK(BM_SellerInventorySearch)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SellerInventoryRefresh(benchmark::State& state) {
    Bench bench;
    std::vector<std::int64_t> known;
    // The ids come from the fake's own listings, by index from 0 to 9,999, and are gathered before
    // the timed loop begins.
    for (std::int64_t i = 0; i < kListings; ++i) {
        known.push_back(gs::fakes::DiscogsFake::inventory_listing(i)["id"].get<std::int64_t>());
    }
    bench.run(state, std::move(known));
}
BENCHMARK(BM_SellerInventoryRefresh)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
