// The catalog statement on a catalog of 1,000,000 releases: the statement as
// first written (tests/catalog/catalog_statement_oracle.cpp) beside today's,
// batch by batch and for a whole run, on the same server in the same run,
// interleaved; and the whole catalog-only run beside its bare statement.
//
// Then, side by side and interleaved: the first batch of each run's form
// beside the one-batch LIMIT form; a whole catalog-only run beside the bare
// cursor (wall and CPU time of this process); how long a cancel during the
// first FETCH takes to end the run; and a paced hybrid run against a server
// whose idle-in-transaction and statement time-outs are 5 s, card for card
// against the same run without them.
//
// Run by hand through bench/catalog/run_catalog_bench.sh, which starts a
// server, fills it and passes its address in GS_BENCH_PG_DSN. GS_BENCH_CASE
// picks one case ("selective", "broad", "master", "hybrid"); GS_BENCH_REPEATS
// sets the rounds of the broad cases (2 by default, the selective one has 9);
// GS_BENCH_WRITTEN=1 adds the statement as first written (tens of seconds a
// batch on 1M); GS_BENCH_EXPLAIN=1 prints the plans of each form at the end.
// GS_BENCH_PART keeps one part of the side-by-side figures ("first", "whole",
// "cancel", "hybrid", "events"); GS_BENCH_ROUNDS sets the whole run's rounds
// (2) and the events part's (9). The events part times, on this thread's
// CPU clock, the row loop of the catalog-only run (card, "item", "status")
// over 10,000 rows fetched before, without the server.
#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <future>
#include <set>
#include <thread>

#include <libpq-fe.h>

#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_card.hpp"
#include "catalog/catalog_query.hpp"
#include "catalog/catalog_rows.hpp"
#include "catalog/catalog_search.hpp"
#include "catalog/catalog_statement_oracle.hpp"
#include "catalog/hybrid_search.hpp"
#include "catalog/keyset_batches.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "fakes/discogs_fake.hpp"
#include "fakes/fake_secret_store.hpp"
#include "framework/app.hpp"
#include "support/catalog_filters.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using gs::catalog::CatalogQuery;
using gs::search::SearchFilters;

// Rows per batch. The bare cursor loops spell this number again inside their FETCH text, so both
// must change together. A batch shorter than this is taken as the end of the rows.
constexpr std::int64_t kBatch = 250;

// The settings of the wrapper's cursor transaction, for the bare cursor and the plans.
const std::string kCursorSettings = "SELECT set_config('jit', 'off', true), set_config('cursor_tuple_fraction', '" +
                                    std::string(gs::catalog::PgConnection::kCursorTupleFraction) + "', true)";

// Counts what a page would receive; the JSON text is made as for a page.
class CountingSink : public gs::framework::EventSink {
public:
    // The payload arrives as finished text, so the cost of making it stays in the measured run,
    // and the counting adds two additions. Relaxed order is enough because the two totals guard no
    // other data.
    void emit(std::string_view, std::string payload) override {
        events.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(payload.size(), std::memory_order_relaxed);
    }
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> bytes{0};
};

// Keeps the fraction, so a span of 1,500 microseconds gives 1.5 and short batches do not round to
// nothing.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy, so the caller's values keep the order of their rounds; the round-by-round ratios
// rely on that. With an even count it takes the upper of the two middle values: {10, 14} gives 14.
// An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One row group of the table in main. The same two flags go to the statement as first written and
// to today's builder, so that both are asked for the same filters and columns.
struct Case {
    const char* name;
    SearchFilters filters;
    bool market;  // the catalog-only run's statement; the hybrid's has neither
    bool lists;
};

// The names are keys as well as labels: main compares them to choose the number of rounds and
// whether a whole run is timed. The hybrid case has the broad filters again and differs from it in
// the two flags alone.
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
    return {{"selective", selective, true, true},
            {"broad", broad, true, true},
            {"master", master, true, true},
            {"hybrid", broad, false, false}};
}

// Ends the process, so callers need no path for a failed statement and no half-measured figure is
// printed. Being noreturn, it lets them go on as if the result were good.
[[noreturn]] void fail(const char* what, PGresult* result) {
    std::fprintf(stderr, "%s: %s\n", what, PQresultErrorMessage(result));
    std::exit(1);
}

// A statement run bare through libpq; the result's cells joined, to compare.
struct Bare {
    // The time of the libpq call alone, which returns once the whole result has reached this
    // process. Checking the status and joining the cells come after it.
    double ms = 0;
    int rows = 0;
    // Stays empty unless the caller asked to keep the cells, so two results may be compared just
    // in the rounds that kept them.
    std::string cells;
};

