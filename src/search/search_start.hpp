#pragma once
// The common start of a search run.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "search/search_registry.hpp"

namespace gs::search {

// The common start of a run: the id `prefix`..., a fresh cancel flag under
// it (the error `cannot_prepare` when the registry is damaged) and `task`
// spawned with both; answers the id at once.
[[nodiscard]] std::expected<std::string, std::string> spawn_search(
    const framework::AppHandle& app, std::string_view prefix, SearchRegistry& registry, std::string_view cannot_prepare,
    std::function<void(const std::string& search_id, const CancelFlag& cancel)> task);

}  // namespace gs::search
