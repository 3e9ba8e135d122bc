#pragma once
// The event "bandcamp-search" through which a Bandcamp run reports.
#include <string_view>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "search/search_event.hpp"

namespace gs::bandcamp {

inline constexpr std::string_view kBandcampEventName = "bandcamp-search";

// The same three keys as the Discogs runs' envelope: `search_id`, `event`
// ("status", "item" or "done") and `payload`, in that order.
using BandcampEventEnvelope = search::SearchEventEnvelope;

// Emits the envelope to every listener; a failed delivery is dropped.
void emit_bandcamp_event(const framework::AppHandle& app, std::string_view search_id, std::string_view kind,
                         base::Json payload);

}  // namespace gs::bandcamp
