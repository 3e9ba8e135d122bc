/*
 * Turns a catalog statement into resumable batches by remembering the last position read. For
 * "added" one position is enough; otherwise next walks year by year, using next_year to find where
 * to go on. The position moves only after a successful read, so a failed call can be repeated.
 */
#include "catalog/keyset_batches.hpp"

namespace gs::catalog {

// An error means the statement or the cell failed; an empty optional means there is no further
// year.
std::expected<std::optional<std::int64_t>, PgError> KeysetBatches::next_year(std::optional<std::int64_t> after) {
    auto rows = run_(build_catalog_next_year_query(filters_, options_, after));
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    if (rows->rows() == 0) {
        return std::optional<std::int64_t>();
    }
    auto year = rows->row(0).int64("year");
    if (!year) {
        return std::unexpected(PgError::client(std::move(year.error())));
    }
    return *year;
}

std::expected<CatalogBatch, PgError> KeysetBatches::next(std::int64_t size) {
    CatalogBatch batch;
    if (finished_) {
        return batch;
    }
    if (filters_.sort_by == "added") {
        auto rows = run_(build_catalog_batch_query(filters_, options_, after_, size));
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        if (rows->rows() > 0) {
            auto position = catalog_position(rows->row(rows->rows() - 1));
            if (!position) {
                return std::unexpected(PgError::client(std::move(position.error())));
            }
            after_ = *position;
        }
        // A short batch proves the end. A full last batch of 250 does not, so one more call reads
        // 0 rows and finishes.
        finished_ = rows->rows() < size;
        batch.append(std::move(*rows));
        return batch;
    }
    if (!started_) {
        if (!filters_.sin_anyo) {
            auto first = next_year(std::nullopt);
            if (!first) {
                return std::unexpected(std::move(first.error()));
            }
            if (!*first) {
                finished_ = true;
                return batch;
            }
            year_ = *first;
        }
        started_ = true;
    }
    // One batch may span years: with size 250, a year that yields 100 leaves 150 wanted from the
    // next.
    while (batch.rows() < size) {
        const std::int64_t wanted = size - batch.rows();
        auto rows = run_(build_catalog_year_part_query(filters_, options_, year_, after_id_, wanted));
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        const int got = rows->rows();
        if (got > 0) {
            auto id = rows->row(got - 1).int64("release_id");
            if (!id || !*id) {
                return std::unexpected(PgError::client(id ? "column `release_id` is NULL" : std::move(id.error())));
            }
            after_id_ = **id;
            batch.append(std::move(*rows));
        }
        if (got == wanted) {
            break;
        }
        // The year is read to its end: on to the next one.
        if (filters_.sin_anyo) {
            finished_ = true;
            break;
        }
        auto year = next_year(year_);
        if (!year) {
            return std::unexpected(std::move(year.error()));
        }
        if (!*year) {
            finished_ = true;
            break;
        }
        year_ = *year;
        // Ids start over in each year; keeping the old position would skip the new year's lower
        // ids.
        after_id_.reset();
    }
    return batch;
}

}  // namespace gs::catalog
