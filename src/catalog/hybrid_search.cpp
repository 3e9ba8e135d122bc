/*
 * Joins two sources: the catalog supplies candidate rows through keyset batches, and Discogs
 * supplies the live details that decide whether each one becomes a card. start_hybrid_search
 * gathers both credentials before it spawns the run, and run_hybrid_search connects and drives
 * run_catalog_rows. For each row the loop's callback fetches the release, applies the detail
 * filters and builds the card. CandidateBatches owns the connection between batches and replaces
 * it when it is lost during the slow live requests.
 */
#include "catalog/hybrid_search.hpp"

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/catalog_rows.hpp"
#include "catalog/keyset_batches.hpp"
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

// Used after a card and also after a row the filters reject, so the counts keep the same form in
// both cases.
std::string progress(const RunCounters& counters) {
    return "Hibrido · procesados " + std::to_string(counters.processed) + " · encontrados " +
           std::to_string(counters.found);
}

// What stands in for a Discogs search hit when the card is built.
std::expected<base::Json, std::string> catalog_hit(const PgRow& row) {
    base::Json hit = base::Json::object();
    // Each pair is the card's key and the catalog column it is read from; they differ only for
    // "artist", which comes from `artists_sort`. A NULL column becomes an empty string, while a
    // missing column or one of the wrong type is an error that ends the run.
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

// The candidates batch by batch (each statement short, no transaction
// open while the run waits on Discogs). A connection lost between
// statements is opened again once and the statement asked again.
class CandidateBatches {
public:
    // `filters` is kept by reference inside `batches_`, so the caller's object must outlive this
    // one. The runner handed to `batches_` calls back into this object and uses `connection_`,
    // which is why the session is prepared before the first batch is asked for.
    CandidateBatches(PgConnection connection, std::string dsn, const search::SearchFilters& filters,
                     search::CancelFlag cancel)
        : connection_(std::move(connection)),
          dsn_(std::move(dsn)),
          cancel_(std::move(cancel)),
          batches_(filters, {.market_filters = false, .list_columns = false},
                   [this](const CatalogQuery& query) { return run(query); }) {
        prepare_session();
    }
    // The runner in `batches_` holds `this`. A copy would go on sending its statements through the
    // original object, so copying is ruled out, and declaring this constructor also keeps the
    // compiler from adding a move.
    CandidateBatches(const CandidateBatches&) = delete;
    CandidateBatches& operator=(const CandidateBatches&) = delete;

    std::expected<CatalogBatch, PgError> next() { return batches_.next(); }

private:
    // Sends one statement and, if the connection turns out to be lost, sends it once more on a new
    // one. Repeating it is harmless to the order of rows: KeysetBatches moves its position only
    // after a statement has succeeded, so the second attempt asks for the same rows.
    std::expected<PgResult, PgError> run(const CatalogQuery& query) {
        auto rows = connection_.query_texts(query.sql, query.params);
        // A statement the server refuses on a live connection is not repeated, as it would fail
        // again. After a cancel there is no reconnecting either, so the run can end without
        // waiting for a new connection.
        if (!rows && connection_.broken() && !search::cancelled(cancel_)) {
            auto reopened = connect_catalog(dsn_);
            if (!reopened) {
                return rows;  // the first loss's reason, not the reopening's
            }
            connection_ = std::move(*reopened);
            // The interrupt and the session setting belonged to the connection just replaced;
            // without this the repeated statement could not be cancelled.
            prepare_session();
            rows = connection_.query_texts(query.sql, query.params);
        }
        return rows;
    }

    void prepare_session() {
        // The flag is captured by value because the function is stored in the connection, beyond
        // this call.
        connection_.set_interrupt([cancel = cancel_] { return search::cancelled(cancel); });
        // Starting parallel workers costs more than a batch of 250 rows read
        // in index order; a setting that cannot be made changes no row.
        (void)connection_.query("SET max_parallel_workers_per_gather = 0");
    }

    PgConnection connection_;
    std::string dsn_;
    search::CancelFlag cancel_;
    KeysetBatches batches_;
};

}  // namespace

