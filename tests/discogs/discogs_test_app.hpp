/*
 * Gives a test an application handle whose outside effects are all observable: events go to a
 * recording sink, the token comes from a fake secret store, and waits are written down instead of
 * slept. The constructor puts these into one shared AppServices and builds the handle from it, so
 * whatever a test later changes through services() also reaches code that runs with app(). After a
 * run, events() and sleeps() return copies of what has been recorded so far. The two payload
 * builders make the JSON that status and done events are compared with.
 */
#pragma once
// An application handle for tests of the Discogs engine: Discogs at a
// loopback fake, events recorded, sleeps recorded but never taken, and the
// token "tok" stored for the user "u1".
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "fakes/recording_event_sink.hpp"
#include "framework/app.hpp"
#include "support/run_events.hpp"

namespace gs::testing {

class DiscogsTestApp {
public:
    explicit DiscogsTestApp(std::string api_base) {
        services_->events = sink_;
        credentials::keep_secret_store(*services_->state, secrets_);
        secrets_->put("discogs-grooveseek", "discogs-token:u1", "tok");
        // The callback holds a bare this, so the object must outlive any run that may still wait.
        // The lock is needed because a run on the runtime's thread may record a wait while the
        // test reads sleeps().
        services_->sleep = [this](std::chrono::nanoseconds wait) {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(wait);
        };
        services_->state->manage(
            std::make_shared<discogs::DiscogsApiBase>(discogs::DiscogsApiBase{std::move(api_base)}));
        app_ = framework::AppHandle(services_);
    }

    [[nodiscard]] const framework::AppHandle& app() const { return app_; }
    [[nodiscard]] fakes::FakeSecretStore& secrets() const { return *secrets_; }
    [[nodiscard]] const std::shared_ptr<framework::AppServices>& services() const { return services_; }
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // Every "discogs-search" event so far, decoded.
    [[nodiscard]] std::vector<DecodedEvent> events() const { return decoded_events(*sink_, "discogs-search"); }
    [[nodiscard]] std::vector<std::string> raw_events() const { return event_payloads(*sink_); }

private:
    std::shared_ptr<fakes::RecordingEventSink> sink_ = std::make_shared<fakes::RecordingEventSink>();
    std::shared_ptr<fakes::FakeSecretStore> secrets_ = std::make_shared<fakes::FakeSecretStore>();
    std::shared_ptr<framework::AppServices> services_ = std::make_shared<framework::AppServices>();
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    // Assigned last in the constructor, once the services it wraps have been filled in.
    framework::AppHandle app_;
};

inline base::Json status_payload(std::int64_t page, std::int64_t total, std::int64_t found, std::int64_t processed) {
    return {{"page", page}, {"total_pages", total}, {"found", found}, {"processed", processed}};
}

inline base::Json done_payload(std::int64_t found, std::int64_t processed, const char* reason) {
    return {{"found", found}, {"processed", processed}, {"reason", reason}};
}

}  // namespace gs::testing
