// The cache's three heavy calls beside plain SQLite doing the same rows with
// one prepared statement in one transaction. Target: within 1.5x of each
// baseline.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "search_cache/search_cache_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using gs::base::Json;
using gs::search_cache::CacheItem;
using gs::search_cache::SearchCacheDb;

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

std::vector<CacheItem> batch(int first, int n) {
    std::vector<CacheItem> items;
    items.reserve(static_cast<std::size_t>(n));
    for (int i = first; i < first + n; ++i) {
        items.push_back({"release-" + std::to_string(i), true, card(i)});
    }
    return items;
}

struct Fixture {
    gs::testing::TempDir dir;
    std::shared_ptr<SearchCacheDb> cache = SearchCacheDb::open(dir.path()).value();
    std::string search_id = cache->open_or_create_search("u", "discogs", "bench").value();
};

// A second, plain connection on the same file.
sqlite3* plain(const Fixture& f) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((f.dir.path() / "search_cache.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return db;
}

void BM_SaveItemsBatch1000(benchmark::State& state) {
    Fixture f;
    int next = 0;
    for (auto _ : state) {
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

void BM_Baseline_Insert1000(benchmark::State& state) {
    Fixture f;
    sqlite3* db = plain(f);
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto items = batch(next, 1000);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO saved_search_items (search_id, item_key, position, detail_fetched, "
                           "payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                           -1, &stmt, nullptr);
        for (const auto& item : items) {
            const std::string payload = item.payload.dump();
            sqlite3_bind_text(stmt, 1, f.search_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, item.key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 3, next++);
            sqlite3_bind_int64(stmt, 4, 1);
            sqlite3_bind_text(stmt, 5, payload.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_Baseline_Insert1000)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_Load10000)->Unit(benchmark::kMillisecond);

void BM_Baseline_Select10000(benchmark::State& state) {
    Fixture f;
    for (int first = 0; first < 10'000; first += 1000) {
        (void)f.cache->save_items_batch(f.search_id, batch(first, 1000));
    }
    sqlite3* db = plain(f);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT payload FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 1 "
                           "ORDER BY position",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, f.search_id.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<Json> items;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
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
        const std::string when = std::to_string(1'700'000'000'000LL + i * 997 % 1000 * 1000);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 3, i);
        sqlite3_bind_int64(stmt, 4, i % 10 == 0 ? 1 : 0);
        sqlite3_bind_text(stmt, 5, when.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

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
        sqlite3_bind_text(stmt, 1, "lister", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "bandcamp", -1, SQLITE_STATIC);
        std::vector<gs::search_cache::SavedSearchSummary> rows;
        auto column = [&](int i) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        };
        while (sqlite3_step(stmt) == SQLITE_ROW) {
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
