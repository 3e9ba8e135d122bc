#include "catalog/catalog_search.hpp"

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "credentials/credential_store.hpp"
#include "search/run.hpp"
#include "search/search_event.hpp"

namespace gs::catalog {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda del catalogo";
constexpr const char* kCannotConnect = "No se pudo conectar con discogs_catalog: ";
constexpr const char* kQueryFailed = "La consulta a discogs_catalog fallo";

}  // namespace

void emit_status(const framework::AppHandle& app, std::string_view search_id, std::string message, std::int64_t page,
                 std::int64_t total_pages, const search::RunCounters& counters) {
    search::emit_status(app, search_id, counters,
                        base::Json{{"message", std::move(message)}, {"page", page}, {"total_pages", total_pages}});
}

std::expected<void, std::string> run_catalog_search(const framework::AppHandle& app, const std::string& dsn,
                                                    const std::string& search_id, const search::SearchFilters& filters,
                                                    const search::CancelFlag& cancel) {
    search::RunCounters counters;
    emit_status(app, search_id, "Conectando con discogs_catalog...", 0, 1, counters);
    auto connection = connect_catalog(dsn);
    if (!connection) {
        return std::unexpected(kCannotConnect + connection.error().text);
    }
    emit_status(app, search_id, "Ejecutando filtros estructurales sobre discogs_catalog...", 0, 1, counters);

    // One cursor for the whole run: the rows are sorted and ranked once.
    const CatalogQuery query = build_catalog_run_query(filters, true, 0, true);
    auto cursor = connection->open_cursor(query.sql, query.params);
    if (!cursor) {
        return std::unexpected(format_catalog_query_error(kQueryFailed, filters, cursor.error()));
    }
    for (std::int64_t offset = 0;; offset += kCatalogBatch) {
        auto rows = cursor->fetch(kCatalogBatch);
        if (!rows) {
            return std::unexpected(format_catalog_query_error(kQueryFailed, filters, rows.error()));
        }
        const std::int64_t page = offset / kCatalogBatch + 1;
        for (int i = 0; i < rows->rows(); ++i) {
            if (search::cancelled(cancel)) {
                search::emit_done(app, search_id, "cancelled", counters);
                return {};
            }
            ++counters.processed;
            auto card = build_catalog_card(rows->row(i));
            if (!card) {
                return std::unexpected(
                    format_catalog_query_error(kQueryFailed, filters, PgError::client(std::move(card.error()))));
            }
            ++counters.found;
            search::emit_item(app, search_id, *card, counters);
            emit_status(
                app, search_id,
                "Catalogo local · lote " + std::to_string(page) + " · encontrados " + std::to_string(counters.found),
                page, 0, counters);
            if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
                search::emit_done(app, search_id, "tope_resultados", counters);
                return {};
            }
        }
        if (rows->rows() < kCatalogBatch) {
            search::emit_done(app, search_id, "catalog_complete", counters);
            return {};
        }
    }
}

std::expected<std::string, std::string> start_catalog_search(const framework::AppHandle& app,
                                                             search::SearchFilters filters, const std::string&,
                                                             search::SearchRegistry& registry) {
    auto dsn = credentials::get_catalog_dsn(credentials::secret_store(app));
    if (!dsn) {
        return std::unexpected(dsn.error());
    }
    return search::spawn_run(app, registry, {.prefix = "catalog-search-", .cannot_prepare = kCannotPrepare},
                             [dsn = std::move(*dsn), filters = std::move(filters)](const search::Run& run) {
                                 return run_catalog_search(run.app, dsn, run.id, filters, run.cancel);
                             });
}

}  // namespace gs::catalog
