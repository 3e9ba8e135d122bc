/*
 * Interrupts the runs of a window whose page is gone; without a registered SearchRegistry it does
 * nothing.
 */
#include "bridge/page_runs.hpp"

#include "search/search_registry.hpp"

namespace gs::bridge {

void PageRunsPlugin::on_page_gone(const framework::AppHandle& app, const std::string& window_label) {
    if (auto registry = app.try_state<search::SearchRegistry>()) {
        (void)registry->interrupt_page_runs(window_label);
    }
}

}  // namespace gs::bridge
