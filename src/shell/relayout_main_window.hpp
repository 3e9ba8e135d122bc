#pragma once
#include <memory>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace gs::shell {

// After 300 ms widens the window by one physical pixel, and 50 ms later
// restores the size read before; a size that cannot be read ends it, a
// failing resize is ignored. Runs on the runtime; its sleeps are the app's.
void relayout_main_window(const std::shared_ptr<framework::Window>& window, const framework::AppHandle& app);

}  // namespace gs::shell
