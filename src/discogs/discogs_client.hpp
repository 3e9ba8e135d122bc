#pragma once
// The Discogs API client of the search tasks: an authorized GET that answers
// the body as JSON or one finished Spanish text, retrying time-outs, rate
// limits and passing server trouble, and pacing itself by the rate-limit
// headers. Nothing is kept between calls; each call paces only itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"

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

// The value of a 429's "retry-after" as a wait in seconds (15 to 120; 60 when
// the header is missing or not a plain number).
[[nodiscard]] std::uint64_t rate_limit_wait_seconds(std::optional<std::string_view> retry_after);

// "x-discogs-ratelimit-remaining" as a signed integer, when it is one.
[[nodiscard]] std::optional<std::int64_t> requests_left(std::optional<std::string_view> remaining);

// Requests of one `discogs_get` call at most.
inline constexpr std::uint32_t DISCOGS_ATTEMPTS = 6;

// A failed request: its text, and whether asking again later may help (a
// time-out, no connection, a rate limit, a server error) or cannot (any other
// refused request, an answer whose body does not read as JSON).
struct DiscogsFailure {
    std::string text;
    bool transient = false;
};

// At most `max_attempts` requests; every wait goes through `app.sleep()`.
[[nodiscard]] std::expected<base::Json, DiscogsFailure> discogs_get_judged(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query, std::uint32_t max_attempts);

// The same with the failure's text alone.
[[nodiscard]] std::expected<base::Json, std::string> discogs_get_with_retries(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query, std::uint32_t max_attempts);

// For requests whose failure ends the caller's run (the result pages).
[[nodiscard]] std::expected<base::Json, std::string> discogs_get(const framework::AppHandle& app,
                                                                 const http::Client& client, std::string_view url,
                                                                 std::string_view token,
                                                                 std::span<const http::QueryPair> query = {});

// For requests about one release or one extra datum, whose failure the caller
// survives. Behaves exactly like `discogs_get`.
[[nodiscard]] std::expected<base::Json, std::string> discogs_get_best_effort(
    const framework::AppHandle& app, const http::Client& client, std::string_view url, std::string_view token,
    std::span<const http::QueryPair> query = {});

}  // namespace gs::discogs