// Sends one statement with its parameters as text and waits for the full result. The pointer array
// borrows the strings of `params`, which must outlive the call. PQexecParams takes a single
// command, so BEGIN, DECLARE and FETCH each need a call of their own.
Bare bare(PGconn* conn, const std::string& sql, const std::vector<std::string>& params, bool keep_cells = false) {
    std::vector<const char*> values;
    for (const auto& value : params) {
        values.push_back(value.c_str());
    }
    // Started after the pointer array is built, so the preparation on this side is not counted.
    const auto start = Clock::now();
    PGresult* result =
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    Bare out{ms(Clock::now() - start), 0, {}};
    const ExecStatusType status = PQresultStatus(result);
    // Queries and FETCH answer with tuples, while BEGIN, DECLARE and ROLLBACK answer with a plain
    // command status. Both are successes here; any other status ends the benchmark.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        fail("statement failed", result);
    }
    out.rows = PQntuples(result);
    for (int r = 0; keep_cells && r < out.rows; ++r) {
        for (int c = 0; c < PQnfields(result); ++c) {
            // NULL is written as \N so that it does not compare equal to an empty string, for
            // which PQgetvalue gives the same empty text.
            out.cells += PQgetisnull(result, r, c) ? std::string("\\N") : std::string(PQgetvalue(result, r, c));
            out.cells += '\t';
        }
        out.cells += '\n';
    }
    // The cells were copied into strings above, since PQclear frees the memory that PQgetvalue
    // points into.
    PQclear(result);
    return out;
}

// For statements without parameters. It goes through `bare`, so a failing BEGIN or FETCH stops the
// benchmark here too.
Bare exec(PGconn* conn, const std::string& sql) { return bare(conn, sql, {}); }

// The cells of a result of ours, joined as `bare` joins them.
std::string cells_of(const gs::catalog::PgResult& result) {
    std::string out;
    for (int r = 0; r < result.rows(); ++r) {
        for (int c = 0; c < result.columns(); ++c) {
            const char* cell = result.cell(r, c);
            // Takes the cell by its length and writes a null pointer as \N. The separators must
            // stay those of `bare`, because the two texts are compared byte for byte to decide
            // whether the rows are identical.
            out += cell != nullptr ? std::string(cell, result.cell_length(r, c)) : std::string("\\N");
            out += '\t';
        }
        out += '\n';
    }
    return out;
}

// Today's run: the wrapper's cursor declared, then its first batch.
struct CursorStart {
    // Covers opening the cursor and fetching its first batch, which together are the wait before a
    // run has its first rows.
    double ms = 0;
    int rows = 0;
    std::string cells;
};

// A short or empty batch is a normal answer and marks the end of the rows; a failed fetch ends the
// process. The result is moved out, so the caller owns it apart from the cursor.
gs::catalog::PgResult fetch_batch(gs::catalog::PgCursor& cursor) {
    auto rows = cursor.fetch(kBatch);
    if (!rows) {
        std::fprintf(stderr, "fetch failed: %s\n", rows.error().text.c_str());
        std::exit(1);
    }
    return std::move(*rows);
}

// Hands back the live cursor with the figures of its first batch. A caller that keeps the cursor
// goes on with batch two. One that takes just `.second` drops the cursor at the end of that
// statement, before the next round opens another on the same connection.
std::pair<gs::catalog::PgCursor, CursorStart> open_cursor(gs::catalog::PgConnection& db, const CatalogQuery& query,
                                                          bool keep_cells = false) {
    const auto start = Clock::now();
    auto cursor = db.open_cursor(query.sql, query.params);
    if (!cursor) {
        std::fprintf(stderr, "cursor failed: %s\n", cursor.error().text.c_str());
        std::exit(1);
    }
    const gs::catalog::PgResult first = fetch_batch(*cursor);
    // Braced initialisers are evaluated from left to right, so the clock is read before the cells
    // are joined and the comparison does not add to the time.
    CursorStart out{ms(Clock::now() - start), first.rows(), keep_cells ? cells_of(first) : std::string()};
    return {std::move(*cursor), std::move(out)};
}

// The ratio is the old time over the new: 200 ms against 50 ms prints 4.0x, so above 1 means
// today's form is faster. The side-by-side figures divide the other way round.
void print_row(const char* name, const char* what, double written, double ours, const char* note = "") {
    std::printf("%-10s %-28s %12.1f %12.1f %9.1fx  %s\n", name, what, written, ours, written / ours, note);
}

// User and system time of the whole process, with its threads included, so work that a run hands
// to another thread is counted. The database server is a process of its own and is not in it. Use
// the difference of two readings.
double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto at = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return at(usage.ru_utime) + at(usage.ru_stime);
}

