#pragma once
// Desktop services of the window layer, without toolkit types.
#include <cstdint>
#include <memory>

#include "framework/opener_plugin.hpp"
#include "framework/window.hpp"

namespace gs::framework::gtk {

// Opens addresses with the desktop's default handler for their scheme.
[[nodiscard]] std::shared_ptr<UrlOpener> desktop_url_opener();

// The URL opener component with its default options: the desktop opener and
// the link script.
[[nodiscard]] std::shared_ptr<Plugin> default_opener_plugin();

// The X11 id of a window of the window layer; 0 for another window or
// another display system. Main thread or not, like every window call.
[[nodiscard]] std::uint64_t x11_window_id(Window& window);

}  // namespace gs::framework::gtk
