/*
 * Starts a run by making its id, registering a cancel flag and spawning the task, in that order,
 * so the run can be cancelled by the time the caller learns the id.
 */
#include "search/search_start.hpp"

#include "search/search_id.hpp"

namespace gs::search {

std::expected<std::string, std::string> spawn_search(
    const framework::AppHandle& app, std::string_view prefix, SearchRegistry& registry, std::string_view cannot_prepare,
    std::function<void(const std::string& search_id, const CancelFlag& cancel)> task) {
    auto search_id = make_search_id(app, prefix);
    if (!search_id) {
        return std::unexpected(search_id.error());
    }
    auto cancel = registry.register_search(*search_id);
    if (!cancel) {
        return std::unexpected(std::string(cannot_prepare));
    }
    // Captured by value because the task may outlive this call.
    app.spawn([id = *search_id, cancel = std::move(*cancel), task = std::move(task)] { task(id, cancel); });
    return *search_id;
}

}  // namespace gs::search
