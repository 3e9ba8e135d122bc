/*
 * Wraps a run's id, event kind and payload in one envelope and emits its JSON text under the
 * shared event name.
 */
#include "bandcamp/bandcamp_event.hpp"

namespace gs::bandcamp {

void emit_bandcamp_event(const framework::AppHandle& app, std::string_view search_id, std::string_view kind,
                         base::Json payload) {
    const BandcampEventEnvelope envelope{std::string(search_id), std::string(kind), std::move(payload)};
    app.emit(kBandcampEventName, envelope.to_json_text());
}

}  // namespace gs::bandcamp
