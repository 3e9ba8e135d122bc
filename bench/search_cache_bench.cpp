// The cache's three heavy calls beside plain SQLite doing the same rows with
// one prepared statement in one transaction. Target: within 1.5x of each
// baseline. Then the answers of the saved-search commands, written from
// parsed values against written from the stored text, and how long each
// holds the thread that calls it (the window's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/command_bridge.hpp"
#include "framework/app.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using gs::base::Json;
using gs::search_cache::CacheItem;
using gs::search_cache::SearchCacheDb;

// A card with strings, numbers, lists, booleans and nulls, and a quote that JSON has to escape.
// The same i gives the same card; the year cycles through 1990 to 2019, so card 31 has 1991.
Json card(int i) {
    return Json{{"title", "Title " + std::to_string(i)},
                {"artist", "Artist"},
                {"year", 1990 + i % 30},
                {"have", i * 3},
                {"want", i * 7},
                {"genres", {"Electronic"}},
                {"styles", {"Techno", "House"}},
                {"formats", {"Vinyl", "12\""}},
                {"country", "UK"},
                {"has_youtube", true},
                {"num_for_sale", 4},
                {"lowest_price", 12.5},
                {"rating", 4.25},
                {"uri", "https://www.discogs.com/release/" + std::to_string(i)},
                {"thumb", "https://i.discogs.com/" + std::to_string(i) + ".jpg"},
                {"listing_id", nullptr},
                {"release_id", i},
                {"condition", nullptr},
                {"version_count", nullptr},
                {"unchanged", false}};
}

// Covers ids first to first + n - 1: batch(1000, 1000) makes release-1000 to release-1999. Batches
// whose ranges do not overlap share no key.
std::vector<CacheItem> batch(int first, int n) {
    std::vector<CacheItem> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int i = first; i < first + n; ++i) {
        items.push_back({"release-" + std::to_string(i), true, card(i)});
    }
    return items;
}

// A fresh database with one open search. The order of the members matters: the cache opens in dir
// and the search is created in the cache, and on destruction the cache is released before the
// directory object. A failed open or create throws from value().
struct Fixture {
    gs::testing::TempDir dir;
    std::shared_ptr<SearchCacheDb> cache = SearchCacheDb::open(dir.path()).value();
    std::string search_id = cache->open_or_create_search("u", "discogs", "bench").value();
};

