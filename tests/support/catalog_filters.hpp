#pragma once
// The filters the catalog tests start from: releases of 1950 to 2025 and no
// other criterion, which the seeded catalog's main releases all pass.
#include "search/search_filters.hpp"

namespace gs::testing {

[[nodiscard]] inline search::SearchFilters catalog_filters() {
    search::SearchFilters filters;
    filters.year_start = 1950;
    filters.year_end = 2025;
    filters.type_selected = "release";
    filters.youtube_status = "Todos";
    filters.sort_by = "relevance";
    return filters;
}

}  // namespace gs::testing
