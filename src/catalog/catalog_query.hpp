#pragma once
// The catalog statement of the catalog-only and hybrid searches, built from
// the user's filters.
//
// No filter text is ever written into the statement: each one is a numbered
// placeholder ($1, $2, ...) with its value in `params`, in the same order,
// so a quote, a backslash or a comment marker in a text cannot change what
// the statement does, whatever the server's string settings. Numbers, which
// the filters hold as numbers, are written as decimal text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pg_connection.hpp"
#include "search/search_filters.hpp"

namespace gs::catalog {

struct CatalogQuery {
    std::string sql;
    std::vector<std::string> params;

    friend bool operator==(const CatalogQuery&, const CatalogQuery&) = default;
};

// The 18 columns of every row: release_id, master_id, title, artists_sort,
// year, country, thumb, images_json, uri, have, want, num_for_sale,
// lowest_price, version_count, has_youtube, genres, styles, formats.
// `include_market_filters` adds the conditions on community counts, copies
// for sale, prices and videos; `with_list_columns` computes the genre, style
// and format arrays (empty arrays otherwise).
//
// The filters and the masters' ranking read only the releases' keys and the
// year; the 18 columns, the lists and the video flag are computed for the
// rows of the batch alone, joined back by release id in the batch's order.
[[nodiscard]] CatalogQuery build_catalog_search_query(const search::SearchFilters& filters, bool include_market_filters,
                                                      std::int64_t limit, std::int64_t offset, bool with_list_columns);

// The same rows in the same order, all of them from `offset` on, for one
// cursor read batch by batch: sorted and ranked once per run.
[[nodiscard]] CatalogQuery build_catalog_run_query(const search::SearchFilters& filters, bool include_market_filters,
                                                   std::int64_t offset, bool with_list_columns);

// Trimmed, lower-cased, blank ones dropped, sorted by bytes, each once.
[[nodiscard]] std::vector<std::string> normalized_values(const std::vector<std::string>& values);

// The same texts as SQL string literals: trimmed, lower-cased, quotes
// doubled. For showing values; statements take them as parameters.
[[nodiscard]] std::string sql_quote(std::string_view text);
[[nodiscard]] std::vector<std::string> normalized_sql_values(const std::vector<std::string>& values);
[[nodiscard]] std::string sql_list(const std::vector<std::string>& values);

// A price bound in the shortest plain decimal that reads back the same.
[[nodiscard]] std::string sql_number(double value);

// "{prefix}: {server detail, else its message, else the client's text}
// | filtros: year=..." with the filters that shape the statement.
[[nodiscard]] std::string format_catalog_query_error(std::string_view prefix, const search::SearchFilters& filters,
                                                     const PgError& error);

}  // namespace gs::catalog
