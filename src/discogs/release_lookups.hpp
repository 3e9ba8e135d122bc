#pragma once
// Two small Discogs lookups of the pages, outside any search: a release's
// styles, and how each trusted rater rated a release. Single requests with
// their own client: no retries, no pacing, no events. The pages' calls stop
// when their page goes away.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "discogs/rater_hit.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "search/search_registry.hpp"

namespace gs::discogs {

// The User-Agent of these two lookups only (the searches send their own).
inline constexpr std::string_view kLookupUserAgent = "Grooveseek/1.0 +https://grooveseek.app";

// The lookups' client: their User-Agent and a 20-second bound per request.
[[nodiscard]] http::ClientOptions lookup_client_options();

// The text elements of the release's "styles", in order; an empty list when
// there is no such array. Fails with the client's text, or "HTTP 404 Not
// Found" and the like for any status but 200. Once `cancel` is set the
// request stops within about a second, with the client's text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> fetch_release_styles(
    const framework::AppHandle& app, const std::string& user_id, const std::string& release_id,
    const search::CancelFlag& cancel = {});

// One request per username, in order, 200 ms apart; a username whose rating
// cannot be had is left out. Fails only for the token. Once `cancel` is set
// no further username is asked and the ratings had so far are answered.
[[nodiscard]] std::expected<std::vector<RaterHit>, std::string> fetch_rater_ratings(
    const framework::AppHandle& app, const std::string& user_id, std::int64_t release_id,
    const std::vector<std::string>& usernames, const search::CancelFlag& cancel = {});

}  // namespace gs::discogs
