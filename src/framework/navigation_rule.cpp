/*
 * Reduces an address to its origin, compares that with the app's own origins, and derives the
 * navigation verdict from the result.
 */
#include "framework/navigation_rule.hpp"

#include <algorithm>
#include <array>

#include "base/url.hpp"

namespace gs::framework {

std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = base::parse_url(url);
    if (!parsed || parsed->host.empty()) {
        return std::nullopt;
    }
    std::string origin = parsed->scheme + "://" + parsed->host;
    if (parsed->port >= 0) {
        origin += ":" + std::to_string(parsed->port);
    }
    return origin;
}

bool PageOrigins::is_own_page(std::string_view url) const {
    auto origin = origin_of(url);
    // Plain string equality, so the listed origins must be spelled exactly as origin_of() builds
    // them, without a trailing slash.
    return origin && std::ranges::find(origins, *origin) != origins.end();
}

NavigationVerdict decide_navigation(std::string_view url, bool user_link, const PageOrigins& origins) {
    if (origins.is_own_page(url)) {
        return NavigationVerdict::load;
    }
    static constexpr std::array<std::string_view, 4> external{"http", "https", "mailto", "tel"};
    auto parsed = base::parse_url(url);
    // Without user_link even an https address is refused.
    if (user_link && parsed && std::ranges::find(external, parsed->scheme) != external.end()) {
        return NavigationVerdict::open_externally;
    }
    return NavigationVerdict::refuse;
}

}  // namespace gs::framework