// CPU time of the calling thread alone. Both readings of a pair must be taken on the same thread
// for their difference to mean anything.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Keeps the release ids of the cards a run sends, and may cancel it at its
// first statement.
class RunSink : public gs::framework::EventSink {
public:
    // Cheap beside the run it measures: the event's name is read from the
    // envelope's head, where it stands after the search id.
    void emit(std::string_view, std::string payload) override {
        // Searching the first 96 characters avoids scanning whole cards, and a shorter payload is
        // simply taken whole. The event name has to stand within this part, or the card would not
        // be recognised.
        const std::string_view head = std::string_view(payload).substr(0, 96);
        if (head.find("\"event\":\"item\"") != std::string_view::npos) {
            std::lock_guard lock(mutex);
            const auto at = payload.find("\"uri\":\"");
            // Keeps at most 60 characters from the address onwards as the card's identity, which
            // is enough to compare two runs card by card. A card without an address is kept whole.
            cards.push_back(at == std::string::npos ? payload : payload.substr(at, 60));
        } else if (statement_started && payload.find("Ejecutando filtros") != std::string::npos) {
            // Runs on the emitting thread, at every event other than a card that holds the text
            // above. The callback must therefore return at once; the cancel part starts a thread
            // in it and leaves.
            statement_started();
        }
        events.fetch_add(1, std::memory_order_relaxed);
    }
    // Left empty, it is skipped. It has no lock, so set or clear it while no run is sending
    // events.
    std::function<void()> statement_started;
    // Guards `cards`, which the benchmark clears and copies between runs. The event count is
    // atomic and does not need it.
    std::mutex mutex;
    std::vector<std::string> cards;
    std::atomic<std::size_t> events{0};
};

// The bare cursor of a statement through libpq: every batch fetched, nothing done with the rows.
std::int64_t bare_cursor_run(const char* dsn, const CatalogQuery& run) {
    // A fresh connection for each run, so that connecting is part of the time, as it is for the
    // run through the application.
    PGconn* fresh = PQconnectdb(dsn);
    // The transaction has to come first: the settings are made local to it, and a cursor declared
    // without WITH HOLD exists just inside one.
    exec(fresh, "BEGIN TRANSACTION READ ONLY");
    exec(fresh, kCursorSettings);
    (void)bare(fresh, "DECLARE gs_rows NO SCROLL CURSOR FOR " + run.sql, run.params);
    std::int64_t rows = 0;
    // Starts at a full batch so that the first FETCH happens, and stops after the first short one.
    // 600 rows take three fetches (250, 250, 100); 500 rows also take three, the last of them
    // empty.
    for (int got = kBatch; got == kBatch;) {
        got = exec(fresh, "FETCH FORWARD 250 FROM gs_rows").rows;
        rows += got;
    }
    // Nothing was written, so rolling back merely closes the cursor and drops the local settings.
    exec(fresh, "ROLLBACK");
    PQfinish(fresh);
    return rows;
}

// With the variable unset every part runs. Once it is set the name must match exactly, so a
// misspelt one runs no part at all.
bool part(const char* name) {
    const char* only = std::getenv("GS_BENCH_PART");
    return only == nullptr || std::string(only) == name;
}

