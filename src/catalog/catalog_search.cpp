#include "catalog/catalog_search.hpp"

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_events.hpp"
#include "catalog/catalog_query.hpp"
#include "credentials/credential_store.hpp"
#include "search/search_id.hpp"

namespace gs::catalog {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda del catalogo";
constexpr const char* kCannotConnect = "No se pudo conectar con discogs_catalog: ";
constexpr const char* kQueryFailed = "La consulta a discogs_catalog fallo";

}  // namespace

std::expected<void, std::string> run_catalog_search(const framework::AppHandle& app, const std::string& dsn,
                                                    const std::string& search_id, const search::SearchFilters& filters,
                                                    const search::CancelFlag& cancel) {
    RunCounters counters;
    emit_status(app, search_id, "Conectando con discogs_catalog...", 0, 1, counters);
    auto connection = connect_catalog(dsn);
    if (!connection) {
        return std::unexpected(kCannotConnect + connection.error().text);
    }
    emit_status(app, search_id, "Ejecutando filtros estructurales sobre discogs_catalog...", 0, 1, counters);

    for (std::int64_t offset = 0;; offset += kCatalogBatch) {
        const CatalogQuery query = build_catalog_search_query(filters, true, kCatalogBatch, offset, true);
        auto rows = connection->query_texts(query.sql, query.params);
        if (!rows) {
            return std::unexpected(format_catalog_query_error(kQueryFailed, filters, rows.error()));
        }
        const std::int64_t page = offset / kCatalogBatch + 1;
        for (int i = 0; i < rows->rows(); ++i) {
            if (cancel && cancel->load()) {
                emit_done(app, search_id, "cancelled", counters);
                return {};
            }
            ++counters.processed;
            auto card = build_catalog_card(rows->row(i));
            if (!card) {
                return std::unexpected(
                    format_catalog_query_error(kQueryFailed, filters, PgError::client(std::move(card.error()))));
            }
            ++counters.found;
            emit_item(app, search_id, *card, counters);
            emit_status(
                app, search_id,
                "Catalogo local · lote " + std::to_string(page) + " · encontrados " + std::to_string(counters.found),
                page, 0, counters);
            if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
                emit_done(app, search_id, "tope_resultados", counters);
                return {};
            }
        }
        if (rows->rows() < kCatalogBatch) {
            emit_done(app, search_id, "catalog_complete", counters);
            return {};
        }
    }
}

void run_catalog_search_task(const framework::AppHandle& app, const std::string& dsn, const std::string& search_id,
                             const search::SearchFilters& filters, const search::CancelFlag& cancel) {
    end_run(app, search_id, run_catalog_search(app, dsn, search_id, filters, cancel));
}

std::expected<std::string, std::string> start_catalog_search(const framework::AppHandle& app,
                                                             search::SearchFilters filters, const std::string&,
                                                             search::SearchRegistry& registry) {
    auto dsn = credentials::get_catalog_dsn(app.secrets());
    if (!dsn) {
        return std::unexpected(dsn.error());
    }
    auto search_id = search::make_search_id(app, "catalog-search-");
    if (!search_id) {
        return std::unexpected(search_id.error());
    }
    auto cancel = registry.register_search(*search_id);
    if (!cancel) {
        return std::unexpected(kCannotPrepare);
    }
    app.spawn([app, dsn = std::move(*dsn), id = *search_id, filters = std::move(filters), cancel = std::move(*cancel)] {
        run_catalog_search_task(app, dsn, id, filters, cancel);
    });
    return *search_id;
}

}  // namespace gs::catalog
