#pragma once
// The catalog statement as it was first written (see the .cpp), for the
// differential tests.
#include <cstdint>

#include "catalog/catalog_query.hpp"
#include "search/search_filters.hpp"

namespace gs::testing {

[[nodiscard]] catalog::CatalogQuery oracle_catalog_query(const search::SearchFilters& filters,
                                                         bool include_market_filters, std::int64_t limit,
                                                         std::int64_t offset, bool with_list_columns);

}  // namespace gs::testing