// The parts share one application and one sink, and their order matters: the hybrid part comes
// last because it replaces the application's sleep and registers the fake Discogs address, which
// would otherwise reach the runs before it. `conn` serves the bare statements and `ours` the
// wrapper's cursor and keyset queries.
void side_by_side(const char* dsn, PGconn* conn, gs::catalog::PgConnection& ours, int repeats) {
    SearchFilters broad = gs::testing::catalog_filters();
    SearchFilters by_year = broad;
    by_year.sort_by = "year";
    SearchFilters master = broad;
    master.type_selected = "master";
    struct Form {
        const char* name;
        SearchFilters filters;
        gs::catalog::CatalogStatementOptions options;
    };
    const std::vector<Form> forms = {{"broad", broad, {.market_filters = true, .list_columns = true}},
                                     {"year order", by_year, {.market_filters = true, .list_columns = true}},
                                     {"masters", master, {.market_filters = true, .list_columns = true}},
                                     {"hybrid", broad, {}}};
    if (part("first")) {
        std::printf("\nfirst batch, median of %d, interleaved      LIMIT form ms   run form ms   ratio\n", repeats);
    }
    for (const auto& [name, filters, options] : forms) {
        if (!part("first")) {
            break;
        }
        const CatalogQuery limited = gs::catalog::build_catalog_search_query(filters, options, kBatch, 0);
        std::vector<double> limited_ms;
        std::vector<double> run_ms;
        bool same = true;
        for (int i = 0; i < repeats; ++i) {
            // The cells are kept in the first round alone, since the statement and its parameters
            // are the same in each round.
            const Bare one = bare(conn, limited.sql, limited.params, i == 0);
            limited_ms.push_back(one.ms);
            if (std::string(name) == "hybrid") {
                // The hybrid's first batch: its first year looked up, then read.
                (void)ours.query("SET max_parallel_workers_per_gather = 0");  // as the hybrid's session
                // Built anew each round, so that `next` is once more the first batch of a run. Its
                // queries go through `ours`, the connection whose parallel workers were just
                // switched off.
                gs::catalog::KeysetBatches batches(filters, options, [&](const CatalogQuery& query) {
                    return ours.query_texts(query.sql, query.params);
                });
                const auto start = Clock::now();
                auto first = batches.next();
                // Read before the RESET below, so that its round trip is not counted. The RESET is
                // needed because a plain SET lasts for the session: a form added after this one
                // would be planned without parallel workers.
                run_ms.push_back(ms(Clock::now() - start));
                (void)ours.query("RESET max_parallel_workers_per_gather");
                if (!first) {
                    std::fprintf(stderr, "hybrid batch failed: %s\n", first.error().text.c_str());
                    std::exit(1);
                }
                std::string cells;
                // A hybrid batch may come in several results. Joined in order they give the same
                // text as one result with the same rows, because `cells_of` adds no heading.
                for (const auto& part : first->parts()) {
                    cells += cells_of(part);
                }
                // Later rounds pass without comparing, since their cells were not kept. A
                // difference found in round 0 stays recorded.
                same = same && (i > 0 || cells == one.cells);
            } else {
                const CursorStart first =
                    open_cursor(ours, gs::catalog::build_catalog_run_query(filters, options), i == 0).second;
                run_ms.push_back(first.ms);
                same = same && (i > 0 || first.cells == one.cells);
            }
        }
        std::printf("  %-40s %12.1f %13.1f %7.2fx  %s\n", name, median(limited_ms), median(run_ms),
                    median(run_ms) / median(limited_ms), same ? "rows identical" : "ROWS DIFFER");
    }

    // A whole catalog-only run through the application beside the bare
    // cursor, A B A B; one decade keeps each run to seconds.
    SearchFilters decade = broad;
    decade.year_start = 1990;
    decade.year_end = 1999;
    const CatalogQuery decade_run =
        gs::catalog::build_catalog_run_query(decade, {.market_filters = true, .list_columns = true});
    auto services = std::make_shared<gs::framework::AppServices>();
    auto sink = std::make_shared<RunSink>();
    services->events = sink;
    gs::credentials::keep_secret_store(*services->state, std::make_shared<gs::fakes::FakeSecretStore>());
    const gs::framework::AppHandle app(services);
    std::vector<double> app_ms, app_cpu, bare_ms, bare_cpu;
    std::int64_t rows = 0;
    // atoi gives 0 for text that is not a number, and the floor of 1 keeps at least one round, so
    // the medians have a value to show.
    const int rounds = std::getenv("GS_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("GS_BENCH_ROUNDS"))) : 2;
    for (int i = 0; part("whole") && i < rounds; ++i) {
        {
            // Emptied before the clock starts, so that freeing the last round's cards is not
            // charged to this one.
            std::lock_guard lock(sink->mutex);
            sink->cards.clear();
        }
        auto start = Clock::now();
        double cpu = cpu_ms();
        auto done = gs::catalog::run_catalog_search(app, dsn, "catalog-search-1", decade,
                                                    std::make_shared<std::atomic<bool>>(false));
        app_ms.push_back(ms(Clock::now() - start));
        app_cpu.push_back(cpu_ms() - cpu);
        if (!done) {
            std::fprintf(stderr, "run failed: %s\n", done.error().c_str());
            std::exit(1);
        }
        start = Clock::now();
        cpu = cpu_ms();
        // The row count printed below comes from the bare cursor, not from the cards of the run.
        rows = bare_cursor_run(dsn, decade_run);
        bare_ms.push_back(ms(Clock::now() - start));
        bare_cpu.push_back(cpu_ms() - cpu);
    }
    if (!app_ms.empty()) {
        std::printf("\nwhole run, 1990-1999 (%lld rows), %d rounds A B A B\n", static_cast<long long>(rows),
                    rounds);
        std::printf("  bare cursor   wall %9.1f ms  cpu %9.1f ms\n", median(bare_ms), median(bare_cpu));
        std::printf("  our run       wall %9.1f ms  cpu %9.1f ms   wall ratio %.3fx, rounds", median(app_ms),
                    median(app_cpu), median(app_ms) / median(bare_ms));
        // Pairs each run with the bare cursor that followed it. This works because `median` sorted
        // copies and left both lists in round order.
        for (std::size_t i = 0; i < app_ms.size(); ++i) {
            std::printf(" %.3fx", app_ms[i] / bare_ms[i]);
        }
        std::printf("\n");
    }

    // The row loop alone: batches fetched first, then their cards and events.
    if (part("events")) {
        const int event_rounds =
            std::getenv("GS_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("GS_BENCH_ROUNDS"))) : 9;
        auto db = gs::catalog::connect_catalog(dsn);
        if (!db) {
            std::fprintf(stderr, "cannot connect: %s\n", db.error().text.c_str());
            std::exit(1);
        }
        std::vector<double> per_card_us;
        std::int64_t cards = 0;
        for (int round = 0; round < event_rounds; ++round) {
            std::deque<gs::catalog::PgResult> batches;
            {
                // The cursor lives in this inner block and is gone before the row loop is timed,
                // while the fetched results stay in the deque. Forty batches of 250 make the
                // 10,000 rows of a round.
                auto cursor = open_cursor(*db, decade_run).first;
                for (int b = 0; b < 40; ++b) {
                    batches.push_back(fetch_batch(cursor));
                }
            }
            SearchFilters uncapped = decade;
            const gs::search::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
            // The thread's clock leaves out waiting and the work of other threads, so the figure
            // is the cost of making and sending cards on this thread.
            const double start = thread_cpu_ms();
            auto done = gs::catalog::run_catalog_rows({
                .app = app,
                .search_id = "catalog-search-1",
                .filters = uncapped,
                .cancel = cancel,
                .complete_reason = "catalog_complete",
                .query_failed = "query failed",
                .next_batch =
                    [&]() -> std::expected<gs::catalog::PgResult, gs::catalog::PgError> {
                    // Forty calls empty the deque and the next one gets this error. It is the
                    // expected end of the loop, which is why the outcome is dropped below.
                    if (batches.empty()) {
                        return std::unexpected(gs::catalog::PgError::client("no more batches"));
                    }
                    // Moved out first, because pop_front destroys the element at the front.
                    gs::catalog::PgResult next = std::move(batches.front());
                    batches.pop_front();
                    return next;
                },
                .on_batch = nullptr,
                .on_row = [](const gs::catalog::PgRow& row, std::int64_t,
                             const gs::search::RunCounters&) -> gs::catalog::CatalogRowOutcome {
                    return gs::catalog::build_catalog_card(row);
                },
                .card_status =
                    [](std::int64_t page, const gs::search::RunCounters& counters) {
                        return "Catalogo local · lote " + std::to_string(page) + " · encontrados " +
                               std::to_string(counters.found);
                    },
            });
            const double spent = thread_cpu_ms() - start;
            // Counts forty full batches, so the decade's filters must match at least 10,000 rows
            // for the figure per card to hold.
            cards = 40 * kBatch;
            (void)done;  // ends with the batches' end
            // Milliseconds to microseconds, then shared among the cards: 250 ms over 10,000 cards
            // is 25 us each.
            per_card_us.push_back(spent * 1000.0 / static_cast<double>(cards));
            std::lock_guard lock(sink->mutex);
            sink->cards.clear();
        }
        // Sorted in place, so that the first and last values are the least and the most.
        std::sort(per_card_us.begin(), per_card_us.end());
        std::printf("\nrow loop alone, %lld cards a round, %d rounds: CPU per card min %.2f us, median %.2f us, max %.2f us\n",
                    static_cast<long long>(cards), event_rounds, per_card_us.front(), median(per_card_us),
                    per_card_us.back());
    }

    // A cancel during the first FETCH.
    if (part("cancel")) {
        std::printf("\ncancel during the first statement (30 ms into it), until the run returns\n");
    }
    for (const auto& [name, filters] : {std::pair{"broad", broad}, std::pair{"masters", master}}) {
        if (!part("cancel")) {
            break;
        }
        std::vector<double> latency;
        for (int i = 0; i < 3; ++i) {
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            Clock::time_point cancelled_at{};
            sink->statement_started = [&] {
                std::thread([&, cancel] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    cancelled_at = Clock::now();
                    cancel->store(true);
                }).detach();
            };
            auto done = gs::catalog::run_catalog_search(app, dsn, "catalog-search-1", filters, cancel);
            // Read before the sleep that follows, so those 50 ms are not part of the latency.
            const auto ended = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            latency.push_back(ms(ended - cancelled_at));
            // A cancelled run is expected to come back as a success; an error here is a real
            // failure and ends the benchmark.
            if (!done) {
                std::fprintf(stderr, "run failed: %s\n", done.error().c_str());
                std::exit(1);
            }
        }
        // The callback refers to variables of a loop round that has ended, so it must be gone
        // before the hybrid runs send events to the same sink.
        sink->statement_started = nullptr;
        std::printf("  %-10s median %.1f ms, slowest %.1f ms\n", name, median(latency),
                    *std::max_element(latency.begin(), latency.end()));
    }

    // A paced hybrid run against a server that ends idle transactions and
    // long statements after 5 s, beside the same run without them.
    if (!part("hybrid")) {
        return;
    }
    gs::fakes::DiscogsFake discogs;
    discogs.fallback([](const gs::fakes::FakeRequest& request) {
        // Takes the release id from the last segment of the path: a path ending in /42 answers
        // release 42. A last segment that does not start with a number would make stoll throw.
        const auto id = std::stoll(request.path.substr(request.path.rfind('/') + 1));
        return gs::fakes::FakeAnswer::json(gs::fakes::DiscogsFake::release(id));
    });
    services->state->manage(std::make_shared<gs::discogs::DiscogsApiBase>(gs::discogs::DiscogsApiBase{discogs.base()}));
    // Discogs's pause between requests (about a second), fifty times shorter:
    // a batch still takes longer than the server's 5 s.
    services->sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause / 50); };
    auto client = gs::http::Client::build({.user_agent = "GrooveseekDesktop/0.1", .timeout = std::chrono::seconds(5)});
    SearchFilters capped = broad;
    // Three batches of 250. At about 21 ms a release one batch takes some 5.25 s, just past the
    // server's 5 s, so the time-outs would strike a run that held a transaction open between
    // batches.
    capped.tope_resultados = 750;
    std::vector<std::vector<std::string>> cards;
    // The second text is appended to the connection string, where libpq passes `options` to the
    // server at the start of the session. Its leading space separates it from what stands before,
    // so the address must be in the keyword=value form, not a URI.
    for (const std::string& settings :
         {std::string(), std::string(" options='-c idle_in_transaction_session_timeout=5s -c statement_timeout=5s'")}) {
        {
            std::lock_guard lock(sink->mutex);
            sink->cards.clear();
        }
        const auto start = Clock::now();
        auto done = gs::catalog::run_hybrid_search(app, *client, dsn + settings, "tok", "hybrid-search-1", capped,
                                                   std::make_shared<std::atomic<bool>>(false));
        // A failed run is printed rather than ending the process, so a time-out shows here and the
        // cards sent until then are still compared.
        std::printf("\nhybrid run, 750 cards, Discogs paced 21 ms a release%s: %s in %.1f s\n",
                    settings.empty() ? "" : ", time-outs 5 s", done ? "completed" : done.error().c_str(),
                    ms(Clock::now() - start) / 1000);
        std::lock_guard lock(sink->mutex);
        cards.push_back(sink->cards);
    }
    // Compares the lists element by element, so the same cards in another order count as
    // different.
    std::printf("  cards: %zu and %zu, %s\n", cards[0].size(), cards[1].size(),
                cards[0] == cards[1] ? "the same in the same order" : "DIFFERENT");
}

}  // namespace

