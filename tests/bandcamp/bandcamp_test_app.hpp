#pragma once
// An application handle for tests of the Bandcamp search: Bandcamp at a
// loopback fake, its own runtime (so a test can wait for every task), a
// cache in a private folder, events recorded, and sleeps recorded but never
// taken. The clock stands still unless the test moves it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bandcamp/bandcamp_site.hpp"
#include "fakes/bandcamp_fake.hpp"
#include "fakes/recording_event_sink.hpp"
#include "framework/app.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "support/run_events.hpp"

namespace gs::testing {

using BandcampEvent = DecodedEvent;

inline std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(GS_BANDCAMP_FIXTURES) / name);
}

// Records every event and hands each to a hook, on the emitting thread.
class HookedEventSink : public fakes::RecordingEventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook) {
            hook(payload_json);
        }
        RecordingEventSink::emit(event, std::move(payload_json));
    }
    void on_event(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> hook_;
};

class BandcampTestApp {
public:
    explicit BandcampTestApp(const fakes::BandcampFake& fake) {
        services_->events = sink_;
        services_->runtime = runtime_;
        services_->now = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis_.load()));
        };
        services_->sleep = [this](std::chrono::nanoseconds wait) {
            std::function<void(std::chrono::nanoseconds)> hook;
            {
                std::lock_guard lock(mutex_);
                sleeps_.push_back(wait);
                hook = sleep_hook_;
            }
            if (hook) {
                hook(wait);
            }
        };
        auto cache = search_cache::SearchCacheDb::open(dir_.path(), services_->now);
        EXPECT_TRUE(cache.has_value());
        cache_ = *cache;
        (void)services_->state->manage(cache_);
        (void)services_->state->manage(registry_);
        (void)services_->state->manage(
            std::make_shared<bandcamp::BandcampLoopback>(bandcamp::BandcampLoopback{fake.origin()}));
        app_ = framework::AppHandle(services_);
    }
    ~BandcampTestApp() { runtime_->wait_idle(); }

    [[nodiscard]] const framework::AppHandle& app() const { return app_; }
    [[nodiscard]] search_cache::SearchCacheDb& cache() const { return *cache_; }
    [[nodiscard]] search::SearchRegistry& registry() const { return *registry_; }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    void advance(std::chrono::milliseconds by) { millis_.fetch_add(by.count()); }

    // Blocks until the runs and everything they started have ended.
    void wait() const { runtime_->wait_idle(); }

    // Sets the flag of every registered run.
    void cancel_all() const {
        if (auto flags = registry_->cancel_flags.lock()) {
            for (auto& [id, flag] : **flags) {
                flag->store(true);
            }
        }
    }

    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Called with each event's JSON text as it is emitted.
    void on_event(std::function<void(const std::string&)> hook) { sink_->on_event(std::move(hook)); }
    // Called after each sleep is recorded.
    void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
        std::lock_guard lock(mutex_);
        sleep_hook_ = std::move(hook);
    }
    // Whole seconds slept in one-second steps, and the count of shorter pauses.
    [[nodiscard]] std::pair<std::int64_t, std::size_t> seconds_and_pauses() const {
        std::int64_t seconds = 0;
        std::size_t pauses = 0;
        for (auto wait : sleeps()) {
            if (wait == std::chrono::seconds(1)) {
                ++seconds;
            } else if (wait < std::chrono::seconds(1)) {
                ++pauses;
            } else {
                seconds += std::chrono::duration_cast<std::chrono::seconds>(wait).count();
            }
        }
        return {seconds, pauses};
    }
    void clear_sleeps() {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

    [[nodiscard]] std::vector<BandcampEvent> events() const { return decoded_events(*sink_, "bandcamp-search"); }
    [[nodiscard]] std::vector<std::string> raw_events() const { return event_payloads(*sink_); }
    [[nodiscard]] std::vector<BandcampEvent> events_of(const std::string& kind) const {
        std::vector<BandcampEvent> out;
        for (auto& event : events()) {
            if (event.kind == kind) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }

private:
    TempDir dir_;
    std::shared_ptr<HookedEventSink> sink_ = std::make_shared<HookedEventSink>();
    std::shared_ptr<framework::Runtime> runtime_ = std::make_shared<framework::Runtime>();
    std::shared_ptr<framework::AppServices> services_ = std::make_shared<framework::AppServices>();
    std::shared_ptr<search_cache::SearchCacheDb> cache_;
    std::shared_ptr<search::SearchRegistry> registry_ = std::make_shared<search::SearchRegistry>();
    std::atomic<std::int64_t> millis_{1'700'000'000'000};
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(std::chrono::nanoseconds)> sleep_hook_;
    framework::AppHandle app_;
};

}  // namespace gs::testing
