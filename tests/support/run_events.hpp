#pragma once
// Reads back the run events a recording sink kept.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "fakes/recording_event_sink.hpp"

namespace gs::testing {

// A run event's envelope, decoded.
struct DecodedEvent {
    std::string search_id;
    std::string kind;
    base::Json payload;
};

// Every event so far as a run envelope; each must carry the given name.
[[nodiscard]] inline std::vector<DecodedEvent> decoded_events(const fakes::RecordingEventSink& sink,
                                                              std::string_view name) {
    std::vector<DecodedEvent> out;
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.name, name);
        auto envelope = base::parse(event.payload);
        EXPECT_TRUE(envelope.has_value()) << event.payload;
        if (envelope) {
            out.push_back({(*envelope)["search_id"], (*envelope)["event"], (*envelope)["payload"]});
        }
    }
    return out;
}

// Every event's JSON text so far.
[[nodiscard]] inline std::vector<std::string> event_payloads(const fakes::RecordingEventSink& sink) {
    std::vector<std::string> out;
    for (const auto& event : sink.events()) {
        out.push_back(event.payload);
    }
    return out;
}

}  // namespace gs::testing
