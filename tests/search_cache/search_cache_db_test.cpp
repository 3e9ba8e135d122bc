/*
 * Exercises a SQLite-backed store of saved searches and seller refresh jobs, for the most part
 * against real files in temporary folders. Two ways in are compared: open reports a failure as an
 * error value, while open_or_ephemeral is expected to hand back a working store even when the file
 * can't be used, by moving a corrupt file aside or by running in memory. To tell which of these
 * happened, the tests write through the store and then look at the folder independently, with a
 * second store, a plain connection or the file contents. Fixture tests work on a ready store named
 * cache and check its tables with raw, text and count. The last tests cover the store's lock, both
 * after a fault has damaged it and under several threads.
 */
#include "search_cache/search_cache_db.hpp"

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search_cache/cache_fixture.hpp"
#include "support/file_text.hpp"

namespace gs::search_cache {
namespace {

using gs::testing::CacheTest;
using gs::testing::read_file;
using gs::testing::TempDir;
using gs::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns column names in declared order, since cid numbers them from 0. The table name is pasted
// into the SQL text, so pass only fixed names. An unknown table gives an empty list, which makes
// the caller's ElementsAre check fail.
std::vector<std::string> columns(Connection& db, const std::string& table) {
    auto statement = db.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    std::vector<std::string> names;
    // A failed step ends the loop just like the last row does, so an error shows up as a short or
    // empty list.
    while (statement && statement->step().value_or(false)) {
        names.push_back(statement->column_text(0).value_or("?"));
    }
    return names;
}

// True when the store writes to the file in `dir` (and not to memory).
bool persists_to(SearchCacheDb& store, const std::filesystem::path& dir) {
    // The probe relies on this user having no other discogs search in the folder, because the
    // check below wants exactly one row.
    auto id = store.open_or_create_search("probe-user", "discogs", "probe");
    if (!id) {
        return false;
    }
    // A second store reads the folder while the first is still open. If the first one runs in
    // memory, its row is missing here and the listing is empty.
    auto reopened = SearchCacheDb::open(dir);
    if (!reopened) {
        return false;
    }
    auto listed = (*reopened)->list_recent("probe-user", "discogs");
    return listed && listed->size() == 1 && listed->front().id == *id;
}

TEST(NowIso, MillisecondsSinceEpochAsDecimalText) {
    using std::chrono::system_clock;
    using namespace std::chrono_literals;
    // Times before the epoch are held at 0 instead of giving a negative number, and part
    // milliseconds are cut off, not rounded: 1999us gives 1, not 2.
    const struct {
        system_clock::time_point when;
        const char* text;
    } cases[] = {
        {system_clock::time_point{}, "0"},
        {system_clock::time_point{} - 5s, "0"},
        {system_clock::time_point{} + 1ms, "1"},
        {system_clock::time_point{} + 1999us, "1"},
        {system_clock::time_point{} + 1'700'000'000'123ms, "1700000000123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(now_iso(c.when), c.text);
    }
}

TEST_F(CacheTest, FreshFileGetsTheWholeSchemaInWalMode) {
    // WAL mode is recorded in the database file itself, and a database in memory would answer
    // "memory" instead.
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
    // In a fresh file favorite stands before created_at, whereas an upgraded old file has it last.
    // SQL that counts on column positions would therefore read the two layouts differently.
    EXPECT_THAT(columns(raw(), "saved_searches"),
                ElementsAre("id", "user_id", "source", "label", "status", "resume_state", "result_count", "favorite",
                            "created_at", "updated_at"));
    EXPECT_THAT(columns(raw(), "saved_search_items"),
                ElementsAre("search_id", "item_key", "position", "detail_fetched", "payload"));
    EXPECT_THAT(
        columns(raw(), "seller_refresh_jobs"),
        ElementsAre("user_id", "seller_username", "next_page", "total_pages", "status", "started_at", "updated_at"));
    EXPECT_THAT(columns(raw(), "seller_refresh_seen"), ElementsAre("user_id", "seller_username", "listing_id"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_saved_search_items_search', 'idx_saved_search_items_pending', "
                    "'idx_saved_searches_user_source')"),
              3);
}

TEST_F(CacheTest, ForeignKeysAreEnforcedOnTheStoreConnection) {
    // SQLite leaves foreign keys off unless a connection turns them on, so without that setting
    // this orphan item would be stored. The error is SQLite's own text, passed through unchanged.
    auto saved = cache->save_items_batch("no-such-search", {{"k", true, 1}});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "FOREIGN KEY constraint failed");
}

TEST(SearchCacheOpen, CreatesMissingParentFolders) {
    TempDir dir;
    const auto nested = dir.path() / "a" / "b" / "c";
    auto store = SearchCacheDb::open(nested);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(nested / "search_cache.db"));
    EXPECT_TRUE(persists_to(**store, nested));
}

TEST(SearchCacheOpen, FolderThatCannotBeCreatedAnswersTheSystemText) {
    TempDir dir;
    // A plain file used as a parent folder makes the system answer ENOTDIR, which is number 20 in
    // the expected text.
    write_file(dir.path() / "plain-file", "x");
    auto store = SearchCacheDb::open(dir.path() / "plain-file" / "sub");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), "Not a directory (os error 20)");
}

