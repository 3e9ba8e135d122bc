#pragma once
// The catalog-only search: every row of the catalog statement becomes a
// card, 250 rows a batch, streamed as "discogs-search" events.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "search/search_event.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::catalog {

// Reads the catalog connection string, makes the id "catalog-search-...",
// and starts the run; answers the id at once. `user_id` is not used.
[[nodiscard]] std::expected<std::string, std::string> start_catalog_search(const framework::AppHandle& app,
                                                                           search::SearchFilters filters,
                                                                           const std::string& user_id,
                                                                           search::SearchRegistry& registry);

// One whole run. Success once it has emitted its own "done"
// ("catalog_complete", "tope_resultados", "cancelled"); the finished error
// text, with no "done" emitted, when connecting or a statement fails.
[[nodiscard]] std::expected<void, std::string> run_catalog_search(const framework::AppHandle& app,
                                                                  const std::string& dsn, const std::string& search_id,
                                                                  const search::SearchFilters& filters,
                                                                  const search::CancelFlag& cancel);

}  // namespace gs::catalog
