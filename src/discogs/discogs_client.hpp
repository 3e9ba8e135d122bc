#pragma once
// The Discogs API client of the search tasks: an authorized GET that answers
// the body as JSON or one finished Spanish text, retrying time-outs, rate
// limits and passing server trouble, and pacing itself by the rate-limit
// headers. Nothing is kept between calls; each call paces only itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_registry.hpp"

namespace gs::discogs {

// Where the Discogs REST API lives: scheme and host, no trailing slash.
inline constexpr std::string_view DISCOGS_API_BASE = "https://api.discogs.com";

// Managed state that points the Discogs requests elsewhere (tests use a
// loopback fake). Without it every request goes to `DISCOGS_API_BASE`.
struct DiscogsApiBase {
    std::string url;
};

// The base in use for this application.
[[nodiscard]] std::string discogs_api_base(const framework::AppHandle& app);

// The HTTP client settings of the Discogs-based runs.
inline constexpr std::string_view kDiscogsUserAgent = "GrooveseekDesktop/0.1";
inline constexpr auto kDiscogsRequestTimeout = std::chrono::seconds(20);

// `body` with a run's own client of those settings (`timeout` a request),
// whose transfers stop once the run's flag is set; the HTTP client's
// description of the failure when it cannot be built.
[[nodiscard]] std::expected<void, std::string> with_discogs_client(
    const search::CancelFlag& cancel,
    const std::function<std::expected<void, std::string>(const http::Client& client)>& body,
    std::chrono::seconds timeout = kDiscogsRequestTimeout);

// The value of a 429's "retry-after" as a wait in seconds (15 to 120; 60 when
// the header is missing or not a plain number).
[[nodiscard]] std::uint64_t rate_limit_wait_seconds(std::optional<std::string_view> retry_after);

// "x-discogs-ratelimit-remaining" as a signed integer, when it is one.
[[nodiscard]] std::optional<std::int64_t> requests_left(std::optional<std::string_view> remaining);

// The largest answer read (a search page is about 100 KB): past it the
// request fails with a text naming the limit.
inline constexpr std::size_t kDiscogsMaxBodyBytes = 16U * 1024U * 1024U;
// The longest address sent, query included; a longer one (a filter value
// of megabytes) fails before anything is sent.
inline constexpr std::size_t kDiscogsMaxAddressBytes = 64U * 1024U;

// Requests of one `discogs_get` call at most.
inline constexpr std::uint32_t kDiscogsAttempts = 6;

// A failed request: its text; whether asking again later may help (a
// time-out, no connection, a rate limit, a server error) or cannot (any other
// refused request, an answer whose body does not read as JSON); the HTTP
// status of the answer that failed it, none when no answer arrived; and
// whether that answer was past `kDiscogsMaxBodyBytes`.
struct DiscogsFailure {
    std::string text;
    bool transient = false;
    std::optional<int> status;
    bool too_large = false;
};

// The token as it is sent; a token holding CR, LF or NUL cannot be, and is
// refused with the text shown to the user before any request.
[[nodiscard]] std::expected<void, std::string> check_sendable_token(std::string_view token);

// At most `max_attempts` requests. The pacing pauses go through
// `app.sleep()`; the waits before another attempt through the cancellable
// sleep, so a set `cancel` ends the call within about a second (with the
// last failure; the caller sees its flag).
[[nodiscard]] std::expected<base::Json, DiscogsFailure> discogs_get_judged(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query, std::uint32_t max_attempts, const search::CancelFlag& cancel = {});

// The same with the failure's text alone.
[[nodiscard]] std::expected<base::Json, std::string> discogs_get_with_retries(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query, std::uint32_t max_attempts, const search::CancelFlag& cancel = {});

// For requests whose failure ends the caller's run (the result pages).
[[nodiscard]] std::expected<base::Json, std::string> discogs_get(const framework::AppHandle& app,
                                                                 const http::Client& client, std::string_view url,
                                                                 std::string_view token,
                                                                 std::span<const http::QueryPair> query = {},
                                                                 const search::CancelFlag& cancel = {});

// For requests about one release or one extra datum, whose failure the caller
// survives. Behaves exactly like `discogs_get`.
[[nodiscard]] std::expected<base::Json, std::string> discogs_get_best_effort(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query = {}, const search::CancelFlag& cancel = {});

}  // namespace gs::discogs