TEST(SearchCacheOpen, PathWithNulIsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    // The explicit length of 8 keeps the NUL and the "dir" after it; without it the string would
    // stop at "data".
    const std::string name("data\0dir", 8);
    auto store = SearchCacheDb::open(dir.path() / name);
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error(), HasSubstr("nul byte"));
    // A system call that takes a C string would stop at the NUL and create "data", so the refusal
    // has to come before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST(SearchCacheOpen, OldDatabaseGainsTheFavoriteColumnAndKeepsItsRows) {
    TempDir dir;
    {
        // The inner scope closes this connection before the store opens the same file.
        auto old = Connection::open((dir.path() / "search_cache.db").string());
        ASSERT_TRUE(old.has_value());
        // This table has no favorite column, and the INSERT gives its nine values by position.
        ASSERT_TRUE(old->execute(R"sql(
            CREATE TABLE saved_searches (
              id TEXT PRIMARY KEY, user_id TEXT NOT NULL,
              source TEXT NOT NULL CHECK (source IN ('discogs','bandcamp')), label TEXT NOT NULL,
              status TEXT NOT NULL CHECK (status IN ('running','completed','aborted','failed')),
              resume_state TEXT NOT NULL DEFAULT '{}', result_count INTEGER NOT NULL DEFAULT 0,
              created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
            INSERT INTO saved_searches VALUES ('s1', 'u', 'discogs', 'old one', 'completed', '{"offset":3}', 7, '10', '20');
        )sql")
                        .has_value());
    }
    // SQLite rejects adding a column that already exists, so the second round fails unless open
    // first finds out whether favorite is there.
    for (int round = 0; round < 2; ++round) {  // the second open changes nothing
        auto store = SearchCacheDb::open(dir.path());
        ASSERT_TRUE(store.has_value()) << store.error();
        auto listed = (*store)->list_recent("u", "discogs");
        ASSERT_TRUE(listed.has_value()) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        // The false is the favorite value that the old row receives from the upgrade; the other
        // fields must come through as they were inserted.
        EXPECT_EQ(listed->front(), (SavedSearchSummary{"s1", "discogs", "old one", "completed", 7, false, "10", "20"}));
        auto loaded = (*store)->load("s1", "u");
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->resume_state, base::Json({{"offset", 3}}));
    }
    auto check = Connection::open((dir.path() / "search_cache.db").string());
    ASSERT_TRUE(check.has_value());
    // SQLite appends an added column at the end, hence favorite after updated_at.
    EXPECT_THAT(columns(*check, "saved_searches"),
                ElementsAre("id", "user_id", "source", "label", "status", "resume_state", "result_count", "created_at",
                            "updated_at", "favorite"));
}

