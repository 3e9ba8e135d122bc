#pragma once
// Where the Bandcamp search sends its requests, and which release-page
// addresses it may fetch.
//
// Every request goes over https to the store's domain: the discover API on
// its main host, release pages on the domain itself or on one of its artist
// subdomains. Tests put a `BandcampLoopback` in the managed state: the same
// requests then go, over plain http, to that loopback server, with the host
// asked for in the Host header. Nothing else can point the search elsewhere.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "http/http_client.hpp"

namespace gs::bandcamp {

// The store's domain: release pages live on it and on its subdomains.
inline constexpr std::string_view kStoreDomain = "bandcamp.com";
// Where the cover images are delivered from.
inline constexpr std::string_view kImageHost = "f4.bcbits.com";
// The discover API, on the store's main host.
inline constexpr std::string_view kDiscoverUrl = "https://bandcamp.com/api/discover/1/discover_web";

// The largest release page read; a longer answer is a failed attempt.
inline constexpr std::size_t kMaxPageBytes = 8U * 1024U * 1024U;

// Managed state for tests: an origin "http://127.0.0.1:PORT" (or localhost,
// [::1]) that receives every Bandcamp request. Any other origin is ignored.
struct BandcampLoopback {
    std::string origin;
};

// True when `host` (lower case) is the store's domain or a true subdomain of it.
[[nodiscard]] bool is_store_host(std::string_view host);

// The release-page address as it may be fetched: https, a host on the
// store's domain, no user information, no port but 443. Answers the address
// rebuilt from its checked parts; the reason for refusing it otherwise.
[[nodiscard]] std::expected<std::string, std::string> checked_page_address(std::string_view address);

// The request for an address already checked, aimed at the loopback server
// when the application has one.
[[nodiscard]] http::Request aimed_request(const framework::AppHandle& app, http::Method method,
                                          std::string_view address);

}  // namespace gs::bandcamp
