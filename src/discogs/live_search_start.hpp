#pragma once
// The start command of the live Discogs search and the task it spawns.
#include <expected>
#include <string>

#include "framework/app.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::discogs {

// Reads the user's token, makes the id, registers a cancel flag and spawns
// the search task; answers the id at once (events may reach the pages first).
[[nodiscard]] std::expected<std::string, std::string> start_discogs_search(const framework::AppHandle& app,
                                                                           search::SearchFilters filters,
                                                                           const std::string& user_id,
                                                                           search::SearchRegistry& registry);

// The task: its own client, the run, one "done" with the reason "error" when
// the run failed or threw, and the id's removal from the application's
// registry after every event.
void run_discogs_search_task(const framework::AppHandle& app, const std::string& token, const std::string& search_id,
                             const search::SearchFilters& filters, const search::CancelFlag& cancel);

}  // namespace gs::discogs