TEST(SearchCacheFallback, CorruptFileIsMovedAsideAndAFreshOneIsUsed) {
    TempDir dir;
    gs::testing::ManualClock clock(1'700'000'000'777);
    const std::string junk(4096, 'j');
    // 4096 bytes of 'j' lack the SQLite file header, so the file is recognised as not being a
    // database, as opposed to locked or impossible to open.
    write_file(dir.path() / "search_cache.db", junk);
    write_file(dir.path() / "search_cache.db-wal", "old wal");
    write_file(dir.path() / "search_cache.db-shm", "old shm");

    auto store = SearchCacheDb::open_or_ephemeral(dir.path(), clock.clock());
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(persists_to(*store, dir.path()));

    // The suffix is the injected clock's time in milliseconds, which is why the test needs a fixed
    // clock.
    const auto kept = dir.path() / "search_cache.db.damaged-1700000000777";
    EXPECT_EQ(read_file(kept), junk);
    // The companions go along with the damaged file, as they were, and never
    // into the fresh database.
    EXPECT_EQ(read_file(dir.path() / "search_cache.db.damaged-1700000000777-wal"), "old wal");
    EXPECT_EQ(read_file(dir.path() / "search_cache.db.damaged-1700000000777-shm"), "old shm");
    // The fresh store may have companions of its own under these names while it is open, so their
    // content is checked and not their absence.
    for (const char* companion : {"-wal", "-shm"}) {
        EXPECT_THAT(read_file(dir.path() / ("search_cache.db" + std::string(companion))),
                    ::testing::Not(HasSubstr("old")));
    }
}

TEST(SearchCacheFallback, ASecondDamagedFileDoesNotOverwriteTheFirstOneKept) {
    TempDir dir;
    gs::testing::ManualClock clock(5000);
    // Takes the name that the clock value 5000 would produce, so the move has to pick another one
    // and ends up with ".1" added.
    write_file(dir.path() / "search_cache.db.damaged-5000", "first");
    write_file(dir.path() / "search_cache.db", std::string(4096, 'x'));
    auto store = SearchCacheDb::open_or_ephemeral(dir.path(), clock.clock());
    EXPECT_TRUE(persists_to(*store, dir.path()));
    EXPECT_EQ(read_file(dir.path() / "search_cache.db.damaged-5000"), "first");
    EXPECT_EQ(read_file(dir.path() / "search_cache.db.damaged-5000.1"), std::string(4096, 'x'));
}

TEST(SearchCacheFallback, LockedDatabaseIsLeftUntouchedAndTheStoreRunsInMemory) {
    TempDir dir;
    const auto file = dir.path() / "search_cache.db";
    {
        // The seed store is closed at the end of this scope, because SQLite can leave WAL mode
        // only when no other connection has the file open.
        auto seed = SearchCacheDb::open(dir.path());
        ASSERT_TRUE(seed.has_value());
        ASSERT_TRUE((*seed)->open_or_create_search("u", "discogs", "keep me").has_value());
    }
    // Another process holding the file in rollback mode with an exclusive lock.
    auto other = Connection::open(file.string());
    ASSERT_TRUE(other.has_value());
    // In WAL mode readers could carry on beside an exclusive transaction. Rollback mode is what
    // makes the lock shut out reads as well.
    ASSERT_TRUE(other->execute("PRAGMA journal_mode = DELETE").has_value());
    ASSERT_TRUE(other->execute("BEGIN EXCLUSIVE").has_value());

    // It waits for the lock only up to its busy time-out.
    auto store = SearchCacheDb::open_or_ephemeral(dir.path(), {}, std::chrono::milliseconds(50));
    ASSERT_NE(store, nullptr);
    // The other connection still holds its lock here, so this write can only succeed in memory.
    auto created = store->open_or_create_search("u", "discogs", "in memory");
    ASSERT_TRUE(created.has_value()) << created.error();
    // The lock must go before the folder is opened again, or the check below would meet the same
    // obstacle.
    ASSERT_TRUE(other->execute("ROLLBACK").has_value());

    auto reopened = SearchCacheDb::open(dir.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    auto listed = (*reopened)->list_recent("u", "discogs");
    ASSERT_TRUE(listed.has_value());
    // Finding only "keep me" shows that the row written in memory never reached the file.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().label, "keep me");
    // A lock is no sign of corruption, so the file must not have been renamed.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("damaged")));
    }
}

