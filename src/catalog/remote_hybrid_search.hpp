#pragma once
// The remote hybrid search: catalog candidates from the catalog server, each
// refreshed live on Discogs, filtered by its details and streamed as cards on
// "discogs-search". The run keeps a saved search of its own (source
// "discogs") holding its position, counters, filters and cards, so a stopped,
// failed or killed run continues later from the first candidate it had not
// finished.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "catalog/catalog_server_client.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/run.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::catalog {

inline constexpr std::int64_t kRemoteCandidatesPerPage = 500;

// Where a run stands: the first candidate not yet handled is the
// `in_page`-th of the catalog page at `offset`.
struct RemoteHybridPosition {
    std::int64_t offset = 0;
    std::int64_t in_page = 0;
    std::int64_t found = 0;
    std::int64_t processed = 0;

    friend bool operator==(const RemoteHybridPosition&, const RemoteHybridPosition&) = default;
};

// The position kept in a saved search's resume state; a value that is not a
// JSON integer in the signed 64-bit range counts as 0.
[[nodiscard]] RemoteHybridPosition read_resume_position(const base::Json& resume_state);

// "{genres} / {styles} / {years}" of a new saved search.
[[nodiscard]] std::string remote_hybrid_label(const search::SearchFilters& filters);

// Everything one run needs besides its id, cancel flag and renewable token
// (which the run module hands to the task), fixed for the run.
struct RemoteHybridRun {
    std::string saved_search_id;
    std::string catalog_base;  // already checked and trimmed
    std::string discogs_token;
    search::SearchFilters filters;
    std::shared_ptr<search_cache::SearchCacheDb> cache;
    RemoteHybridPosition start;
};

// The start command: the Discogs token, the catalog address (http or https
// only), the run id, the saved search created or reopened and set running,
// then the run started with its cancel flag and session token; the run id
// at once. The run's own client allows 240 s a request; a failed run marks
// its saved search failed before its error "done".
[[nodiscard]] std::expected<std::string, std::string> start_remote_hybrid_search(
    const framework::AppHandle& app, search::SearchFilters filters, const std::string& user_id,
    const std::string& catalog_api_url, const std::string& auth_token,
    const std::optional<std::string>& resume_search_id, search::SearchRegistry& registry,
    search_cache::SearchCacheDb& cache);

// One whole run from `plan.start`. Success once the run has emitted its own
// "done"; a text (and no "done") when it failed.
[[nodiscard]] std::expected<void, std::string> run_remote_hybrid_search(const search::Run& run,
                                                                        const RemoteHybridRun& plan,
                                                                        const http::Client& client,
                                                                        const CatalogServerClient& server);

}  // namespace gs::catalog
