#pragma once
// The hybrid search: the catalog narrows the search with the structural
// filters, then each candidate is refreshed from Discogs, judged by the
// detail filters on the live data and streamed as a card.
#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::catalog {

// Reads the catalog connection string, then the user's Discogs token,
// makes the id "hybrid-search-..." and starts the run with its own Discogs
// client; answers the id at once.
[[nodiscard]] std::expected<std::string, std::string> start_hybrid_search(const framework::AppHandle& app,
                                                                          search::SearchFilters filters,
                                                                          const std::string& user_id,
                                                                          search::SearchRegistry& registry);

// One whole run against `discogs_api_base(app)`. Success once it has
// emitted its own "done" ("hybrid_complete", "tope_resultados",
// "cancelled"); the finished error text, with no "done", when connecting or
// a statement fails. A release Discogs does not give is one status notice;
// a cancel also cuts its retry waits short.
[[nodiscard]] std::expected<void, std::string> run_hybrid_search(const framework::AppHandle& app,
                                                                 const http::Client& client, const std::string& dsn,
                                                                 std::string_view token, const std::string& search_id,
                                                                 const search::SearchFilters& filters,
                                                                 const search::CancelFlag& cancel);

}  // namespace gs::catalog