TEST(SearchCacheFallback, UnopenableFileIsLeftUntouchedAndTheStoreRunsInMemory) {
    TempDir dir;
    // Something that is not a file stands where the database should be.
    std::filesystem::create_directory(dir.path() / "search_cache.db");
    // A file inside the folder would reveal it if the obstacle were deleted or replaced.
    write_file(dir.path() / "search_cache.db" / "precious", "data");
    write_file(dir.path() / "search_cache.db-wal", "wal");

    auto store = SearchCacheDb::open_or_ephemeral(dir.path());
    ASSERT_NE(store, nullptr);
    auto id = store->open_or_create_search("u", "bandcamp", "works");
    ASSERT_TRUE(id.has_value()) << id.error();
    auto listed = store->list_recent("u", "bandcamp");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 1u);

    EXPECT_EQ(read_file(dir.path() / "search_cache.db" / "precious"), "data");
    // Unlike in the corrupt case, the companion stays under its own name, since nothing is moved
    // aside.
    EXPECT_EQ(read_file(dir.path() / "search_cache.db-wal"), "wal");
}

TEST(SearchCacheFallback, FolderThatCannotBeCreatedGivesAWorkingMemoryStore) {
    TempDir dir;
    write_file(dir.path() / "plain-file", "x");
    auto store = SearchCacheDb::open_or_ephemeral(dir.path() / "plain-file" / "sub");
    ASSERT_NE(store, nullptr);
    auto id = store->open_or_create_search("u", "discogs", "label");
    ASSERT_TRUE(id.has_value()) << id.error();
    // The row must still be there for the later calls, so the memory database has to last as long
    // as the store. Of the key, flag and payload given here, load returns just the payload in
    // items.
    ASSERT_TRUE(store->save_items_batch(*id, {{"a", true, base::Json{{"n", 1}}}}).has_value());
    ASSERT_TRUE(store->update_progress(*id, base::Json{{"offset", 1}}, "completed").has_value());
    auto loaded = store->load(*id, "u");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->items, std::vector<base::Json>{base::Json({{"n", 1}})});
    EXPECT_EQ(read_file(dir.path() / "plain-file"), "x");
}

TEST_F(CacheTest, DamagedLockAnswersEachOperationsOwnTextAndTouchesNothing) {
    // The rows are created before the damage, since afterwards the store refuses to make any.
    auto id = cache->open_or_create_search("u", "discogs", "label");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(cache->begin_or_resume_seller_refresh("u", "shop", "t0").has_value());
    cache->mark_damaged();

    // The text depends on the kind of operation: the five reads share one, the four updates share
    // another, and the remaining calls each have their own. The calls are wrapped in functions so
    // that they run in the loop below.
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
        {[&] { return cache->list_recent("u", "discogs").error(); }, "No se pudo leer la cache de busquedas"},
        {[&] { return cache->find_running("u", "discogs").error(); }, "No se pudo leer la cache de busquedas"},
        {[&] { return cache->count_detail_fetched(*id).error(); }, "No se pudo leer la cache de busquedas"},
        {[&] { return cache->pending_detail_items(*id).error(); }, "No se pudo leer la cache de busquedas"},
        {[&] { return cache->load(*id, "u").error(); }, "No se pudo leer la cache de busquedas"},
        {[&] { return cache->mark_failed(*id).error(); }, "No se pudo actualizar la cache de busquedas"},
        {[&] { return cache->set_favorite(*id, "u", true).error(); }, "No se pudo actualizar la cache de busquedas"},
        {[&] { return cache->update_progress(*id, base::Json::object(), "completed").error(); },
         "No se pudo actualizar la cache de busquedas"},
        {[&] { return cache->mark_detail_fetched(*id, "k", 1).error(); },
         "No se pudo actualizar la cache de busquedas"},
        {[&] {
             return cache->save_items_batch(*id, {{"k", true, 1}}).error();
         },
         "No se pudo guardar en la cache de busquedas"},
        {[&] { return cache->open_or_create_search("u", "discogs", "x").error(); },
         "No se pudo abrir la cache de busquedas"},
        {[&] { return cache->delete_(*id, "u").error(); }, "No se pudo borrar la busqueda guardada"},
        {[&] { return cache->begin_or_resume_seller_refresh("u", "shop", "t").error(); },
         "No se pudo abrir la cache de vendedores"},
        {[&] { return cache->checkpoint_seller_refresh("u", "shop", 2, 5, {1}).error(); },
         "No se pudo guardar el progreso del vendedor"},
        {[&] { return cache->complete_seller_refresh("u", "shop").error(); },
         "No se pudo completar la cache del vendedor"},
        {[&] { return cache->delete_seller_refresh("u", "shop").error(); }, "No se pudo borrar la cache del vendedor"},
    };
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(call(), expected);
    }
    // An empty batch never takes the lock.
    EXPECT_TRUE(cache->save_items_batch(*id, {}).has_value());

    // The rows are as they were seeded: the status is still "running" despite mark_failed and two
    // kinds of update, next_page is 1 although the checkpoint asked for 2, and both deletes left
    // their rows in place.
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_searches"), 1);
    EXPECT_EQ(text("SELECT status FROM saved_searches"), "running");
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), 0);
    EXPECT_EQ(count("SELECT next_page FROM seller_refresh_jobs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM seller_refresh_seen"), 0);
}

