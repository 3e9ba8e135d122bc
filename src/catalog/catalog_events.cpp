/*
 * Sends a catalog run's events to the page and closes the run. The emit functions build the JSON
 * bodies and pass them to emit_search_event; end_run reports a failure and removes the search from
 * the registry. run_with_discogs_client wraps a run that needs an HTTP client and finishes it
 * through end_run.
 */
#include "catalog/catalog_events.hpp"

#include <chrono>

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

// Shares the "status" event name with emit_status but carries total_items and the caller's extra
// fields instead of a message. The fixed keys are written last, so they replace fields of the same
// name in extra.
void emit_progress(const framework::AppHandle& app, std::string_view search_id, std::int64_t page,
                   std::int64_t total_pages, std::int64_t total_items, const RunCounters& counters, Json extra) {
    extra["page"] = page;
    extra["total_pages"] = total_pages;
    extra["total_items"] = total_items;
    extra["found"] = counters.found;
    extra["processed"] = counters.processed;
    search::emit_search_event(app, search_id, "status", std::move(extra));
}

void emit_item(const framework::AppHandle& app, std::string_view search_id, const search::SearchCard& card,
               const RunCounters& counters) {
    // idx is the found count at the time of the call, so when the caller raises the counter
    // decides the numbering.
    search::emit_search_event(app, search_id, "item", Json{{"idx", counters.found}, {"card", search::to_json(card)}});
}

void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters) {
    search::emit_search_event(app, search_id, "done",
                              Json{{"found", counters.found}, {"processed", counters.processed}, {"reason", reason}});
}

void emit_failed(const framework::AppHandle& app, std::string_view search_id, std::string_view message) {
    // A failure is also a "done" event, told apart by the reason "error"; it carries no counters.
    search::emit_search_event(app, search_id, "done", Json{{"reason", "error"}, {"message", message}});
}

void end_run(const framework::AppHandle& app, const std::string& search_id,
             const std::expected<void, std::string>& outcome) {
    // Nothing is sent on success, so a successful run has to emit its own "done". The removal
    // below happens for both outcomes.
    if (!outcome) {
        emit_failed(app, search_id, outcome.error());
    }
    if (auto registry = app.try_state<search::SearchRegistry>()) {
        registry->remove_search(search_id);
    }
}

void run_with_discogs_client(const framework::AppHandle& app, const std::string& search_id,
                             const std::function<std::expected<void, std::string>(const http::Client&)>& run) {
    std::expected<void, std::string> outcome;
    auto client = http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(20)});
    // A client that cannot be built becomes an ordinary failed outcome, so the page still gets its
    // event and the search is still removed.
    if (!client) {
        outcome = std::unexpected(client.error().message());
    } else {
        outcome = run(*client);
    }
    end_run(app, search_id, outcome);
}

}  // namespace gs::catalog
