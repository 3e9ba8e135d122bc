#pragma once
// The Bandcamp search: its two commands, and the run they start, which finds
// releases through the discover API and then reads every release page, four
// at a time, recording its progress in a saved search so it can be resumed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bandcamp/bandcamp_filters.hpp"
#include "bandcamp/bandcamp_release.hpp"
#include "bandcamp/discover_response.hpp"
#include "base/json_fwd.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::bandcamp {

using search::CancelFlag;

// Where a run starts: read back from a saved search's resume state.
struct ResumePosition {
    std::optional<std::string> cursor;
    bool discovery_done = false;
    std::uint64_t total_available = 0;

    friend bool operator==(const ResumePosition&, const ResumePosition&) = default;
};

// A string "cursor", a boolean "discovery_done", a non-negative integer
// "total_available"; anything else reads as its default.
[[nodiscard]] ResumePosition read_resume_position(const base::Json& resume_state);

// The client of one run: a desktop browser's User-Agent, 30 s per request;
// its transfers stop once `cancel` is set.
[[nodiscard]] std::expected<http::Client, http::Error> build_bandcamp_client(const CancelFlag& cancel = {});

// ---- discovery ----

// The discover request's body (keys sorted).
[[nodiscard]] base::Json discover_request_body(std::span<const std::string> tags,
                                               const std::optional<std::string>& cursor);

// The wait after a 429 on attempt `attempt` (from 0): Retry-After when it is
// a plain number of seconds, else 15 × (attempt + 1); at most 120.
[[nodiscard]] std::uint64_t rate_limit_wait(std::optional<std::string_view> retry_after, std::uint32_t attempt);

// One discover page in at most five attempts; "cancelled" once the flag is seen.
[[nodiscard]] std::expected<DiscoverResponse, std::string> fetch_discover_page(const framework::AppHandle& app,
                                                                               const http::Client& client,
                                                                               std::string_view run_id,
                                                                               const base::Json& body,
                                                                               const std::atomic<bool>& cancel);

// ---- release pages ----

// The release completed from its page, or carrying in `error` why the page
// was not obtained in three attempts. Stops trying once `cancel` or `stop`
// is set, giving the release back unchanged.
[[nodiscard]] BandcampRelease fetch_release_detail(const framework::AppHandle& app, BandcampRelease release,
                                                   const http::Client& client, std::span<const std::string> tags,
                                                   const std::atomic<bool>& cancel, const std::atomic<bool>& stop);

// ---- the run ----

// Both phases, the done event of a normal end included; an error text when
// the run fails (the task reports it). A run cancelled with `interrupted` set
// leaves its saved search "running", to be resumed.
[[nodiscard]] std::expected<void, std::string> run_bandcamp_search(
    const http::Client& client, const framework::AppHandle& app, const std::string& run_id,
    const std::string& saved_search_id, const BandcampSearchFilters& filters, const CancelFlag& cancel,
    const ResumePosition& resume, const CancelFlag& interrupted = {});

// ---- commands ----

// Creates (or, with a resume id, reopens) the saved search, starts the run
// and answers its id "bandcamp-search-{ms}"; a failed run marks the saved
// search failed before its error "done".
[[nodiscard]] std::expected<std::string, std::string> start_bandcamp_search(
    const framework::AppHandle& app, BandcampSearchFilters filters, const std::string& user_id,
    const std::optional<std::string>& resume_search_id, search::SearchRegistry& registry,
    search_cache::SearchCacheDb& cache);

// Sets the run's cancel flag; an id that is not running is a success.
[[nodiscard]] std::expected<void, std::string> cancel_bandcamp_search(const std::string& search_id,
                                                                      search::SearchRegistry& registry);

}  // namespace gs::bandcamp
