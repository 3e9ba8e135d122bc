/*
 * Decides which addresses the search may request and where those requests go. A release-page
 * address is parsed, tested part by part and rebuilt from the parsed pieces, so what comes out
 * holds just what was tested. Turning an address into a request is a separate step that repeats
 * none of those tests, so the check has to come first. That step redirects the request when the
 * managed state holds an acceptable loopback origin.
 */
#include "bandcamp/bandcamp_site.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/url.hpp"

namespace gs::bandcamp {

namespace {

bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Every label of the host holds at least one character.
bool has_empty_label(std::string_view host) {
    return host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos;
}

// The authority part of an absolute address, between "//" and the path.
std::string_view authority_of(std::string_view address) {
    const auto start = address.find("//");
    if (start == std::string_view::npos) {
        return {};
    }
    const auto rest = address.substr(start + 2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// Answers nothing both when no loopback is registered and when its origin is refused, and the
// request then keeps its real address. A path or query is refused because the caller appends the
// requested path straight after the origin.
std::optional<std::string> loopback_origin(const framework::AppHandle& app) {
    auto loopback = app.try_state<BandcampLoopback>();
    if (!loopback) {
        return std::nullopt;
    }
    auto url = base::parse_url(loopback->origin);
    if (!url || url->scheme != "http" || !(url->path.empty() || url->path == "/") || !url->query.empty()) {
        return std::nullopt;
    }
    if (url->host != "127.0.0.1" && url->host != "localhost" && url->host != "[::1]" && url->host != "::1") {
        return std::nullopt;
    }
    std::string origin = loopback->origin;
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin;
}

}  // namespace

bool is_store_host(std::string_view host) {
    if (host == kStoreDomain) {
        return true;
    }
    // For "a.bandcamp.com" the size 14 exceeds 12 + 1 and index 1 holds the dot. "notbandcamp.com"
    // has the right ending but a 't' at that place, so it fails.
    return host.size() > kStoreDomain.size() + 1 && host.ends_with(kStoreDomain) &&
           host[host.size() - kStoreDomain.size() - 1] == '.';
}

std::expected<std::string, std::string> checked_page_address(std::string_view address) {
    auto refused = [&] { return std::unexpected("Dirección de Bandcamp no permitida: " + std::string(address)); };
    auto url = base::parse_url(address);
    if (!url || url->scheme != "https" || authority_of(address).find('@') != std::string_view::npos) {
        return refused();
    }
    if (url->port != -1 && url->port != 443) {
        return refused();
    }
    if (!std::ranges::all_of(url->host, is_host_char) || has_empty_label(url->host) || !is_store_host(url->host)) {
        return refused();
    }
    // The path is glued directly to the host below, so one without a leading slash would change
    // the host name.
    if (!url->path.empty() && url->path.front() != '/') {
        return refused();
    }
    // A port 443 and any fragment are dropped here.
    std::string checked = "https://" + url->host + url->path;
    if (!url->query.empty()) {
        checked += '?';
        checked += url->query;
    }
    return checked;
}

http::Request aimed_request(const framework::AppHandle& app, http::Method method, std::string_view address) {
    http::Request request;
    request.method = method;
    request.url = std::string(address);
    if (auto origin = loopback_origin(app)) {
        // Same path and query, another server; the host asked for travels along.
        const auto authority = authority_of(address);
        const auto path_start = address.find(authority) + authority.size();
        request.url = *origin + std::string(address.substr(path_start));
        request.header("Host", std::string(authority));
    }
    return request;
}

}  // namespace gs::bandcamp