std::expected<void, std::string> run_hybrid_search(const framework::AppHandle& app, const http::Client& client,
                                                   const std::string& dsn, std::string_view token,
                                                   const std::string& search_id, const search::SearchFilters& filters,
                                                   const search::CancelFlag& cancel) {
    emit_status(app, search_id, "Conectando con discogs_catalog para prefiltrar...", 0, 1, RunCounters{});
    auto connection = connect_catalog(dsn);
    if (!connection) {
        return std::unexpected(kCannotConnect + connection.error().text);
    }
    const std::string api_base = discogs::discogs_api_base(app);
    CandidateBatches batches(std::move(*connection), dsn, filters, cancel);

    return run_catalog_rows({
        .app = app,
        .search_id = search_id,
        .filters = filters,
        .cancel = cancel,
        .complete_reason = "hybrid_complete",
        .query_failed = kQueryFailed,
        .next_batch = [&] { return batches.next(); },
        .on_batch =
            [&](const CatalogBatch&, std::int64_t page, const RunCounters& counters) {
                emit_status(app, search_id,
                            "Catalogo local listo. Lote " + std::to_string(page) +
                                " recibido; ahora se refrescan detalles live.",
                            page, 0, counters);
            },
        .on_row = [&](const PgRow& row, std::int64_t page, const RunCounters& counters) -> CatalogRowOutcome {
            auto release_id = row.int64("release_id");
            // Both a failed read and a NULL id end the run, since without an id there is no
            // release to ask Discogs for.
            if (!release_id || !*release_id) {
                return std::unexpected(release_id ? "column `release_id` is NULL" : release_id.error());
            }
            const std::string id_text = std::to_string(**release_id);
            auto details =
                discogs::discogs_get_best_effort(app, client, api_base + "/releases/" + id_text, token, {}, cancel);
            if (!details) {
                // A cancel also makes the request fail. The notice is then left out, as it would
                // blame Discogs for a stop the user asked for; either way the row is passed over
                // and the run is not failed.
                if (!search::cancelled(cancel)) {
                    emit_status(app, search_id,
                                "Hibrido · Discogs no devolvio " + id_text + ": " + details.error() +
                                    ". Se sigue con el resto.",
                                page, 0, counters);
                }
                return std::nullopt;
            }
            auto images_json = row.text("images_json");
            if (!images_json) {
                return std::unexpected(std::move(images_json.error()));
            }
            // The view passed to the filter points into `fallback`, which therefore stays a named
            // local until the call is over.
            const auto fallback = extract_thumb_from_catalog_images_json(*images_json);
            if (!discogs::passes_details(*details, filters,
                                         fallback ? std::optional<std::string_view>(*fallback) : std::nullopt)) {
                // The loop's own status follows a card, so a rejected row reports its progress
                // here; otherwise a long stretch of rejections would show nothing.
                emit_status(app, search_id, progress(counters), page, 0, counters);
                return std::nullopt;
            }
            auto hit = catalog_hit(row);
            if (!hit) {
                return std::unexpected(std::move(hit.error()));
            }
            return discogs::build_card(*hit, *details);
        },
        .card_status = [](std::int64_t, const RunCounters& counters) { return progress(counters); },
    });
}
std::expected<std::string, std::string> start_hybrid_search(const framework::AppHandle& app,
                                                            search::SearchFilters filters, const std::string& user_id,
                                                            search::SearchRegistry& registry) {
    auto dsn = credentials::get_catalog_dsn(credentials::secret_store(app));
    if (!dsn) {
        return std::unexpected(dsn.error());
    }
    // Both credentials are read before the run is spawned, so a missing one is this call's error
    // and no id is given out.
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    return search::spawn_run(
        app, registry, {.prefix = "hybrid-search-", .cannot_prepare = kCannotPrepare},
        [dsn = std::move(*dsn), token = std::move(*token), filters = std::move(filters)](const search::Run& run) {
            // The client is made inside the run and tied to its cancel flag; it is borrowed by
            // reference for the length of run_hybrid_search.
            return discogs::with_discogs_client(run.cancel, [&](const http::Client& client) {
                return run_hybrid_search(run.app, client, dsn, token, run.id, filters, run.cancel);
            });
        });
}

}  // namespace gs::catalog
