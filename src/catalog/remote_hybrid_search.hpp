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

// Everything one run needs, fixed for the run except the renewable token.
struct RemoteHybridRun {
    framework::AppHandle app;
    std::string run_id;
    std::string saved_search_id;
    std::string catalog_base;  // already checked and trimmed
    std::string discogs_token;
    search::SearchFilters filters;
    search::CancelFlag cancel;
    search::SessionToken session_token;
    std::shared_ptr<search_cache::SearchCacheDb> cache;
    std::shared_ptr<search::SearchRegistry> registry;
    RemoteHybridPosition start;
};

// The start command: the Discogs token, the catalog address (http or https
// only), the run id, the saved search created or reopened and set running,
// the cancel flag and the session token registered, the task spawned; the
// run id at once.
[[nodiscard]] std::expected<std::string, std::string> start_remote_hybrid_search(
    const framework::AppHandle& app, search::SearchFilters filters, const std::string& user_id,
    const std::string& catalog_api_url, const std::string& auth_token,
    const std::optional<std::string>& resume_search_id, search::SearchRegistry& registry,
    search_cache::SearchCacheDb& cache);

// One whole run from `run.start`. Success once the run has emitted its own
// "done"; a text (and no "done") when it failed.
[[nodiscard]] std::expected<void, std::string> run_remote_hybrid_search(const RemoteHybridRun& run,
                                                                        const http::Client& client,
                                                                        const CatalogServerClient& server);

// The task: its own client, the run, on failure the saved search marked failed
// and one "done" with the reason "error"; then the run id leaves the registry.
void run_remote_hybrid_search_task(const RemoteHybridRun& run);

}  // namespace gs::catalog
