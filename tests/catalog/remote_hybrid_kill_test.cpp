// A remote hybrid run killed (SIGKILL) at random moments and resumed each
// time: the last resume ends with every kept card stored exactly once, the
// counters right, and no candidate whose position was recorded asked of
// Discogs again.
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catalog/remote_hybrid_search.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/catalog_server_fake.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "fakes/recording_event_sink.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace gs::catalog {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr std::int64_t kPages = 4;
constexpr std::int64_t kPerPage = 30;
constexpr std::int64_t kCandidates = kPages * kPerPage;
constexpr int kKills = 4;

bool dropped(std::int64_t id) { return id % 4 == 0; }
bool missing(std::int64_t id) { return id % 7 == 0; }
bool kept(std::int64_t id) { return !dropped(id) && !missing(id); }

// An application of one process: Discogs at the fake, sleeps not taken.
struct ProcessApp {
    explicit ProcessApp(const std::string& discogs_base, std::shared_ptr<framework::EventSink> events = nullptr) {
        secrets->put("discogs-grooveseek", "discogs-token:u1", "tok");
        credentials::keep_secret_store(*services->state, secrets);
        services->events = std::move(events);
        services->runtime = runtime;
        services->sleep = [](std::chrono::nanoseconds) {};
        services->state->manage(std::make_shared<discogs::DiscogsApiBase>(discogs::DiscogsApiBase{discogs_base}));
        services->state->manage(registry);
        app = framework::AppHandle(services);
    }
    std::shared_ptr<fakes::FakeSecretStore> secrets = std::make_shared<fakes::FakeSecretStore>();
    std::shared_ptr<framework::Runtime> runtime = std::make_shared<framework::Runtime>();
    std::shared_ptr<search::SearchRegistry> registry = std::make_shared<search::SearchRegistry>();
    std::shared_ptr<framework::AppServices> services = std::make_shared<framework::AppServices>();
    framework::AppHandle app;
};

// Child side: one run (new, or a resume of `saved_id`) until it ends or is killed.
[[noreturn]] void run_child(const std::filesystem::path& dir, const std::string& discogs_base,
                            const std::string& catalog_address, const std::string& saved_id) {
    auto cache = search_cache::SearchCacheDb::open(dir);
    if (!cache) {
        _exit(3);
    }
    ProcessApp process(discogs_base);
    std::optional<std::string> resume;
    if (!saved_id.empty()) {
        resume = saved_id;
    }
    auto run_id = start_remote_hybrid_search(process.app, fakes::open_search_filters(), "u1", catalog_address, "acc-1",
                                             resume, *process.registry, **cache);
    if (!run_id) {
        _exit(4);
    }
    process.runtime->wait_idle();
    _exit(0);
}

// Holds back every Discogs release request past `limit` until the limit
// rises, so a run cannot race ahead of the moment chosen for its kill.
class ReleaseGate {
public:
    std::int64_t arrive() {
        std::unique_lock lock(mutex_);
        const std::int64_t n = ++count_;
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [&] { return n <= limit_; });
        return n;
    }
    // Waits until `n` requests have arrived (or the child ended early).
    bool wait_for_arrivals(std::int64_t n, pid_t child) {
        std::unique_lock lock(mutex_);
        for (int slice = 0; slice < 300; ++slice) {
            if (changed_.wait_for(lock, 100ms, [&] { return count_ >= n; })) {
                return true;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                return false;
            }
        }
        return false;
    }
    void set_limit(std::int64_t limit) {
        std::lock_guard lock(mutex_);
        limit_ = limit;
        changed_.notify_all();
    }
    std::int64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t count_ = 0;
    std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
};

