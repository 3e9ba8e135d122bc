#include "search/search_event.hpp"

namespace gs::search {

std::string SearchEventEnvelope::to_json_text() const {
    // Written by hand so the payload keeps its own sorted keys without being
    // copied into an ordered value.
    return R"({"search_id":)" + base::dump(base::Json(search_id)) + R"(,"event":)" + base::dump(base::Json(event)) +
           R"(,"payload":)" + base::dump(payload) + "}";
}

void emit_search_event(const framework::AppHandle& app, std::string_view search_id, std::string_view kind,
                       base::Json payload) {
    SearchEventEnvelope envelope{std::string(search_id), std::string(kind), std::move(payload)};
    app.emit(kSearchEventName, envelope.to_json_text());
}

}  // namespace gs::search
