#pragma once
// The event "discogs-search" through which every Discogs-based run reports,
// and the payloads of its "status", "item" and "done".
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "search/search_card.hpp"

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

// The counters of a run: hits examined and cards sent.
struct RunCounters {
    std::int64_t found = 0;
    std::int64_t processed = 0;
};

// "status": the keys of `fields` (page, total_pages, a message, ...) with
// `found` and `processed`.
void emit_status(const framework::AppHandle& app, std::string_view search_id, const RunCounters& counters,
                 base::Json fields);
// "item" {idx = found, card}.
void emit_item(const framework::AppHandle& app, std::string_view search_id, const base::Json& card,
               const RunCounters& counters);
void emit_item(const framework::AppHandle& app, std::string_view search_id, const SearchCard& card,
               const RunCounters& counters);
void emit_item(const framework::AppHandle& app, std::string_view search_id, SearchCard&& card,
               const RunCounters& counters);
// "done" {found, processed, reason} and the keys of `fields`.
void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters, base::Json fields = base::Json::object());

}  // namespace gs::search
