/*
 * Turns the progress of a search run into JSON text and hands it to the application handle under
 * one event name. The status, item and done helpers add the run's counters to a payload and pass
 * it to `emit_search_event`, which wraps it in the envelope. Nothing is kept between calls, so the
 * caller brings the counters up to date before emitting.
 */
#include "search/search_event.hpp"

namespace gs::search {

namespace {

// Room for most events at once (a card's "item" is some 600 bytes).
constexpr std::size_t kTextReserve = 1024;

// The envelope's text: written by hand so the payload keeps its own sorted
// keys without being copied into an ordered value.
std::string envelope_text(std::string_view search_id, std::string_view event, const base::Json& payload) {
    std::string out;
    out.reserve(kTextReserve);
    out += R"({"search_id":)";
    base::append_json_string(out, search_id);
    out += R"(,"event":)";
    base::append_json_string(out, event);
    out += R"(,"payload":)";
    // Appended as nested JSON, not as a quoted string: the text reads
    // {"search_id":"search-5","event":"done","payload":{...}}.
    base::append_dump(out, payload);
    out += '}';
    return out;
}

}  // namespace

std::string SearchEventEnvelope::to_json_text() const { return envelope_text(search_id, event, payload); }

void emit_search_event(const framework::AppHandle& app, std::string_view search_id, std::string_view kind,
                       base::Json payload) {
    app.emit(kSearchEventName, envelope_text(search_id, kind, payload));
}

void emit_status(const framework::AppHandle& app, std::string_view search_id, const RunCounters& counters,
                 base::Json fields) {
    // Assigned after the caller's keys, so a `found` or `processed` already in `fields` gives way
    // to the counter.
    fields["found"] = counters.found;
    fields["processed"] = counters.processed;
    emit_search_event(app, search_id, "status", std::move(fields));
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, const base::Json& card,
               const RunCounters& counters) {
    // `idx` is the running count, not a zero-based position: with `found` at 3 the card goes out
    // as idx 3.
    emit_search_event(app, search_id, "item", base::Json{{"idx", counters.found}, {"card", card}});
}

namespace {

// "item" {card, idx = found}.
void emit_item_value(const framework::AppHandle& app, std::string_view search_id, base::Json card,
                     const RunCounters& counters) {
    base::Json payload = base::Json::object();
    payload["card"] = std::move(card);
    payload["idx"] = counters.found;
    emit_search_event(app, search_id, "item", std::move(payload));
}

}  // namespace

void emit_item(const framework::AppHandle& app, std::string_view search_id, const SearchCard& card,
               const RunCounters& counters) {
    emit_item_value(app, search_id, to_json(card), counters);
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, SearchCard&& card,
               const RunCounters& counters) {
    // Gives the card up to the conversion, so the caller should not read it afterwards.
    emit_item_value(app, search_id, to_json(std::move(card)), counters);
}

void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters, base::Json fields) {
    // As in `emit_status`, these three keys win over equal ones in `fields`.
    fields["reason"] = reason;
    fields["found"] = counters.found;
    fields["processed"] = counters.processed;
    emit_search_event(app, search_id, "done", std::move(fields));
}

}  // namespace gs::search
