#pragma once
// A catalog statement's rows batch by batch, each batch read by short
// statements that start after the last row read, so that no transaction
// stays open between batches and no statement reads more than its batch
// asks for, whatever the catalog's size.
//
// Within a year the rows are read in release id order (the primary key
// serves it); at a year's end the next year is looked up (the year index
// serves it) and the batch goes on there. The "added" sort reads by release
// id alone.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "catalog/catalog_query.hpp"
#include "catalog/catalog_rows.hpp"
#include "catalog/pg_connection.hpp"
#include "search/search_filters.hpp"

namespace gs::catalog {

class KeysetBatches {
public:
    // Runs one statement of the batches (the caller may reconnect and retry).
    using Runner = std::function<std::expected<PgResult, PgError>(const CatalogQuery&)>;

    KeysetBatches(const search::SearchFilters& filters, CatalogStatementOptions options, Runner run)
        : filters_(filters), options_(options), run_(std::move(run)) {}

    // The next `size` rows in the statement's order; fewer only at its end.
    [[nodiscard]] std::expected<CatalogBatch, PgError> next(std::int64_t size = kCatalogBatch);

private:
    std::expected<std::optional<std::int64_t>, PgError> next_year(std::optional<std::int64_t> after);

    const search::SearchFilters& filters_;
    CatalogStatementOptions options_;
    Runner run_;
    bool started_ = false;
    bool finished_ = false;
    std::optional<std::int64_t> year_;      // the year being read (none for year-less rows)
    std::optional<std::int64_t> after_id_;  // the last release id read in it
    std::optional<CatalogPosition> after_;  // the "added" sort's position
};

}  // namespace gs::catalog
