/*
 * Asks the update endpoints for a manifest and applies the updater's address rule to redirects.
 * `fetch_updater_manifest` walks the endpoints and sends each request through
 * `send_following_redirects`, which follows redirects by hand so that `redirect_allowed` judges
 * each target before it is asked. A failure at one endpoint is kept as text and the next one is
 * tried, so a caller sees only the last failure, and only when no endpoint was accepted.
 */
#include "updater/update_fetch.hpp"

#include "base/unicode.hpp"
#include "base/url.hpp"

namespace gs::updater {

namespace {

constexpr int max_redirects = 10;

bool loopback_host(std::string_view host) {
    // Exact texts only: another 127.x.x.x address does not count as loopback. The IPv6 form is
    // accepted with and without brackets.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<http::Client, std::string> updater_client() {
    auto client = http::Client::build({.timeout = std::chrono::seconds(20)});
    if (!client) {
        return std::unexpected(client.error().message());
    }
    return std::move(*client);
}

bool is_updater_address(std::string_view url) {
    const auto parsed = base::parse_url(url);
    return parsed && !parsed->host.empty() &&
           (parsed->scheme == "https" || (parsed->scheme == "http" && loopback_host(parsed->host)));
}

bool redirect_allowed(std::string_view from, std::string_view to) {
    const auto source = base::parse_url(from);
    if (!source || !is_updater_address(to)) {
        return false;
    }
    // Going from loopback http to https passes; going from https to loopback http is refused,
    // although that target alone is an updater address. `to` has already parsed inside
    // `is_updater_address`, so the dereference holds.
    return source->scheme != "https" || base::parse_url(to)->scheme == "https";
}

std::expected<http::Response, http::Error> send_following_redirects(const http::Client& client, http::Request request) {
    // The client's own following has to be off, or it would ask a target that `redirect_allowed`
    // has not seen.
    request.follow_redirects = false;
    for (int hop = 0;; ++hop) {
        auto response = client.send(request);
        if (!response || !is_redirect(response->status())) {
            return response;
        }
        const auto location = response->header("Location");
        // Without a target there is nothing to follow, so the redirect response itself is the
        // answer.
        if (!location) {
            return response;
        }
        auto next = base::resolve_url(response->url(), base::trim(*location));
        // `hop` is the number of redirects already followed. Hops 0 to 9 may follow one more; at
        // hop 10 the eleventh request has been sent, and a redirect in its answer fails.
        if (hop == max_redirects || !next || !redirect_allowed(response->url(), *next)) {
            return std::unexpected(http::Error(http::ErrorKind::redirect, response->url()));
        }
        // Only address and query change between hops, so the caller's headers, body limit and sink
        // stay in force.
        request.url = std::move(*next);
        request.query.clear();  // part of the address followed
    }
}

std::expected<FetchedManifest, std::string> fetch_updater_manifest(const http::Client& client,
                                                                   const std::vector<std::string>& endpoints,
                                                                   const ManifestCheck& usable) {
    std::string error(no_manifest_text);
    for (const auto& url : endpoints) {
        auto request = http::Request::get(url);
        request.header("Cache-Control", "no-store").header("Pragma", "no-cache");
        request.max_body_bytes = max_manifest_bytes;
        auto response = send_following_redirects(client, std::move(request));
        if (!response) {
            error = "No se pudo consultar " + url + ": " + response.error().message();
            continue;
        }
        if (auto status = response->error_for_status(); !status) {
            error = "latest.json respondio con error en " + url + ": " + status.error().message();
            continue;
        }
        auto body = response->bytes();
        if (!body) {
            error = "latest.json no se pudo parsear en " + url + ": " + body.error().message();
            continue;
        }
        const std::string unreadable = "latest.json no se pudo parsear en " + url + ": ";
        auto manifest = read_updater_manifest(*body);
        if (!manifest) {
            // The reader's own text is dropped for the general decode message, while a refusal by
            // `usable` below keeps its text.
            error = unreadable + http::Error(http::ErrorKind::decode, response->url()).message();
            continue;
        }
        FetchedManifest fetched{.manifest = std::move(*manifest), .url = url, .response_url = response->url()};
        // An empty function accepts any readable manifest; calling it would throw.
        if (!usable) {
            return fetched;
        }
        auto accepted = usable(fetched);
        if (accepted) {
            return fetched;
        }
        error = unreadable + accepted.error();
    }
    return std::unexpected(std::move(error));
}

}  // namespace gs::updater
