/*
 * Drives one catalog run: it fetches batches, turns their rows into cards through the caller's
 * callbacks, and sends each card and its progress to the app. One set of counters lives for the
 * whole run and goes with the events. Ordinary ends and cancellations send a "done" event, while
 * failures are returned as text for the caller to report.
 */
#include "catalog/catalog_rows.hpp"

#include "catalog/catalog_query.hpp"
#include "search/run.hpp"

namespace gs::catalog {

void emit_status(const framework::AppHandle& app, std::string_view search_id, std::string message, std::int64_t page,
                 std::int64_t total_pages, const search::RunCounters& counters) {
    base::Json fields = base::Json::object();
    auto& members = fields.get_ref<base::Json::object_t&>();
    members.emplace("message", std::move(message));
    members.emplace("page", page);
    members.emplace("total_pages", total_pages);
    search::emit_status(app, search_id, counters, std::move(fields));
}

std::expected<void, std::string> run_catalog_rows(const CatalogRowLoop& loop) {
    search::RunCounters counters;
    // Sends the final event and returns success, so a cancelled run is not a failure to the
    // caller.
    const auto end = [&](std::string_view reason) -> std::expected<void, std::string> {
        search::emit_done(loop.app, loop.search_id, reason, counters);
        return {};
    };
    for (std::int64_t page = 1;; ++page) {
        auto rows = loop.next_batch();
        if (!rows) {
            // Once a run is cancelled, a failed fetch ends it as cancelled instead of showing an
            // error.
            if (search::cancelled(loop.cancel)) {
                return end("cancelled");
            }
            return std::unexpected(format_catalog_query_error(loop.query_failed, loop.filters, rows.error()));
        }
        if (rows->rows() > 0 && loop.on_batch) {
            loop.on_batch(*rows, page, counters);
        }
        for (const PgResult& part : rows->parts()) {
            for (int i = 0; i < part.rows(); ++i) {
                if (search::cancelled(loop.cancel)) {
                    return end("cancelled");
                }
                // Counted before the callback, so rows that give no card are included.
                ++counters.processed;
                auto card = loop.on_row(part.row(i), page, counters);
                if (!card) {
                    return std::unexpected(format_catalog_query_error(loop.query_failed, loop.filters,
                                                                      PgError::client(std::move(card.error()))));
                }
                if (!*card) {
                    if (search::cancelled(loop.cancel)) {
                        return end("cancelled");
                    }
                    continue;
                }
                // Raised before sending, so the first card goes out with found = 1.
                ++counters.found;
                search::emit_item(loop.app, loop.search_id, std::move(**card), counters);
                emit_status(loop.app, loop.search_id, loop.card_status(page, counters), page, 0, counters);
                // Zero means no limit; with 50, the run ends right after the 50th card.
                if (loop.filters.tope_resultados > 0 && counters.found >= loop.filters.tope_resultados) {
                    return end("tope_resultados");
                }
            }
        }
        // A short or empty batch is the last. If the rows end exactly on a full batch, one more,
        // empty fetch ends the run.
        if (rows->rows() < kCatalogBatch) {
            return end(loop.complete_reason);
        }
    }
}

}  // namespace gs::catalog
