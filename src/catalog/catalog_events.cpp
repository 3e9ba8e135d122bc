#include "catalog/catalog_events.hpp"

#include "search/search_event.hpp"
#include "search/search_registry.hpp"

namespace gs::catalog {

using base::Json;

void emit_status(const framework::AppHandle& app, std::string_view search_id, std::string_view message,
                 std::int64_t page, std::int64_t total_pages, const RunCounters& counters) {
    search::emit_search_event(app, search_id, "status",
                              Json{{"message", message},
                                   {"page", page},
                                   {"total_pages", total_pages},
                                   {"found", counters.found},
                                   {"processed", counters.processed}});
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, const search::SearchCard& card,
               const RunCounters& counters) {
    search::emit_search_event(app, search_id, "item", Json{{"idx", counters.found}, {"card", search::to_json(card)}});
}

void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters) {
    search::emit_search_event(app, search_id, "done",
                              Json{{"found", counters.found}, {"processed", counters.processed}, {"reason", reason}});
}

void emit_failed(const framework::AppHandle& app, std::string_view search_id, std::string_view message) {
    search::emit_search_event(app, search_id, "done", Json{{"reason", "error"}, {"message", message}});
}

void end_run(const framework::AppHandle& app, const std::string& search_id,
             const std::expected<void, std::string>& outcome) {
    if (!outcome) {
        emit_failed(app, search_id, outcome.error());
    }
    if (auto registry = app.try_state<search::SearchRegistry>()) {
        registry->remove_search(search_id);
    }
}

}  // namespace gs::catalog