// A second, plain connection on the same file.
sqlite3* plain(const Fixture& f) {
    sqlite3* db = nullptr;
    // Opens without SQLITE_OPEN_CREATE, so the cache must have made the file first. NOMUTEX leaves
    // out SQLite's locking on the connection, which therefore must not be used by two threads at
    // once. The caller closes it.
    sqlite3_open_v2((f.dir.path() / "search_cache.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // SQLite keeps this setting per connection, so the one made on the cache's own connection
    // would not carry over.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return db;
}

// Each iteration saves keys not seen before, so it measures inserts, into a table that grows as
// the benchmark goes on.
void BM_SaveItemsBatch1000(benchmark::State& state) {
    Fixture f;
    int next = 0;
    for (auto _ : state) {
        // Building the cards is kept out of the measured time.
        state.PauseTiming();
        auto items = batch(next, 1000);
        next += 1000;
        state.ResumeTiming();
        if (!f.cache->save_items_batch(f.search_id, items)) {
            state.SkipWithError("save failed");
        }
    }
}
BENCHMARK(BM_SaveItemsBatch1000)->Unit(benchmark::kMillisecond);

// Writes the same cards as the batch save above. Serialising each payload is inside the measured
// time, as is preparing the statement once per batch.
void BM_Baseline_Insert1000(benchmark::State& state) {
    Fixture f;
    sqlite3* db = plain(f);
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto items = batch(next, 1000);
        state.ResumeTiming();
        // One transaction for the thousand rows, so that SQLite commits once and not after each
        // insert.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO saved_search_items (search_id, item_key, position, detail_fetched, "
                           "payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                           -1, &stmt, nullptr);
        for (const auto& item : items) {
            const std::string payload = item.payload.dump();
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on
            // how long the string lives.
            sqlite3_bind_text(stmt, 1, f.search_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, item.key.c_str(), -1, SQLITE_TRANSIENT);
            // next serves as position here and as the first id of the next batch, so release-1500
            // gets position 1500 and the keys stay unique across iterations.
            sqlite3_bind_int64(stmt, 3, next++);
            sqlite3_bind_int64(stmt, 4, 1);
            sqlite3_bind_text(stmt, 5, payload.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_Baseline_Insert1000)->Unit(benchmark::kMillisecond);

// The ten batches are saved before the loop and are not measured. The size check catches a load
// that returns only part of them.
void BM_Load10000(benchmark::State& state) {
    Fixture f;
    for (int first = 0; first < 10'000; first += 1000) {
        (void)f.cache->save_items_batch(f.search_id, batch(first, 1000));
    }
    for (auto _ : state) {
        auto loaded = f.cache->load(f.search_id, "u");
        if (!loaded || loaded->items.size() != 10'000) {
            state.SkipWithError("load failed");
        }
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_Load10000)->Unit(benchmark::kMillisecond);

// Filled through the cache exactly as for the load above, so both read the same rows; only the
// reading differs.
void BM_Baseline_Select10000(benchmark::State& state) {
    Fixture f;
    for (int first = 0; first < 10'000; first += 1000) {
        (void)f.cache->save_items_batch(f.search_id, batch(first, 1000));
    }
    sqlite3* db = plain(f);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Prepared anew in each iteration, so its cost is part of the baseline.
        sqlite3_prepare_v2(db,
                           "SELECT payload FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 1 "
                           "ORDER BY position",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, f.search_id.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<Json> items;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The pointer is valid only until the next step or the finalize, so the text is parsed
            // before the loop moves on. Asking for the text before its byte count is the order
            // SQLite expects.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            items.push_back(Json::parse(text, text + sqlite3_column_bytes(stmt, 0)));
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(items);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_Baseline_Select10000)->Unit(benchmark::kMillisecond);

// 1,000 searches of one user and source, written directly (creating them
// through the cache would prune them down to three).
void seed_searches(const Fixture& f) {
    sqlite3* db = plain(f);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO saved_searches (id, user_id, source, label, status, result_count, favorite, "
                       "created_at, updated_at) VALUES (?1, 'lister', 'bandcamp', ?2, 'completed', ?3, ?4, ?5, ?5)",
                       -1, &stmt, nullptr);
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "search-" + std::to_string(i);
        const std::string label = "Tags: ambient, drone #" + std::to_string(i);
        // The product is reduced modulo 1000 before it is scaled: i = 1 adds 997,000 and i = 2
        // adds 994,000. As 997 and 1000 share no factor, the thousand times are all different but
        // not in insertion order, which leaves sorting to do.
        const std::string when = std::to_string(1'700'000'000'000LL + i * 997 % 1000 * 1000);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 3, i);
        // Every tenth search is a favourite, 100 in all, spread through the insertion order.
        sqlite3_bind_int64(stmt, 4, i % 10 == 0 ? 1 : 0);
        // Parameter 5 appears twice in the statement, so one binding fills both created_at and
        // updated_at.
        sqlite3_bind_text(stmt, 5, when.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

// The seeded rows belong to a user of their own, so the search that Fixture creates for "u" does
// not disturb the expected 1,000.
void BM_ListRecent1000(benchmark::State& state) {
    Fixture f;
    seed_searches(f);
    for (auto _ : state) {
        auto listed = f.cache->list_recent("lister", "bandcamp");
        if (!listed || listed->size() != 1000) {
            state.SkipWithError("list failed");
        }
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListRecent1000)->Unit(benchmark::kMicrosecond);

// Selects and sorts the same seeded rows, and builds the same summary type, so that copying the
// strings is part of both measurements.
void BM_Baseline_List1000(benchmark::State& state) {
    Fixture f;
    seed_searches(f);
    sqlite3* db = plain(f);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT id, source, label, status, result_count, favorite, created_at, updated_at FROM "
                           "saved_searches WHERE user_id = ?1 AND source = ?2 ORDER BY favorite DESC, updated_at DESC",
                           -1, &stmt, nullptr);
        // SQLITE_STATIC spares a copy: a literal outlives the statement.
        sqlite3_bind_text(stmt, 1, "lister", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "bandcamp", -1, SQLITE_STATIC);
        std::vector<gs::search_cache::SavedSearchSummary> rows;
        // Copies a text column by its byte length, since SQLite's pointer does not outlast the
        // row.
        auto column = [&](int i) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        };
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The values are given by position, so the column order of the SELECT has to match the
            // order of the summary's fields.
            rows.push_back({column(0), column(1), column(2), column(3), sqlite3_column_int64(stmt, 4),
                            sqlite3_column_int64(stmt, 5) != 0, column(6), column(7)});
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_Baseline_List1000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// `count` favourites of one user and source, written directly.
void seed_favourites(const Fixture& f, int count) {
    // Uses the same user and source as the fixture's own search, so one cache serves both the list
    // and the load command.
    sqlite3* db = plain(f);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO saved_searches (id, user_id, source, label, status, result_count, favorite, "
                       "created_at, updated_at) VALUES (?1, 'u', 'discogs', ?2, 'completed', ?3, 1, ?4, ?4)",
                       -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string id = "favourite-" + std::to_string(i);
        const std::string label = "Electronic / Techno, House / 1990-1999 #" + std::to_string(i);
        // Times rise by one per row, so the newest favourite is the last one inserted.
        const std::string when = std::to_string(1'700'000'000'000LL + i);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 3, i);
        sqlite3_bind_text(stmt, 4, when.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

// The steady clock is not moved by changes to the system time. Callers multiply by 1e3 for
// milliseconds.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Dispatches one command as the window does; answers how long the calling
// thread was held, and waits for the answer.
double held_by(const gs::bridge::Command& command, const gs::framework::AppHandle& app, const Json& payload) {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // The responder refers to locals of this function, so the function must not return before the
    // answer has arrived.
    gs::framework::CommandResponder responder([&](bool ok, std::string) {
        std::lock_guard lock(mutex);
        done = ok;
        // Notifying with the lock held keeps the waiter from returning, and destroying the
        // condition variable, while this call is still using it.
        answered.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    gs::bridge::dispatch(command, app, {std::string(command.name), payload}, responder);
    // Taken before the wait: a command run on this thread shows its whole work here, one handed to
    // the runtime only the cost of handing it over.
    const double held = seconds_since(start);
    std::unique_lock lock(mutex);
    // A synchronous command has already answered by now; the predicate sees that and the wait ends
    // at once.
    answered.wait(lock, [&] { return done; });
    return held;
}

// The value converted, or the error text as it was.
template <class T, class Convert, class Out = std::invoke_result_t<Convert&, const T&>>
std::expected<Out, std::string> converted(const std::expected<T, std::string>& result, Convert convert) {
    // convert runs only on a success, and its return type for a const T& decides the type of the
    // answer.
    return result ? std::expected<Out, std::string>(convert(*result)) : std::unexpected(result.error());
}

// One saved-search command and its two text arguments, with its answer
// written from parsed values (before) and from the stored text (after).
struct SavedSearchAnswer {
    using Parsed = std::function<std::expected<gs::base::OrderedJson, std::string>(SearchCacheDb&, const std::string&,
                                                                                   const std::string&)>;
    using Stored =
        std::function<std::expected<std::string, std::string>(SearchCacheDb&, const std::string&, const std::string&)>;

    // The short name goes into the counter names; command is the one looked up in the bridge.
    const char* name;
    const char* command;
    // keys[i] names the argument whose value is values[i], and both lookups take the values in
    // this order.
    std::array<const char*, 2> keys;
    std::array<std::string, 2> values;
    Parsed parsed;
    Stored stored;
    // Sums in seconds over all rounds, divided by the number of rounds only when reported.
    double before = 0, after = 0, held_before = 0, held_after = 0;

    // Covers the query, the conversion to JSON values and the writing of the text, so timing this
    // call measures the whole path. The lookup is expected to succeed.
    std::string answer_before(SearchCacheDb& cache) const {
        return gs::base::dump(*parsed(cache, values[0], values[1]));
    }
    // The text is ready as the cache returns it, with no JSON values to dump here.
    std::string answer_after(SearchCacheDb& cache) const { return *stored(cache, values[0], values[1]); }
    [[nodiscard]] Json payload() const { return Json{{keys[0], values[0]}, {keys[1], values[1]}}; }

    // The command as it was: run on the thread that calls it, answering
    // parsed values.
    [[nodiscard]] gs::bridge::Command on_caller() const {
        namespace bridge = gs::bridge;
        // The handler takes its parameters in the order listed in args: the two texts, then the
        // managed cache. It holds its own copy of parsed, so the command does not depend on this
        // object staying where it is.
        return {command, bridge::Kind::sync,
                bridge::args(bridge::text(keys[0]), bridge::text(keys[1]), bridge::state<SearchCacheDb>("cache")),
                [parsed = parsed](const gs::framework::AppHandle&, std::string first, std::string second,
                                  SearchCacheDb& cache) { return parsed(cache, first, second); }};
    }
};

// Listing 10,000 favourites and loading a 10,000-item search, each way in
// turn (A B A B ...): the answer text written from parsed values (before)
// and from the stored text (after); then the thread held by the command run
// on it (before) and handed to the runtime (after).
void BM_SavedSearchAnswers(benchmark::State& state) {
    Fixture f;
    seed_favourites(f, 10'000);
    for (int first = 0; first < 10'000; first += 1000) {
        (void)f.cache->save_items_batch(f.search_id, batch(first, 1000));
    }
    auto services = std::make_shared<gs::framework::AppServices>();
    (void)services->state->manage(f.cache);
    // The handle lets a dispatched command find the cache, which is why the cache is put under
    // management first.
    const gs::framework::AppHandle app(services);
    std::vector<SavedSearchAnswer> answers = {
        {"list",
         "list_saved_searches",
         {"userId", "source"},
         {"u", "discogs"},
         [](SearchCacheDb& cache, const std::string& user, const std::string& source) {
             return converted(cache.list_recent(user, source), [](const auto& list) { return to_json(list); });
         },
         [](SearchCacheDb& cache, const std::string& user, const std::string& source) {
             return converted(cache.list_recent(user, source), [](const auto& list) { return to_json_text(list); });
         }},
        {"load",
         "load_saved_search",
         {"searchId", "userId"},
         {f.search_id, "u"},
         [](SearchCacheDb& cache, const std::string& id, const std::string& user) {
             return converted(cache.load(id, user), [](const auto& loaded) { return loaded.to_json(); });
         },
         [](SearchCacheDb& cache, const std::string& id, const std::string& user) {
             // Already answers the finished text or an error, so there is nothing to convert.
             return cache.load_text(id, user);
         }},
    };
    // Commands and payloads are built once, outside the measured loop, and share their index with
    // answers.
    std::vector<gs::bridge::Command> on_caller;
    std::vector<Json> payloads;
    for (const auto& answer : answers) {
        on_caller.push_back(answer.on_caller());
        payloads.push_back(answer.payload());
    }

    std::size_t rounds = 0;
    for (auto _ : state) {
        bool differ = false;
        for (auto& answer : answers) {
            auto start = std::chrono::steady_clock::now();
            const std::string before = answer.answer_before(*f.cache);
            answer.before += seconds_since(start);
            start = std::chrono::steady_clock::now();
            const std::string after = answer.answer_after(*f.cache);
            answer.after += seconds_since(start);
            // The comparison comes after both clocks have been read. One difference in either
            // command marks the round, since a faster answer counts only if its text is the same.
            differ = differ || before != after;
        }
        if (differ) {
            state.SkipWithError("the answers differ");
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
            answers[i].held_before += held_by(on_caller[i], app, payloads[i]);
            // The lookup is an argument and finishes before held_by starts its clock, so it is not
            // part of the held time. The command must be registered under this name.
            answers[i].held_after += held_by(*gs::bridge::find_command(answers[i].command), app, payloads[i]);
        }
        ++rounds;
    }
    // The sums become means per round: 0.05 s over 10 rounds is reported as 5 ms.
    const double n = static_cast<double>(rounds);
    for (const auto& answer : answers) {
        const std::string name = answer.name;
        state.counters[name + "_before_ms"] = answer.before / n * 1e3;
        state.counters[name + "_after_ms"] = answer.after / n * 1e3;
        // Below 1 the stored text is faster: 0.02 s against 0.05 s gives 0.4.
        state.counters[name + "_after_x"] = answer.after / answer.before;
        state.counters["held_" + name + "_before_ms"] = answer.held_before / n * 1e3;
        state.counters["held_" + name + "_after_ms"] = answer.held_after / n * 1e3;
    }
}
// The count is fixed because each round already runs both commands four times over 10,000 rows.
BENCHMARK(BM_SavedSearchAnswers)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
