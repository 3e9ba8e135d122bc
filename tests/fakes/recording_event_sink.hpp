/*
 * Appends each emitted event to a list under a mutex, so emitting threads and the checking test
 * can overlap.
 */
#pragma once
// An event sink that keeps every emitted event, for tests.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"

namespace gs::fakes {

class RecordingEventSink : public framework::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }

    // Returns a copy: the caller can walk it while further events are being added.
    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace gs::fakes
