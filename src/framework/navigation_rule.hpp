#pragma once
// What the web view may show: only the app's own pages. Everything else is
// refused, and links to the outside go to the URL opener instead.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs::framework {

// The origins whose pages are the app's own ("grooveseek://localhost", and
// in a development build the development server's).
struct PageOrigins {
    std::vector<std::string> origins;

    // True for an absolute address on one of the origins.
    [[nodiscard]] bool is_own_page(std::string_view url) const;
};

// "scheme://host[:port]" of an address, lower-case; nothing for an address
// without a host.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view url);

enum class NavigationVerdict {
    load,             // an app page: the view goes there
    open_externally,  // refused here, handed to the URL opener
    refuse,
};

// `user_link`: the navigation comes from a link click or a request for a
// new window (target "_blank", window.open), not from a frame's own loading.
[[nodiscard]] NavigationVerdict decide_navigation(std::string_view url, bool user_link, const PageOrigins& origins);

}  // namespace gs::framework
