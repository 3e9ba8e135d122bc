/*
 * Wires a search to fakes through one set of app services and lets a test read back what the run
 * did. A test first sets up the answers of the two fakes, then starts the command; the task it
 * leaves behind sends events into the sink, waits through the replaced sleep and writes to the
 * shared cache and registry. Results are complete once the runtime is idle, so the lookups belong
 * after that wait. Events and recorded sleeps are written by the running task and read by the
 * test, so each has a mutex and is handed out as a copy.
 */
#pragma once
// A remote hybrid search against the two loopback fakes: Discogs and the
// catalog server. Sleeps are virtual (recorded, with a hook), tasks run on a
// private runtime, the cache lives in a private folder, and every "item"
// event is checked, as it arrives, against the cards already stored.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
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

namespace gs::testing {

// One event as the sink saw it. An event under another name than "discogs-search", or one that
// does not parse, is kept with empty fields, so a lookup by run id passes over it.
struct RunEvent {
    std::string search_id;
    std::string kind;
    base::Json payload;
    bool stored_before = false;  // "item": its card was in the cache already
};

// Keeps every event; checks each card against the running saved search.
class StoreCheckingSink : public framework::EventSink {
public:
    explicit StoreCheckingSink(std::shared_ptr<search_cache::SearchCacheDb> cache) : cache_(std::move(cache)) {}

    // Does its cache check inside the emit call, before the search can go on. That is what makes
    // stored_before a statement about order: a card written after its event would not be found
    // here.
    void emit(std::string_view name, std::string payload) override {
        auto envelope = base::parse(payload);
        RunEvent event;
        if (name == "discogs-search" && envelope) {
            event = {(*envelope)["search_id"], (*envelope)["event"], (*envelope)["payload"], false};
        }
        if (event.kind == "item") {
            // Looks for the search that is still marked as running. A card sent after the run had
            // been closed would therefore count as not stored.
            if (auto running = cache_->find_running("u1", "discogs"); running && *running) {
                if (auto saved = cache_->load(**running, "u1")) {
                    for (const auto& item : saved->items) {
                        // The "or" keeps a match once found while the loop goes on over later
                        // cards. Cards are compared whole, so a stored card that differs in one
                        // field does not count.
                        event.stored_before = event.stored_before || item == event.payload["card"];
                    }
                }
            }
        }
        // Taken after the cache lookup, so that a reader of events() does not wait for the cache.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    [[nodiscard]] std::vector<RunEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::shared_ptr<search_cache::SearchCacheDb> cache_;
    mutable std::mutex mutex_;
    std::vector<RunEvent> events_;
};

class RemoteHybridTest : public ::testing::Test {
protected:
    // The cache has to be open before the sink and the state receive it, and the services are
    // filled before the app handle is made from them.
    RemoteHybridTest() {
        auto opened = search_cache::SearchCacheDb::open(dir_.path());
        EXPECT_TRUE(opened.has_value()) << opened.error();
        cache = *opened;
        sink = std::make_shared<StoreCheckingSink>(cache);
        // The token is filed under "u1", the user that start() passes. Other users have none,
        // which the test for a missing token relies on.
        secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
        services->events = sink;
        credentials::keep_secret_store(*services->state, secrets);
        services->runtime = runtime;
        // Returns at once, so waits of several seconds cost no real time. A test sees them in
        // sleeps() or acts on them through the hook.
        services->sleep = [this](std::chrono::nanoseconds wait) {
            std::function<void(std::chrono::nanoseconds)> hook;
            {
                std::lock_guard lock(mutex_);
                sleeps_.push_back(wait);
                // The hook is copied under the lock and called without it. It may then call
                // sleeps() or on_sleep() itself without blocking on the same mutex.
                hook = on_sleep_;
            }
            if (hook) {
                hook(wait);
            }
        };
        // Points the Discogs client at the loopback fake through the app state.
        services->state->manage(std::make_shared<discogs::DiscogsApiBase>(discogs::DiscogsApiBase{discogs.base()}));
        services->state->manage(cache);
        services->state->manage(registry);
        app = framework::AppHandle(services);
    }

    // A task may still use the fakes, the cache and the sleep function, which holds a pointer to
    // this fixture. Waiting here keeps them alive until it has ended, even when a test stopped
    // early.
    ~RemoteHybridTest() override { runtime->wait_idle(); }