TEST(SearchCacheDamage, AFaultWhileHoldingTheLockDamagesItForGood) {
    TempDir dir;
    // The clock holds a share of this flag, so the test can switch the fault on and off after the
    // store has been given the clock.
    auto fail = std::make_shared<std::atomic<bool>>(false);
    framework::Clock clock = [fail] {
        if (fail->load()) {
            throw std::runtime_error("clock broke");
        }
        return std::chrono::system_clock::now();
    };
    auto store = SearchCacheDb::open(dir.path(), clock);
    ASSERT_TRUE(store.has_value());
    auto id = (*store)->open_or_create_search("u", "discogs", "before");
    ASSERT_TRUE(id.has_value());

    // The clock has to work until now, because opening the store and creating the search come
    // first.
    fail->store(true);
    // The exception must not escape from the call; it comes back as the same fixed text that a
    // damaged lock gives for an update.
    auto faulted = (*store)->update_progress(*id, base::Json::object(), "completed");
    ASSERT_FALSE(faulted.has_value());
    EXPECT_EQ(faulted.error(), "No se pudo actualizar la cache de busquedas");

    // The clock works again, yet the calls below still fail. The damage therefore belongs to the
    // store and isn't cleared when its cause goes away.
    fail->store(false);
    auto listed = (*store)->list_recent("u", "discogs");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "No se pudo leer la cache de busquedas");
    EXPECT_EQ((*store)->delete_(*id, "u").error(), "No se pudo borrar la busqueda guardada");
}

TEST_F(CacheTest, CallsFromSeveralThreadsRunOneAfterTheOther) {
    auto id = cache->open_or_create_search("u", "bandcamp", "shared");
    ASSERT_TRUE(id.has_value());
    constexpr int threads = 4;
    constexpr int batches = 40;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and must outlive them.
        workers.emplace_back([&, t] {
            for (int b = 0; b < batches; ++b) {
                std::vector<CacheItem> items;
                for (int i = 0; i < 5; ++i) {
                    // Keys such as "2-17-4" are unique across threads and batches, so no item can
                    // replace another and the total must be 4 * 40 * 5 = 800.
                    items.push_back({std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i), i % 2 == 0,
                                     base::Json{{"t", t}}});
                }
                // The three calls stop at the first failure, so a batch adds at most 1 to
                // failures. Counting is used because an ASSERT inside the lambda would leave only
                // that lambda, not the test.
                if (!cache->save_items_batch(*id, items) ||
                    !cache->update_progress(*id, base::Json{{"t", t}}, "running") ||
                    !cache->list_recent("u", "bandcamp")) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the checks, so the counts are final and no thread still uses the
    // locals.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_search_items"), threads * batches * 5);
    // Each batch took a block of positions no other batch shares.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT position) FROM saved_search_items"), threads * batches * 5);
    // The stored count must agree with the 800 rows whichever thread finished last; a stale total
    // written late would leave it lower.
    EXPECT_EQ(count("SELECT result_count FROM saved_searches"), threads * batches * 5);
}

}  // namespace
}  // namespace gs::search_cache
