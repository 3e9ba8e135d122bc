#pragma once
// The "discogs-search" payloads of the catalog-based runs.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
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

}  // namespace gs::catalog