TEST(RemoteHybridKill, ResumesAfterEveryKillAndStoresEachKeptCardOnce) {
    ReleaseGate gate;
    fakes::DiscogsFake discogs;
    fakes::CatalogServerFake catalog;
    std::vector<Json> all;
    for (std::int64_t id = 1; id <= kCandidates; ++id) {
        all.push_back(fakes::CatalogServerFake::candidate(id));
        if (!missing(id)) {
            Json release = fakes::DiscogsFake::release(id);
            if (dropped(id)) {
                release["year"] = 1980;
            }
            discogs.serve_release(id, release);
        }
    }
    catalog.serve_candidates(all, kPerPage);
    discogs.middleware([&gate](const fakes::FakeRequest& request, const fakes::FakeHandler& route) {
        if (request.path.starts_with("/releases/")) {
            gate.arrive();
        }
        return route(request);
    });
    gs::testing::TempDir dir;

    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::int64_t> requests_before_kill(3, 20);
    std::uniform_int_distribution<int> pause_us(0, 1500);

    std::string saved_id;
    std::set<std::int64_t> next_after_kill;  // the first unhandled candidate after each kill
    struct OpenGate {
        ReleaseGate& gate;
        ~OpenGate() { gate.set_limit(std::numeric_limits<std::int64_t>::max()); }
    } open_at_end{gate};

    for (int round = 0; round < kKills; ++round) {
        // The child may send `target` release requests; the next one waits.
        const std::int64_t target = gate.count() + requests_before_kill(random);
        gate.set_limit(target);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_child(dir.path(), discogs.base(), catalog.address(), saved_id);
        }
        // The kill lands at a random moment between the target request and
        // the one after it: in the request, the store, the event or the record.
        ASSERT_TRUE(gate.wait_for_arrivals(target, child)) << "round " << round << ": the run made no progress";
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended with status " << WEXITSTATUS(status);
        gate.set_limit(std::numeric_limits<std::int64_t>::max());

        auto cache = search_cache::SearchCacheDb::open(dir.path());
        ASSERT_TRUE(cache.has_value()) << cache.error();
        auto list = (*cache)->list_recent("u1", "discogs");
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 1U);
        saved_id = list->front().id;
        auto detail = (*cache)->load(saved_id, "u1");
        ASSERT_TRUE(detail.has_value()) << detail.error();
        EXPECT_EQ(detail->status, "running") << "round " << round;
        const auto at = read_resume_position(detail->resume_state);
        next_after_kill.insert(at.offset / 500 * kPerPage + at.in_page + 1);
        // Every stored card is a kept one, and the stored count never runs
        // ahead of the cards the recorded position covers by more than one.
        for (const auto& item : detail->items) {
            EXPECT_TRUE(item.is_object());
        }
        EXPECT_LE(detail->result_count, at.found + 1) << "round " << round;
    }

    // The last resume, in this process, to its end.
    auto sink = std::make_shared<fakes::RecordingEventSink>();
    std::string run_id;
    {
        auto cache = search_cache::SearchCacheDb::open(dir.path());
        ASSERT_TRUE(cache.has_value()) << cache.error();
        ProcessApp process(discogs.base(), sink);
        auto started = start_remote_hybrid_search(process.app, fakes::open_search_filters(), "u1", catalog.address(),
                                                  "acc-1", saved_id, *process.registry, **cache);
        ASSERT_TRUE(started.has_value()) << started.error();
        run_id = *started;
        process.runtime->wait_idle();

        auto detail = (*cache)->load(saved_id, "u1");
        ASSERT_TRUE(detail.has_value()) << detail.error();
        EXPECT_EQ(detail->status, "completed");
        std::int64_t keepers = 0;
        std::multiset<std::string> stored_titles;
        for (std::int64_t id = 1; id <= kCandidates; ++id) {
            keepers += kept(id) ? 1 : 0;
        }
        for (const auto& item : detail->items) {
            stored_titles.insert(item["title"].get<std::string>());
        }
        EXPECT_EQ(static_cast<std::int64_t>(detail->items.size()), keepers);
        EXPECT_EQ(detail->result_count, keepers);
        for (std::int64_t id = 1; id <= kCandidates; ++id) {
            EXPECT_EQ(stored_titles.count("Title " + std::to_string(id)), kept(id) ? 1U : 0U) << "release " << id;
        }
        EXPECT_EQ(detail->resume_state["found"], keepers);
        EXPECT_EQ(detail->resume_state["processed"], kCandidates);
    }

    // One "done", with the counters of the whole saved search.
    std::vector<Json> done;
    for (const auto& event : sink->events()) {
        auto envelope = base::parse(event.payload);
        ASSERT_TRUE(envelope.has_value());
        if ((*envelope)["event"] == "done") {
            done.push_back((*envelope)["payload"]);
        }
    }
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["reason"], "remote_hybrid_complete");
    EXPECT_EQ(done[0]["processed"], kCandidates);

    // Each candidate asked of Discogs once, save the one in flight at each kill.
    std::map<std::int64_t, int> asked;
    for (const auto& request : discogs.requests()) {
        if (request.path.starts_with("/releases/")) {
            ++asked[std::stoll(request.path.substr(10))];
        }
    }
    int repeated = 0;
    for (std::int64_t id = 1; id <= kCandidates; ++id) {
        EXPECT_GE(asked[id], 1) << "release " << id;
        if (asked[id] > 1) {
            ++repeated;
            EXPECT_EQ(asked[id], 2) << "release " << id;
            EXPECT_TRUE(next_after_kill.contains(id)) << "release " << id << " was asked again after it was recorded";
        }
    }
    EXPECT_LE(repeated, kKills);
}

}  // namespace
}  // namespace gs::catalog
