#include "catalog/hybrid_search.hpp"

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/catalog_search.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "search/run.hpp"

namespace gs::catalog {

namespace {

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda hibrida";
constexpr const char* kCannotConnect = "No se pudo conectar con discogs_catalog: ";
constexpr const char* kQueryFailed = "La consulta estructural del catalogo fallo";

using search::RunCounters;

std::string progress(const RunCounters& counters) {
    return "Hibrido · procesados " + std::to_string(counters.processed) + " · encontrados " +
           std::to_string(counters.found);
}

// What stands in for a Discogs search hit when the card is built.
std::expected<base::Json, std::string> catalog_hit(const PgRow& row) {
    base::Json hit = base::Json::object();
    for (const auto& [key, column] : {std::pair{"thumb", "thumb"}, std::pair{"uri", "uri"}, std::pair{"title", "title"},
                                      std::pair{"artist", "artists_sort"}}) {
        auto value = row.text(column);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        hit[key] = std::move(*value).value_or("");
    }
    return hit;
}

}  // namespace

std::expected<void, std::string> run_hybrid_search(const framework::AppHandle& app, const http::Client& client,
                                                   const std::string& dsn, std::string_view token,
                                                   const std::string& search_id, const search::SearchFilters& filters,
                                                   const search::CancelFlag& cancel) {
    RunCounters counters;
    emit_status(app, search_id, "Conectando con discogs_catalog para prefiltrar...", 0, 1, counters);
    auto connection = connect_catalog(dsn);
    if (!connection) {
        return std::unexpected(kCannotConnect + connection.error().text);
    }
    const std::string api_base = discogs::discogs_api_base(app);
    const auto failed_row = [&](std::string text) {
        return std::unexpected(format_catalog_query_error(kQueryFailed, filters, PgError::client(std::move(text))));
    };

    // One cursor for the whole run: the rows are sorted and ranked once.
    const CatalogQuery query = build_catalog_run_query(filters, false, 0, false);
    auto cursor = connection->open_cursor(query.sql, query.params);
    if (!cursor) {
        return std::unexpected(format_catalog_query_error(kQueryFailed, filters, cursor.error()));
    }
    for (std::int64_t offset = 0;; offset += kCatalogBatch) {
        auto rows = cursor->fetch(kCatalogBatch);
        if (!rows) {
            return std::unexpected(format_catalog_query_error(kQueryFailed, filters, rows.error()));
        }
        if (rows->rows() == 0) {
            search::emit_done(app, search_id, "hybrid_complete", counters);
            return {};
        }
        const std::int64_t page = offset / kCatalogBatch + 1;
        emit_status(
            app, search_id,
            "Catalogo local listo. Lote " + std::to_string(page) + " recibido; ahora se refrescan detalles live.", page,
            0, counters);
        for (int i = 0; i < rows->rows(); ++i) {
            if (search::cancelled(cancel)) {
                search::emit_done(app, search_id, "cancelled", counters);
                return {};
            }
            const PgRow row = rows->row(i);
            ++counters.processed;
            auto release_id = row.int64("release_id");
            if (!release_id || !*release_id) {
                return failed_row(release_id ? "column `release_id` is NULL" : release_id.error());
            }
            const std::string id_text = std::to_string(**release_id);
            auto details =
                discogs::discogs_get_best_effort(app, client, api_base + "/releases/" + id_text, token, {}, cancel);
            if (!details) {
                if (search::cancelled(cancel)) {
                    search::emit_done(app, search_id, "cancelled", counters);
                    return {};
                }
                emit_status(
                    app, search_id,
                    "Hibrido · Discogs no devolvio " + id_text + ": " + details.error() + ". Se sigue con el resto.",
                    page, 0, counters);
                continue;
            }
            auto images_json = row.text("images_json");
            if (!images_json) {
                return failed_row(std::move(images_json.error()));
            }
            const auto fallback = extract_thumb_from_catalog_images_json(*images_json);
            if (!discogs::passes_details(*details, filters,
                                         fallback ? std::optional<std::string_view>(*fallback) : std::nullopt)) {
                emit_status(app, search_id, progress(counters), page, 0, counters);
                continue;
            }
            auto hit = catalog_hit(row);
            if (!hit) {
                return failed_row(std::move(hit.error()));
            }
            const search::SearchCard card = discogs::build_card(*hit, *details);
            ++counters.found;
            search::emit_item(app, search_id, card, counters);
            emit_status(app, search_id, progress(counters), page, 0, counters);
            if (filters.tope_resultados > 0 && counters.found >= filters.tope_resultados) {
                search::emit_done(app, search_id, "tope_resultados", counters);
                return {};
            }
        }
        if (rows->rows() < kCatalogBatch) {
            search::emit_done(app, search_id, "hybrid_complete", counters);
            return {};
        }
    }
}

std::expected<std::string, std::string> start_hybrid_search(const framework::AppHandle& app,
                                                            search::SearchFilters filters, const std::string& user_id,
                                                            search::SearchRegistry& registry) {
    auto dsn = credentials::get_catalog_dsn(credentials::secret_store(app));
    if (!dsn) {
        return std::unexpected(dsn.error());
    }
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    return search::spawn_run(
        app, registry, {.prefix = "hybrid-search-", .cannot_prepare = kCannotPrepare},
        [dsn = std::move(*dsn), token = std::move(*token), filters = std::move(filters)](
            const search::Run& run) {
            return discogs::with_discogs_client([&](const http::Client& client) {
                return run_hybrid_search(run.app, client, dsn, token, run.id, filters, run.cancel);
            });
        });
}

}  // namespace gs::catalog
