#pragma once
// The row loop of the catalog-based runs (catalog-only and hybrid): batches
// of at most `kCatalogBatch` rows, each row judged by the engine, the cards
// counted and capped, and the run's end.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/pg_connection.hpp"
#include "framework/app.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"

namespace gs::catalog {

// Rows per batch, for both catalog-based runs.
inline constexpr std::int64_t kCatalogBatch = 250;

// What the engine makes of one row: a card, none (the row is passed over),
// or the run's error text.
using CatalogRowOutcome = std::expected<std::optional<search::SearchCard>, std::string>;

// One batch's rows: one statement's, or several statements' in turn.
class CatalogBatch {
public:
    CatalogBatch() = default;
    CatalogBatch(PgResult rows) { append(std::move(rows)); }  // NOLINT(google-explicit-constructor): a batch of one
    void append(PgResult rows) {
        count_ += rows.rows();
        parts_.push_back(std::move(rows));
    }
    [[nodiscard]] int rows() const { return count_; }
    [[nodiscard]] const std::vector<PgResult>& parts() const { return parts_; }

private:
    std::vector<PgResult> parts_;
    int count_ = 0;
};

struct CatalogRowLoop {
    const framework::AppHandle& app;
    std::string_view search_id;
    const search::SearchFilters& filters;
    const search::CancelFlag& cancel;
    std::string_view complete_reason;  // the "done" reason after the last batch
    std::string_view query_failed;     // the text before a failed statement's reason
    // The next batch of rows; none left is an empty one.
    std::function<std::expected<CatalogBatch, PgError>()> next_batch;
    // Called with each non-empty batch before its rows (may be empty).
    std::function<void(const CatalogBatch& rows, std::int64_t page, const search::RunCounters&)> on_batch;
    std::function<CatalogRowOutcome(const PgRow& row, std::int64_t page, const search::RunCounters&)> on_row;
    // The "status" message after each card.
    std::function<std::string(std::int64_t page, const search::RunCounters&)> card_status;
};

// Runs the loop to its end. Success once it has emitted "done"
// (`complete_reason`, "tope_resultados" or "cancelled"); the finished error
// text, with no "done", when a statement or a row fails. A statement that
// fails after a cancel ends the run "cancelled".
[[nodiscard]] std::expected<void, std::string> run_catalog_rows(const CatalogRowLoop& loop);

// The catalog-based runs' "status" {message, page, total_pages, found, processed}.
void emit_status(const framework::AppHandle& app, std::string_view search_id, std::string message, std::int64_t page,
                 std::int64_t total_pages, const search::RunCounters& counters);

}  // namespace gs::catalog
