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

void emit_status(const framework::AppHandle& app, std::string_view search_id, const RunCounters& counters,
                 base::Json fields) {
    fields["found"] = counters.found;
    fields["processed"] = counters.processed;
    emit_search_event(app, search_id, "status", std::move(fields));
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, const base::Json& card,
               const RunCounters& counters) {
    emit_search_event(app, search_id, "item", base::Json{{"idx", counters.found}, {"card", card}});
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, const SearchCard& card,
               const RunCounters& counters) {
    emit_item(app, search_id, to_json(card), counters);
}

void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters, base::Json fields) {
    fields["reason"] = reason;
    fields["found"] = counters.found;
    fields["processed"] = counters.processed;
    emit_search_event(app, search_id, "done", std::move(fields));
}

}  // namespace gs::search
