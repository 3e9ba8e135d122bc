#pragma once
// The "discogs-search" payloads of the catalog-based runs.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_card.hpp"

namespace gs::catalog {

// The counters of a run: rows examined and cards sent.
struct RunCounters {
    std::int64_t found = 0;
    std::int64_t processed = 0;
};

// "status" {message, page, total_pages, found, processed}.
void emit_status(const framework::AppHandle& app, std::string_view search_id, std::string_view message,
                 std::int64_t page, std::int64_t total_pages, const RunCounters& counters);
// "status" {page, total_pages, total_items, found, processed} and the keys
// of `extra` (a message, page_completed): the seller runs' progress.
void emit_progress(const framework::AppHandle& app, std::string_view search_id, std::int64_t page,
                   std::int64_t total_pages, std::int64_t total_items, const RunCounters& counters,
                   base::Json extra = base::Json::object());
// "item" {idx = found, card}.
void emit_item(const framework::AppHandle& app, std::string_view search_id, const search::SearchCard& card,
               const RunCounters& counters);
// "done" {found, processed, reason}.
void emit_done(const framework::AppHandle& app, std::string_view search_id, std::string_view reason,
               const RunCounters& counters);
// "done" {reason "error", message}, no counters.
void emit_failed(const framework::AppHandle& app, std::string_view search_id, std::string_view message);

// The end of a run's task: a failed run's "done", then its id leaves the
// registry (silently skipped when the registry is damaged).
void end_run(const framework::AppHandle& app, const std::string& search_id,
             const std::expected<void, std::string>& outcome);

// A run's task: the HTTP client of the Discogs runs ("GrooveseekDesktop/0.1",
// 20 seconds a request; its builder's text as the failure), the run, then
// `end_run`.
void run_with_discogs_client(const framework::AppHandle& app, const std::string& search_id,
                             const std::function<std::expected<void, std::string>(const http::Client&)>& run);

}  // namespace gs::catalog
