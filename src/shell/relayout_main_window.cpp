/*
 * Changes the window's inner size and puts it back with pauses between, so it belongs in a spawned
 * task, not on the main thread.
 */
#include "shell/relayout_main_window.hpp"

#include <chrono>

namespace gs::shell {

void relayout_main_window(const std::shared_ptr<framework::Window>& window, const framework::AppHandle& app) {
    using namespace std::chrono_literals;
    app.sleep(300ms);
    const auto size = window->inner_size();
    if (!size) {
        return;
    }
    (void)window->set_inner_size({size->width + 1, size->height});
    app.sleep(50ms);
    (void)window->set_inner_size(*size);
}

}  // namespace gs::shell
