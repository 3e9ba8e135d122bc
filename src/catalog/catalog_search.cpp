/*
 * Runs a search answered from the PostgreSQL catalog alone. start_catalog_search reads the
 * connection string, then gives spawn_run a closure that owns all the run needs. That closure
 * calls run_catalog_search, which connects, opens one cursor and passes run_catalog_rows the
 * callbacks that fetch batches, build cards and word the progress. The connection must be open and
 * its interrupt set before the cursor is opened, since opening it already runs statements that a
 * cancel may have to cut short.
 */
#include "catalog/catalog_search.hpp"

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/catalog_rows.hpp"
#include "credentials/credential_store.hpp"
#include "search/run.hpp"
#include "search/search_event.hpp"

namespace gs::catalog {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda del catalogo";
constexpr const char* kCannotConnect = "No se pudo conectar con discogs_catalog: ";
constexpr const char* kQueryFailed = "La consulta a discogs_catalog fallo";

}  // namespace

std::expected<void, std::string> run_catalog_search(const framework::AppHandle& app, const std::string& dsn,
                                                    const std::string& search_id, const search::SearchFilters& filters,
                                                    const search::CancelFlag& cancel) {
    const search::RunCounters none;
    emit_status(app, search_id, "Conectando con discogs_catalog...", 0, 1, none);
    auto connection = connect_catalog(dsn);
    if (!connection) {
        return std::unexpected(kCannotConnect + connection.error().text);
    }
    // A cancel reaches the server during a statement, not only after it.
    connection->set_interrupt([&cancel] { return search::cancelled(cancel); });
    emit_status(app, search_id, "Ejecutando filtros estructurales sobre discogs_catalog...", 0, 1, none);

    // One cursor for the whole run: the rows are sorted and ranked once.
    const CatalogQuery query = build_catalog_run_query(filters, {.market_filters = true, .list_columns = true});
    // The cursor keeps a pointer to the connection. Declared after it, the cursor is destroyed
    // first, so its closing ROLLBACK still has a connection to run on.
    auto cursor = connection->open_cursor(query.sql, query.params);
    if (!cursor) {
        // A cancel that interrupts the opening comes back as a plain statement error, so the flag
        // is asked before the error is worded. This path emits its own "done", because the row
        // loop that would emit it has not started.
        if (search::cancelled(cancel)) {
            search::emit_done(app, search_id, "cancelled", none);
            return {};
        }
        return std::unexpected(format_catalog_query_error(kQueryFailed, filters, cursor.error()));
    }
    return run_catalog_rows({
        .app = app,
        .search_id = search_id,
        .filters = filters,
        .cancel = cancel,
        .complete_reason = "catalog_complete",
        .query_failed = kQueryFailed,
        .next_batch = [&] { return cursor->fetch(kCatalogBatch); },
        .on_batch = nullptr,
        .on_row = [](const PgRow& row, std::int64_t, const search::RunCounters&) -> CatalogRowOutcome {
            return build_catalog_card(row);
        },
        .card_status =
            [](std::int64_t page, const search::RunCounters& counters) {
                return "Catalogo local · lote " + std::to_string(page) + " · encontrados " +
                       std::to_string(counters.found);
            },
    });
}

std::expected<std::string, std::string> start_catalog_search(const framework::AppHandle& app,
                                                             search::SearchFilters filters, const std::string&,
                                                             search::SearchRegistry& registry) {
    auto dsn = credentials::get_catalog_dsn(credentials::secret_store(app));
    if (!dsn) {
        return std::unexpected(dsn.error());
    }
    // The string and the filters move into the closure, so the run does not depend on this call's
    // locals, which are gone once the id is returned.
    return search::spawn_run(app, registry, {.prefix = "catalog-search-", .cannot_prepare = kCannotPrepare},
                             [dsn = std::move(*dsn), filters = std::move(filters)](const search::Run& run) {
                                 return run_catalog_search(run.app, dsn, run.id, filters, run.cancel);
                             });
}

}  // namespace gs::catalog