// Runs one of two sets of figures: the side-by-side parts, or, with GS_BENCH_WRITTEN set, the
// table against the statement as first written. The plans can follow either. It returns 2 without
// an address and 1 when a connection fails.
int main() {
    // Line buffering shows each finished row at once even when the output goes to a file or a
    // pipe, which matters when a single step takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* dsn = std::getenv("GS_BENCH_PG_DSN");
    if (dsn == nullptr) {
        std::fprintf(stderr, "GS_BENCH_PG_DSN is not set: run bench/catalog/run_catalog_bench.sh\n");
        return 2;
    }
    const int broad_repeats = std::getenv("GS_BENCH_REPEATS") ? std::atoi(std::getenv("GS_BENCH_REPEATS")) : 2;
    // Picks from the table of cases, so it has an effect just when GS_BENCH_WRITTEN is set;
    // without it the loop below stops at the first case.
    const char* only = std::getenv("GS_BENCH_CASE");
    const bool explain = std::getenv("GS_BENCH_EXPLAIN") != nullptr;
    auto services = std::make_shared<gs::framework::AppServices>();
    auto sink = std::make_shared<CountingSink>();
    services->events = sink;
    gs::credentials::keep_secret_store(*services->state, std::make_shared<gs::fakes::FakeSecretStore>());
    const gs::framework::AppHandle app(services);

    PGconn* conn = PQconnectdb(dsn);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s\n", PQerrorMessage(conn));
        return 1;
    }
    // A second connection, so the transaction a cursor needs stays apart from the bare statements
    // that are run between its batches on `conn`.
    auto ours = gs::catalog::connect_catalog(dsn);
    if (!ours) {
        std::fprintf(stderr, "cannot connect: %s\n", ours.error().text.c_str());
        return 1;
    }

    if (std::getenv("GS_BENCH_WRITTEN") == nullptr) {
        // At least three rounds, so that the median can discard one slow and one fast outlier.
        side_by_side(dsn, conn, *ours, std::max(broad_repeats, 3));
    }
    std::printf("%-10s %-28s %12s %12s %10s\n", "case", "what", "written ms", "ours ms", "ratio");
    for (const auto& [name, filters, market, lists] : cases()) {
        if (std::getenv("GS_BENCH_WRITTEN") == nullptr) {
            break;
        }
        if (only != nullptr && std::string(only) != name) {
            continue;
        }
        const bool selective = std::string(name) == "selective";
        const int repeats = selective ? 9 : std::max(broad_repeats, 1);
        // Here the two flags stand on either side of the batch size and the offset, while today's
        // builder takes them in one options value. Take care with the order: a bool and a number
        // convert into each other silently.
        const CatalogQuery written_first = gs::testing::oracle_catalog_query(filters, market, kBatch, 0, lists);
        // Offset 2,500 is ten batches of 250, so this is the eleventh batch, the one the cursor is
        // brought to below.
        const CatalogQuery written_later = gs::testing::oracle_catalog_query(filters, market, kBatch, 2'500, lists);
        const CatalogQuery ours_first = gs::catalog::build_catalog_search_query(
            filters, {.market_filters = market, .list_columns = lists}, kBatch, 0);
        const CatalogQuery ours_later = gs::catalog::build_catalog_search_query(
            filters, {.market_filters = market, .list_columns = lists}, kBatch, 2'500);
        const CatalogQuery run =
            gs::catalog::build_catalog_run_query(filters, {.market_filters = market, .list_columns = lists}, 0);

        // The first batch, interleaved: as written, one batch of today's
        // statement, today's cursor (declared and first fetch).
        std::vector<double> written_ms;
        std::vector<double> batch_ms;
        std::vector<double> cursor_ms;
        bool same = true;
        for (int i = 0; i < repeats; ++i) {
            const Bare written = bare(conn, written_first.sql, written_first.params, i == 0);
            written_ms.push_back(written.ms);
            const Bare batch = bare(conn, ours_first.sql, ours_first.params, i == 0);
            batch_ms.push_back(batch.ms);
            const CursorStart cursor = open_cursor(*ours, run, i == 0).second;
            cursor_ms.push_back(cursor.ms);
            if (i == 0) {
                // Read in round 0 alone, where the three forms kept their cells. Equal texts mean
                // the same rows in the same order.
                same = written.cells == batch.cells && written.cells == cursor.cells;
            }
        }
        print_row(name, "first batch, one statement", median(written_ms), median(batch_ms),
                  same ? "rows identical" : "ROWS DIFFER");
        print_row(name, "first batch, cursor", median(written_ms), median(cursor_ms));

        // A later batch: as written at offset 2,500; today's statement at the
        // same offset; the run's cursor fetching its 11th batch.
        std::vector<double> written_later_ms;
        std::vector<double> batch_later_ms;
        std::vector<double> fetch_ms;
        // One round for the cases other than the selective one, since the statement as first
        // written can take tens of seconds a batch there.
        for (int i = 0; i < (selective ? 9 : 1); ++i) {
            const Bare written = bare(conn, written_later.sql, written_later.params, i == 0);
            written_later_ms.push_back(written.ms);
            const Bare batch = bare(conn, ours_later.sql, ours_later.params, i == 0);
            batch_later_ms.push_back(batch.ms);
            auto cursor = open_cursor(*ours, run).first;
            // Opening the cursor already took batch 1 and these nine fetches take batches 2 to 10,
            // so the timed one is the eleventh and lines up with offset 2,500.
            for (int skip = 1; skip < 10; ++skip) {
                (void)fetch_batch(cursor);
            }
            const auto start = Clock::now();
            const gs::catalog::PgResult fetched = fetch_batch(cursor);
            fetch_ms.push_back(ms(Clock::now() - start));
            if (i == 0) {
                same = written.cells == batch.cells && written.cells == cells_of(fetched);
            }
        }
        const double written_batch = median(written_later_ms);
        print_row(name, "batch at 2,500, one statement", written_batch, median(batch_later_ms),
                  same ? "rows identical" : "ROWS DIFFER");
        print_row(name, "batch at 2,500, cursor fetch", written_batch, median(fetch_ms));

        // A whole run through the cursor: every batch timed; as written, each
        // batch would cost its measured batch time again.
        if (std::string(name) == "broad" || std::string(name) == "master" || selective) {
            const auto start = Clock::now();
            auto [cursor, first] = open_cursor(*ours, run);
            std::vector<double> later;
            int batches = 1;
            std::int64_t rows = first.rows;
            // Ends at the first short batch, which is counted too: 600 rows give 250, 250 and 100,
            // so three batches. If the first batch is already short there is no later one.
            for (int got = first.rows; got == kBatch; ++batches) {
                const auto fetch_start = Clock::now();
                got = fetch_batch(cursor).rows();
                later.push_back(ms(Clock::now() - fetch_start));
                rows += got;
            }
            const double whole = ms(Clock::now() - start);
            // With no later batch there is no largest element to read, so the slowest is shown as
            // 0.
            const double slowest = later.empty() ? 0 : *std::max_element(later.begin(), later.end());
            char note[160];
            std::snprintf(note, sizeof note, "%lld rows, %d batches; later batches median %.1f ms, slowest %.1f ms",
                          static_cast<long long>(rows), batches, median(later), slowest);
            // An estimate, not a measurement: the mean of the first and the later batch's time,
            // multiplied by the batches. With 100 ms and 140 ms over 10 batches it gives 1,200 ms.
            const double written_whole = (median(written_ms) + written_batch) / 2 * batches;
            print_row(name, "whole run", written_whole, whole, note);
        }

        // The catalog-only run through the application (connecting, cursor,
        // cards and events) beside connecting and the bare cursor.
        if (market && lists) {
            std::vector<double> app_ms;
            std::vector<double> bare_ms;
            for (int i = 0; i < repeats; ++i) {
                SearchFilters capped = filters;
                // Capped at one batch of cards, to match the single FETCH of the bare cursor
                // beside it.
                capped.tope_resultados = kBatch;
                auto start = Clock::now();
                auto done = gs::catalog::run_catalog_search(app, dsn, "catalog-search-1", capped, nullptr);
                app_ms.push_back(ms(Clock::now() - start));
                if (!done) {
                    std::fprintf(stderr, "run failed: %s\n", done.error().c_str());
                    return 1;
                }
                start = Clock::now();
                PGconn* fresh = PQconnectdb(dsn);
                exec(fresh, "BEGIN TRANSACTION READ ONLY");
                exec(fresh, kCursorSettings);
                (void)bare(fresh, "DECLARE gs_rows NO SCROLL CURSOR FOR " + run.sql, run.params);
                exec(fresh, "FETCH FORWARD 250 FROM gs_rows");
                // Closing the connection ends the open transaction as well, so no ROLLBACK is
                // sent. It is inside the timed span.
                PQfinish(fresh);
                bare_ms.push_back(ms(Clock::now() - start));
            }
            std::printf("%-10s %-28s %12.1f %12.1f %9.3f   (bare cursor / our run, first 250 cards)\n", name,
                        "run through the app", median(bare_ms), median(app_ms), median(app_ms) / median(bare_ms));
        }
    }
    // Counts the runs started from this function. The side-by-side parts have a sink of their own,
    // so without GS_BENCH_WRITTEN both figures are 0.
    std::printf("events: %zu, bytes: %zu\n", sink->events.load(), sink->bytes.load());

    if (explain) {
        SearchFilters by_year = gs::testing::catalog_filters();
        by_year.sort_by = "year";
        SearchFilters master = gs::testing::catalog_filters();
        master.type_selected = "master";
        const gs::catalog::CatalogStatementOptions full{.market_filters = true, .list_columns = true};
        // Mid-year, half way through the catalog's release ids.
        const Bare middle = bare(conn, "SELECT max(release_id) / 2 FROM catalog.releases", {}, true);
        // The kept text is the number followed by a tab and a line end, and stoll stops at the
        // tab: a highest id of 1,000,000 gives 500000. An empty table would give \N, on which
        // stoll throws.
        const gs::catalog::CatalogPosition later{1995, std::stoll(middle.cells)};
        // The labels steer the loop below: one that ends in "cursor" is explained as a cursor
        // declaration, and one that starts with "hybrid" is planned without parallel workers.
        // Rewording a label can change the plan it shows.
        const std::vector<std::pair<std::string, CatalogQuery>> plans = {
            {"broad, one batch (LIMIT), EXPLAIN (ANALYZE, BUFFERS)",
             gs::catalog::build_catalog_search_query(gs::testing::catalog_filters(), full, kBatch, 0)},
            {"broad, the run's cursor", gs::catalog::build_catalog_run_query(gs::testing::catalog_filters(), full)},
            {"year order, the run's cursor", gs::catalog::build_catalog_run_query(by_year, full)},
            {"masters, one batch (LIMIT), EXPLAIN (ANALYZE, BUFFERS)",
             gs::catalog::build_catalog_search_query(master, full, kBatch, 0)},
            {"masters, the run's cursor", gs::catalog::build_catalog_run_query(master, full)},
            {"hybrid, a batch after (1995, " + std::to_string(later.release_id) + "), EXPLAIN (ANALYZE, BUFFERS)",
             gs::catalog::build_catalog_year_part_query(gs::testing::catalog_filters(), {}, later.year,
                                                        later.release_id, kBatch)},
            {"hybrid, the year after 1995, EXPLAIN (ANALYZE, BUFFERS)",
             gs::catalog::build_catalog_next_year_query(gs::testing::catalog_filters(), {}, later.year)},
        };
        for (const auto& [what, query] : plans) {
            // A cursor's plan is shown without running it, and explaining the DECLARE lets the
            // cursor's tuple fraction count in the planning. The other statements are executed by
            // ANALYZE, so they report real times and buffers.
            const bool cursor = what.ends_with("cursor");
            const std::string sql = cursor ? "EXPLAIN DECLARE gs_rows NO SCROLL CURSOR FOR " + query.sql
                                           : "EXPLAIN (ANALYZE, BUFFERS) " + query.sql;
            std::printf("\n-- %s\n", what.c_str());
            std::vector<const char*> values;
            for (const auto& value : query.params) {
                values.push_back(value.c_str());
            }
            // Opened for each plan because the settings that follow are local to a transaction;
            // outside one they would be lost before the EXPLAIN.
            exec(conn, "BEGIN TRANSACTION READ ONLY");
            exec(conn, kCursorSettings);
            if (what.starts_with("hybrid")) {
                exec(conn, "SET LOCAL max_parallel_workers_per_gather = 0");  // as the hybrid's session
            }
            PGresult* plan = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                          nullptr, nullptr, 0);
            if (PQresultStatus(plan) != PGRES_TUPLES_OK) {
                fail("EXPLAIN failed", plan);
            }
            // EXPLAIN answers with one row for each line of the plan, in a single text column.
            for (int r = 0; r < PQntuples(plan); ++r) {
                std::printf("%s\n", PQgetvalue(plan, r, 0));
            }
            PQclear(plan);
            // Drops the local settings, so the parallel workers switched off for a hybrid plan do
            // not carry over to the next one.
            exec(conn, "ROLLBACK");
        }
    }
    PQfinish(conn);
    return 0;
}