    // Candidates 1..n (ids first_id + i), each with a Discogs release that
    // passes the open filters unless its id is in `dropped`.
    static std::vector<base::Json> candidates(std::int64_t first_id, std::int64_t n) {
        std::vector<base::Json> out;
        for (std::int64_t i = 0; i < n; ++i) {
            out.push_back(fakes::CatalogServerFake::candidate(first_id + i));
        }
        return out;
    }
    // The second argument is a count and not the last id: (101, 5, {102}, {104}) serves 101, 102,
    // 103 and 105, with 102 set to 1980 so that the year filter drops it. Ids in `missing` are
    // skipped and get no release.
    void serve_releases(std::int64_t first_id, std::int64_t n, const std::vector<std::int64_t>& dropped = {},
                        const std::vector<std::int64_t>& missing = {}) {
        for (std::int64_t id = first_id; id < first_id + n; ++id) {
            if (std::find(missing.begin(), missing.end(), id) != missing.end()) {
                continue;
            }
            base::Json release = fakes::DiscogsFake::release(id);
            if (std::find(dropped.begin(), dropped.end(), id) != dropped.end()) {
                release["year"] = 1980;
            }
            discogs.serve_release(id, release);
        }
    }

    // Answers as soon as the command does, while the task may still be running. Needed directly
    // when a command should fail, or when the run id is wanted during the run.
    std::expected<std::string, std::string> start(const search::SearchFilters& filters,
                                                  std::optional<std::string> resume = std::nullopt,
                                                  const std::string& auth_token = "acc-1") {
        return catalog::start_remote_hybrid_search(app, filters, "u1", catalog.address(), auth_token, resume, *registry,
                                                   *cache);
    }

    // Starts, waits for the task to end, and answers the run id.
    std::string run_to_end(const search::SearchFilters& filters, std::optional<std::string> resume = std::nullopt) {
        auto run_id = start(filters, std::move(resume));
        EXPECT_TRUE(run_id.has_value()) << run_id.error();
        runtime->wait_idle();
        // A failed start is reported above and gives an empty id, so the test goes on to its own
        // checks without reading a missing value.
        return run_id.value_or("");
    }

    // Set it before the start, or the first waits may pass without it.
    void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // An empty kind selects all events of the run. The arrival order is kept, so tests can address
    // them by index.
    [[nodiscard]] std::vector<RunEvent> events(const std::string& run_id, std::string_view kind = {}) const {
        std::vector<RunEvent> out;
        for (auto& event : sink->events()) {
            if (event.search_id == run_id && (kind.empty() || event.kind == kind)) {
                out.push_back(event);
            }
        }
        return out;
    }

    // The only saved search of the user.
    [[nodiscard]] search_cache::SavedSearchDetail saved() const {
        auto list = cache->list_recent("u1", "discogs");
        EXPECT_TRUE(list.has_value());
        EXPECT_EQ(list->size(), 1U);
        // The list is tested before front() is used, so a missing saved search shows as failed
        // checks and not as undefined behaviour. The default detail at the end serves the same
        // purpose.
        auto detail = cache->load(list->empty() ? "" : list->front().id, "u1");
        EXPECT_TRUE(detail.has_value()) << detail.error();
        return detail.value_or(search_cache::SavedSearchDetail{});
    }

    // Release ids asked of Discogs, in order.
    [[nodiscard]] std::vector<std::int64_t> discogs_release_requests() const {
        std::vector<std::int64_t> ids;
        for (const auto& request : discogs.requests()) {
            if (request.path.starts_with("/releases/")) {
                // 10 is the length of "/releases/", so "/releases/104" gives 104. A repeated
                // request appears again, which lets tests see retries.
                ids.push_back(std::stoll(request.path.substr(10)));
            }
        }
        return ids;
    }

    // Also false when one of the three locks is damaged, so a true answer means that all of them
    // could be read and were empty.
    [[nodiscard]] bool registry_empty() const {
        auto flags = registry->cancel_flags.lock();
        auto tokens = registry->session_tokens.lock();
        auto runs = registry->runs.lock();
        return flags && tokens && runs && (*flags)->empty() && (*tokens)->empty() && (*runs)->empty();
    }

    fakes::DiscogsFake discogs;
    fakes::CatalogServerFake catalog;

private:
    // Declared ahead of the cache and therefore destroyed after it, so the folder outlasts the
    // cache pointers held by this fixture.
    gs::testing::TempDir dir_;

protected:
    std::shared_ptr<search_cache::SearchCacheDb> cache;
    std::shared_ptr<search::SearchRegistry> registry = std::make_shared<search::SearchRegistry>();
    std::shared_ptr<framework::Runtime> runtime = std::make_shared<framework::Runtime>();
    std::shared_ptr<fakes::FakeSecretStore> secrets = std::make_shared<fakes::FakeSecretStore>();
    std::shared_ptr<StoreCheckingSink> sink;
    std::shared_ptr<framework::AppServices> services = std::make_shared<framework::AppServices>();
    framework::AppHandle app;

private:
    // Guards the two fields below. Mutable so that the const sleeps() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(std::chrono::nanoseconds)> on_sleep_;
};

}  // namespace gs::testing
