#pragma once
// Whether one release meets a search's criteria, judged on its details.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "search/search_filters.hpp"

namespace gs::discogs {

// Keep (true) or drop (false). `fallback_thumb` is an image address the
// caller already holds for the release (the hit's thumbnail); it satisfies
// `exclude_no_photo` when the details carry no real image of their own.
// Missing keys and unexpected types are never errors: see each test.
[[nodiscard]] bool passes_details(const base::Json& release, const search::SearchFilters& filters,
                                  std::optional<std::string_view> fallback_thumb);

// Each text trimmed and lower-cased (full Unicode mapping), blank ones left
// out, each entry once.
[[nodiscard]] std::unordered_set<std::string> normalize_set(const std::vector<std::string>& texts);

// "community" → "rating" → "average" when it is a number above 0.
[[nodiscard]] std::optional<double> extract_rating(const base::Json& release);

}  // namespace gs::discogs
