// The catalog-only search on a catalog of 1,000,000 releases, beside the
// same statement run bare through libpq on the same server in the same run.
//
// Run by hand through bench/catalog/run_catalog_bench.sh, which starts a
// server, fills it and passes its address in GS_BENCH_PG_DSN. GS_BENCH_CASE
// picks one case ("selective", "broad", "master"); GS_BENCH_REPEATS sets the
// rounds of the broad cases.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/catalog_search.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/app.hpp"
#include "search/search_event.hpp"
#include "support/catalog_filters.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using gs::search::SearchFilters;

// Counts what a page would receive; the JSON text is made as for a page.
class CountingSink : public gs::framework::EventSink {
public:
    void emit(std::string_view, std::string payload) override {
        events.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(payload.size(), std::memory_order_relaxed);
    }
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Case {
    const char* name;
    SearchFilters filters;
};

std::vector<Case> cases() {
    SearchFilters selective = gs::testing::catalog_filters();
    selective.year_start = 1990;
    selective.year_end = 1999;
    selective.countries_selected = {"Japan"};
    selective.styles = {"Acid Jazz"};
    selective.formats_selected = {"Vinyl"};
    SearchFilters broad = gs::testing::catalog_filters();
    SearchFilters master = gs::testing::catalog_filters();
    master.type_selected = "master";
    return {{"selective", selective}, {"broad", broad}, {"master", master}};
}

// The bare statement: libpq alone, the rows received and dropped.
double bare_batch(PGconn* conn, const gs::catalog::CatalogQuery& query, int* rows) {
    std::vector<const char*> values;
    for (const auto& value : query.params) {
        values.push_back(value.c_str());
    }
    const auto start = Clock::now();
    PGresult* result = PQexecParams(conn, query.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    const auto end = Clock::now();
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "bare statement failed: %s\n", PQresultErrorMessage(result));
        std::exit(1);
    }
    *rows = PQntuples(result);
    PQclear(result);
    return ms(end - start);
}

struct Ours {
    double total_ms = 0;
    double per_row_ms = 0;
};

// Our batch: statement built, run through the wrapper, every row turned into
// a card and its two events, as the run does.
Ours our_batch(const gs::framework::AppHandle& app, gs::catalog::PgConnection& db, const SearchFilters& filters,
               std::int64_t offset) {
    const auto start = Clock::now();
    const auto query = gs::catalog::build_catalog_search_query(filters, true, 250, offset, true);
    auto rows = db.query_texts(query.sql, query.params);
    if (!rows) {
        std::fprintf(stderr, "statement failed: %s\n", rows.error().text.c_str());
        std::exit(1);
    }
    const auto rows_done = Clock::now();
    gs::search::RunCounters counters;
    for (int i = 0; i < rows->rows(); ++i) {
        ++counters.processed;
        auto card = gs::catalog::build_catalog_card(rows->row(i));
        if (!card) {
            std::fprintf(stderr, "row failed: %s\n", card.error().c_str());
            std::exit(1);
        }
        ++counters.found;
        gs::search::emit_item(app, "catalog-search-1", *card, counters);
        gs::catalog::emit_status(app, "catalog-search-1",
                                 "Catalogo local · lote 1 · encontrados " + std::to_string(counters.found), 1, 0,
                                 counters);
    }
    const auto end = Clock::now();
    return {ms(end - start), ms(end - rows_done)};
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* dsn = std::getenv("GS_BENCH_PG_DSN");
    if (dsn == nullptr) {
        std::fprintf(stderr, "GS_BENCH_PG_DSN is not set: run bench/catalog/run_catalog_bench.sh\n");
        return 2;
    }
    // The broad statements take half a minute each: one round by default;
    // the selective one is fast, so its figures are medians of nine.
    const int broad_repeats = std::getenv("GS_BENCH_REPEATS") ? std::atoi(std::getenv("GS_BENCH_REPEATS")) : 1;
    const char* only = std::getenv("GS_BENCH_CASE");
    auto services = std::make_shared<gs::framework::AppServices>();
    auto sink = std::make_shared<CountingSink>();
    auto secrets = std::make_shared<gs::fakes::FakeSecretStore>();
    services->events = sink;
    services->secrets = secrets;
    const gs::framework::AppHandle app(services);

    PGconn* bare = PQconnectdb(dsn);
    if (PQstatus(bare) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s\n", PQerrorMessage(bare));
        return 1;
    }
    auto ours = gs::catalog::connect_catalog(dsn);
    if (!ours) {
        std::fprintf(stderr, "cannot connect: %s\n", ours.error().text.c_str());
        return 1;
    }

    std::printf("%-10s %8s %5s %10s %10s %6s %9s\n", "case", "offset", "rows", "bare ms", "ours ms", "ratio",
                "per-row");
    for (const auto& [name, filters] : cases()) {
        if (only != nullptr && std::string(only) != name) {
            continue;
        }
        const int repeats = std::string(name) == "selective" ? 9 : std::max(broad_repeats, 1);
        // Time to the first batch: connecting, the statement, 250 cards and
        // their events, against connecting and the bare statement.
        std::vector<double> first_ours;
        std::vector<double> first_bare;
        for (int i = 0; i < repeats; ++i) {
            SearchFilters capped = filters;
            capped.tope_resultados = 250;
            auto start = Clock::now();
            auto run = gs::catalog::run_catalog_search(app, dsn, "catalog-search-1", capped, nullptr);
            first_ours.push_back(ms(Clock::now() - start));
            if (!run) {
                std::fprintf(stderr, "run failed: %s\n", run.error().c_str());
                return 1;
            }
            start = Clock::now();
            PGconn* fresh = PQconnectdb(dsn);
            int rows = 0;
            bare_batch(fresh, gs::catalog::build_catalog_search_query(filters, true, 250, 0, true), &rows);
            PQfinish(fresh);
            first_bare.push_back(ms(Clock::now() - start));
        }
        std::printf("%-10s %8s %5s %10.1f %10.1f %6.3f %9s\n", name, "first", "", median(first_bare),
                    median(first_ours), median(first_ours) / median(first_bare), "");

        for (std::int64_t offset : {0, 25'000, 250'000}) {
            std::vector<double> bare_ms;
            std::vector<double> our_ms;
            std::vector<double> row_ms;
            int rows = 0;
            for (int i = 0; i < repeats; ++i) {
                bare_ms.push_back(
                    bare_batch(bare, gs::catalog::build_catalog_search_query(filters, true, 250, offset, true), &rows));
                const Ours batch = our_batch(app, *ours, filters, offset);
                our_ms.push_back(batch.total_ms);
                row_ms.push_back(batch.per_row_ms);
            }
            const double b = median(bare_ms);
            const double o = median(our_ms);
            std::printf("%-10s %8lld %5d %10.1f %10.1f %6.3f %8.2f%%\n", name, static_cast<long long>(offset), rows, b,
                        o, o / b, 100.0 * median(row_ms) / o);
        }
    }
    std::printf("events: %zu, bytes: %zu\n", sink->events.load(), sink->bytes.load());
    PQfinish(bare);
    return 0;
}
