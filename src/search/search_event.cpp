#include "search/search_event.hpp"

namespace gs::search {

std::string SearchEventEnvelope::to_json_text() const {
    // Written by hand so the payload keeps its own sorted keys without being
    // copied into an ordered value.
    return R"({"search_id":)" + json::dump(json::Json(search_id)) + R"(,"event":)" + json::dump(json::Json(event)) +
           R"(,"payload":)" + json::dump(payload) + "}";
}

void emit_search_event(const platform::AppHandle& app, std::string_view search_id, std::string_view kind,
                       json::Json payload) {
    SearchEventEnvelope envelope{std::string(search_id), std::string(kind), std::move(payload)};
    app.emit(kSearchEventName, envelope.to_json_text());
}

}  // namespace gs::search
