#pragma once
// The event "discogs-search" through which every Discogs-based run reports.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "framework/app.hpp"

namespace gs::search {

inline constexpr std::string_view kSearchEventName = "discogs-search";

// Payload of one "discogs-search" event.
struct SearchEventEnvelope {
    std::string search_id;
    std::string event;   // "status", "item" or "done"
    base::Json payload;  // an object value: its keys come out sorted

    // Compact text with the keys `search_id`, `event`, `payload` in that order.
    [[nodiscard]] std::string to_json_text() const;
};

// Emits the envelope to every listener of "discogs-search". A failed
// delivery is dropped; the run goes on.
void emit_search_event(const framework::AppHandle& app, std::string_view search_id, std::string_view kind,
                       base::Json payload);

}  // namespace gs::search
