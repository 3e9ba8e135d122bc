#pragma once
// The start command of the live Discogs search and the task it spawns.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::search {

// Reads the user's token, makes the id, registers a cancel flag and spawns
// the search task; answers the id at once (events may reach the pages first).
[[nodiscard]] std::expected<std::string, std::string> start_discogs_search(const framework::AppHandle& app,
                                                                           SearchFilters filters,
                                                                           const std::string& user_id,
                                                                           SearchRegistry& registry);

// The common start of a run: the id `prefix`..., a fresh cancel flag under
// it (the error `cannot_prepare` when the registry is damaged) and `task`
// spawned with both; answers the id at once.
[[nodiscard]] std::expected<std::string, std::string> spawn_search(
    const framework::AppHandle& app, std::string_view prefix, SearchRegistry& registry, std::string_view cannot_prepare,
    std::function<void(const std::string& search_id, const CancelFlag& cancel)> task);

// The task: its own client, the run, one "done" with the reason "error" when
// the run failed, and the id's removal from the registry after every event.
void run_discogs_search_task(const framework::AppHandle& app, const std::string& token, const std::string& search_id,
                             const SearchFilters& filters, const CancelFlag& cancel);

}  // namespace gs::search
