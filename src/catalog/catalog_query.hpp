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
#include <expected>
#include <optional>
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

// What a statement holds beyond the structural filters.
struct CatalogStatementOptions {
    // The conditions on community counts, copies for sale, prices and videos.
    bool market_filters = false;
    // The genre, style and format arrays (empty arrays otherwise).
    bool list_columns = false;
};

// The 18 columns of every row: release_id, master_id, title, artists_sort,
// year, country, thumb, images_json, uri, have, want, num_for_sale,
// lowest_price, version_count, has_youtube, genres, styles, formats.
//
// The filters and the masters' ranking read only the releases' keys and the
// year; the 18 columns, the lists and the video flag are computed for the
// rows of the batch alone, joined back by release id in the batch's order.
[[nodiscard]] CatalogQuery build_catalog_search_query(const search::SearchFilters& filters,
                                                      CatalogStatementOptions options, std::int64_t limit,
                                                      std::int64_t offset);

// The same rows in the same order, all of them from `offset` on, for one
// cursor read batch by batch. Its only order is the outer one, so the
// planner can stream the rows in the order's index order.
[[nodiscard]] CatalogQuery build_catalog_run_query(const search::SearchFilters& filters,
                                                   CatalogStatementOptions options, std::int64_t offset = 0);

// Where a keyset batch starts: after the row of this year (none for a
// year-less row) and release id, in the order of the filters' sort.
struct CatalogPosition {
    std::optional<std::int64_t> year;
    std::int64_t release_id = 0;

    friend bool operator==(const CatalogPosition&, const CatalogPosition&) = default;
};
// The position of a row of these statements (its year and release id).
[[nodiscard]] std::expected<CatalogPosition, std::string> catalog_position(const PgRow& row);

// The same rows in the same order, at most `limit` of them after `after`
// (from the first row without it): one short statement per batch.
[[nodiscard]] CatalogQuery build_catalog_batch_query(const search::SearchFilters& filters,
                                                     CatalogStatementOptions options,
                                                     const std::optional<CatalogPosition>& after, std::int64_t limit);

// The rows of one year (for a year-less statement, every row) after
// `after_id` (from the first without it), in release id order as the
// filters' sort orders them within a year, at most `limit`: the primary key
// serves it without reading the rest of the year. Not for the "added" sort.
[[nodiscard]] CatalogQuery build_catalog_year_part_query(const search::SearchFilters& filters,
                                                         CatalogStatementOptions options,
                                                         std::optional<std::int64_t> year,
                                                         std::optional<std::int64_t> after_id, std::int64_t limit);

// One row at most: the `year` of the first row whose year comes after
// `after_year` in the filters' sort (of the first row without it).
[[nodiscard]] CatalogQuery build_catalog_next_year_query(const search::SearchFilters& filters,
                                                         CatalogStatementOptions options,
                                                         std::optional<std::int64_t> after_year);

// Trimmed, lower-cased, blank ones dropped, sorted by bytes, each once.
[[nodiscard]] std::vector<std::string> normalized_values(const std::vector<std::string>& values);

// A price bound in the shortest plain decimal that reads back the same.
[[nodiscard]] std::string sql_number(double value);

// "{prefix}: {server detail, else its message, else the client's text}
// | filtros: year=..." with the filters that shape the statement.
[[nodiscard]] std::string format_catalog_query_error(std::string_view prefix, const search::SearchFilters& filters,
                                                     const PgError& error);

}  // namespace gs::catalog
