/*
 * Makes direct Discogs requests for a release's styles or for raters' ratings of it. Both lookups
 * start in begin_lookup, which yields a usable token and a client tied to the call's cancel flag,
 * and then send through Lookup::get, which adds the token to each request. They treat failure
 * differently: the styles lookup turns it into an error text, while the ratings lookup skips the
 * username concerned once the start has succeeded. Nothing is kept between calls.
 */
#include "discogs/release_lookups.hpp"

#include <chrono>
#include <limits>

#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "http/http_client.hpp"
#include "search/run.hpp"

namespace gs::discogs {

namespace {

constexpr auto kPauseBetweenRaters = std::chrono::milliseconds(200);

// What one lookup call holds: the user's token and a client of its own.
struct Lookup {
    std::string token;
    http::Client client;

    // Callers give only the address; the authorization header is added here, so a request sent
    // past this method would go out without the token.
    [[nodiscard]] std::expected<http::Response, http::Error> get(std::string url) const {
        auto request = http::Request::get(std::move(url));
        request.header("Authorization", "Discogs token=" + token);
        return client.send(request);
    }
};

std::expected<Lookup, std::string> begin_lookup(const framework::AppHandle& app, const std::string& user_id,
                                                const search::CancelFlag& cancel) {
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    // A token that cannot be sent ends the lookup here, before a client is built and before get()
    // puts it in a header.
    if (auto sendable = check_sendable_token(*token); !sendable) {
        return std::unexpected(std::move(sendable.error()));
    }
    auto options = lookup_client_options();
    // The flag goes into the client itself, so cancelling reaches a request under way and not just
    // the gaps between requests.
    options.cancel = cancel;
    auto client = http::Client::build(std::move(options));
    if (!client) {
        return std::unexpected(client.error().message());
    }
    return Lookup{std::move(*token), std::move(*client)};
}

}  // namespace

// The lookups set no limit of their own; without one a stalled answer would
// leave the page's call waiting forever, so they share the searches' bound.
http::ClientOptions lookup_client_options() {
    return {.user_agent = std::string(kLookupUserAgent), .timeout = kDiscogsRequestTimeout};
}

std::expected<std::vector<std::string>, std::string> fetch_release_styles(const framework::AppHandle& app,
                                                                          const std::string& user_id,
                                                                          const std::string& release_id,
                                                                          const search::CancelFlag& cancel) {
    auto lookup = begin_lookup(app, user_id, cancel);
    if (!lookup) {
        return std::unexpected(lookup.error());
    }
    // The id comes as free text, so it is encoded to stay a single segment of the path.
    auto response = lookup->get(discogs_api_base(app) + "/releases/" + http::encode_path_segment(release_id));
    if (!response) {
        return std::unexpected(response.error().message());
    }
    // Tested before the body is parsed, so an error answer is not mistaken for a release without
    // styles.
    if (response->status() != 200) {
        return std::unexpected("HTTP " + std::to_string(response->status()) + " " +
                               std::string(http::reason_phrase(response->status())));
    }
    auto body = response->json();
    if (!body) {
        return std::unexpected(body.error().message());
    }
    std::vector<std::string> styles;
    if (const base::Json* list = base::member(*body, "styles"); list != nullptr && list->is_array()) {
        for (const auto& style : *list) {
            // Reading another type as a string would throw, so such elements are passed over and
            // the rest still count.
            if (style.is_string()) {
                styles.push_back(style.get<std::string>());
            }
        }
    }
    return styles;
}

std::expected<std::vector<RaterHit>, std::string> fetch_rater_ratings(const framework::AppHandle& app,
                                                                      const std::string& user_id,
                                                                      std::int64_t release_id,
                                                                      const std::vector<std::string>& usernames,
                                                                      const search::CancelFlag& cancel) {
    std::vector<RaterHit> hits;
    // Comes before begin_lookup, so an empty list succeeds without a token being read or a client
    // built.
    if (usernames.empty()) {
        return hits;
    }
    auto lookup = begin_lookup(app, user_id, cancel);
    if (!lookup) {
        return std::unexpected(lookup.error());
    }
    const std::string release_url = discogs_api_base(app) + "/releases/" + std::to_string(release_id) + "/rating/";
    for (const auto& username : usernames) {
        // Tested before each request, the first included; leaving the loop keeps the hits gathered
        // so far.
        if (search::cancelled(cancel)) {
            break;
        }
        auto response = lookup->get(release_url + http::encode_path_segment(username));
        // A failed request, another status or an unreadable body adds no entry. The answer can
        // therefore be shorter than the list of usernames and must be matched by name, not by
        // position.
        if (response && response->status() == 200) {
            if (auto body = response->json()) {
                // Only a plain positive integer counts; one beyond the
                // record's 32 bits cannot be answered faithfully.
                const base::Json* rating = base::member(*body, "rating");
                // Parsed non-negative whole numbers are held as unsigned, so -1, 4.5 and the text
                // "4" are all left out here.
                if (rating != nullptr && rating->is_number_unsigned()) {
                    const auto value = rating->get<std::uint64_t>();
                    // The upper bound must come before the cast: 4294967296 would be narrowed to
                    // 0, a rating that an answer never holds.
                    if (value > 0 && value <= std::numeric_limits<std::uint32_t>::max()) {
                        hits.push_back({username, static_cast<std::uint32_t>(value)});
                    }
                }
            }
        }
        // The pause follows failed requests as well, so a run of errors does not speed up the
        // requests.
        search::sleep_cancellable(app, cancel, kPauseBetweenRaters);
    }
    return hits;
}

}  // namespace gs::discogs
