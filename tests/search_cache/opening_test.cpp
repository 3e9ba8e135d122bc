// Opening a cache file that is not ours to change: whatever the open decides,
// a failed open leaves the file's bytes as they were, and a second process
// writing the same file loses nothing.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "search_cache/cache_fixture.hpp"
#include "search_cache/search_cache_db.hpp"
#include "support/file_text.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace gs::search_cache {
namespace {

using namespace std::chrono_literals;
using gs::testing::read_file;
using gs::testing::TempDir;
using gs::testing::write_file;

const std::string db_name(database_file_name);

// The bytes of every file in the folder, by name.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = read_file(entry.path());
        }
    }
    return files;
}

// A connection of its own to `file`, for setting up what a test needs.
Connection raw(const std::filesystem::path& file) {
    auto opened = Connection::open(file.string());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text);
    return std::move(*opened);
}

void run_sql(Connection& db, std::string_view sql) {
    auto done = db.execute(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

// One of our caches in WAL mode, with one saved search, then closed.
void make_cache(const std::filesystem::path& dir) {
    auto store = SearchCacheDb::open(dir);
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE((*store)->open_or_create_search("u", "discogs", "kept").has_value());
}

// True when the store is the file in `dir`: what it writes, a fresh open sees.
bool writes_to_file(SearchCacheDb& store, const std::filesystem::path& dir) {
    auto id = store.open_or_create_search("probe", "discogs", "probe");
    if (!id) {
        return false;
    }
    auto again = SearchCacheDb::open(dir);
    if (!again) {
        return false;
    }
    auto listed = (*again)->list_recent("probe", "discogs");
    return listed && listed->size() == 1 && listed->front().id == *id;
}

// Runs `body` in a child process and answers its exit status; the child ends
// with the status the body answers.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Child side: opens the cache, takes the write lock with a write of its own
// not yet committed, says so on `ready`, and keeps it until `release` closes.
[[noreturn]] void hold_write_lock(const std::filesystem::path& file, int ready, int release) {
    auto db = Connection::open(file.string());
    if (!db || !db->execute("BEGIN IMMEDIATE") ||
        !db->execute("INSERT INTO saved_searches (id, user_id, source, label, status, created_at, updated_at) "
                     "VALUES ('other', 'u', 'discogs', 'other', 'running', '1', '1')")) {
        _exit(2);
    }
    const char byte = 'r';
    if (write(ready, &byte, 1) != 1) {
        _exit(3);
    }
    char ignored = 0;
    (void)read(release, &ignored, 1);
    (void)db->execute("ROLLBACK");
    _exit(0);
}

// Another process holding the write lock of `file` until `release()`.
struct WriteLockHolder {
    pid_t pid = -1;
    int ready = -1;
    int release_fd = -1;

    // False when the other process could not take the lock.
    bool start(const std::filesystem::path& file) {
        const auto child =
            gs::testing::fork_piped([&](int release, int ready_fd) { hold_write_lock(file, ready_fd, release); });
        pid = child.pid;
        ready = child.from_child;
        release_fd = child.to_child;
        char byte = 0;
        return read(ready, &byte, 1) == 1;
    }
    void release() { close(release_fd); }
    // True when the other process ended its write cleanly.
    bool finish() {
        int status = 0;
        waitpid(pid, &status, 0);
        close(ready);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// The cache holds the user's searches: its file and SQLite's log and index
// beside it are readable by this user alone, whatever the process's umask.
TEST(SearchCacheOpening, ANewCacheAndItsCompanionsAreTheUsersAlone) {
    TempDir dir;
    const auto old_mask = umask(022);
    {
        auto store = SearchCacheDb::open(dir.path());
        ASSERT_TRUE(store.has_value()) << store.error();
        ASSERT_TRUE((*store)->open_or_create_search("u", "discogs", "kept").has_value());
        for (const auto* name : {"", "-wal", "-shm"}) {
            const auto file = dir.path() / (db_name + name);
            struct stat info {};
            ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
    }
    umask(old_mask);
}

TEST(SearchCacheOpening, AFailedOpenLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        bool uses_file;  // the store ends up on the file itself
    };
    const Case cases[] = {
        {"another application's database",
         [](const std::filesystem::path& dir) {
             auto db = raw(dir / db_name);
             run_sql(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x')");
         },
         false},
        {"a saved_searches table of another shape",
         [](const std::filesystem::path& dir) {
             auto db = raw(dir / db_name);
             run_sql(db,
                     "CREATE TABLE saved_searches (id TEXT PRIMARY KEY, title TEXT); "
                     "INSERT INTO saved_searches VALUES ('a', 'b')");
         },
         false},
        {"another schema in WAL mode",
         [](const std::filesystem::path& dir) {
             auto db = raw(dir / db_name);
             run_sql(db, "PRAGMA journal_mode = WAL; CREATE TABLE seller_refresh_jobs (user_id TEXT)");
         },
         false},
        {"our own cache, in WAL mode", [](const std::filesystem::path& dir) { make_cache(dir); }, true},
        {"an old cache without the favourite column",
         [](const std::filesystem::path& dir) {
             make_cache(dir);
             auto db = raw(dir / db_name);
             run_sql(db,
                     "PRAGMA journal_mode = DELETE; DROP INDEX idx_saved_searches_user_source; "
                     "ALTER TABLE saved_searches DROP COLUMN favorite");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        const auto before = snapshot(dir.path());
        ASSERT_TRUE(before.contains(db_name));

        auto store = SearchCacheDb::open_or_ephemeral(dir.path());
        ASSERT_NE(store, nullptr);
        if (c.uses_file) {
            EXPECT_TRUE(writes_to_file(*store, dir.path()));
            continue;
        }
        // The session still works, in memory, and the file stays as it was.
        auto id = store->open_or_create_search("u", "discogs", "in memory");
        ASSERT_TRUE(id.has_value()) << id.error();
        EXPECT_TRUE(store->save_items_batch(*id, {{"k", true, base::Json{{"n", 1}}}}).has_value());
        EXPECT_FALSE(SearchCacheDb::open(dir.path()).has_value());
        store.reset();
        EXPECT_TRUE(snapshot(dir.path()) == before) << "the files changed";
    }
}

TEST(SearchCacheOpening, AFileThatCannotBeWrittenIsRefusedUntouched) {
    TempDir dir;
    make_cache(dir.path());
    const auto before = snapshot(dir.path());
    const auto file = dir.path() / db_name;
    // As root every file can be written: look from an unprivileged user instead.
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    }
    const int status = in_child([&] {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 10;
        }
        auto refused = SearchCacheDb::open(dir.path());
        if (refused || refused.error() != "attempt to write a readonly database") {
            return 11;
        }
        // The session works in memory: its writes do not fail.
        auto store = SearchCacheDb::open_or_ephemeral(dir.path());
        auto id = store->open_or_create_search("u", "discogs", "in memory");
        if (!id || !store->update_progress(*id, base::Json::object(), "completed")) {
            return 12;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the files changed";
}

TEST(SearchCacheOpening, AWriteLockOfAnotherProcessNeitherFailsTheOpenNorChangesTheFile) {
    TempDir dir;
    make_cache(dir.path());
    WriteLockHolder holder;
    ASSERT_TRUE(holder.start(dir.path() / db_name)) << "the other process could not take the lock";
    const auto file_before = read_file(dir.path() / db_name);

    auto store = SearchCacheDb::open_or_ephemeral(dir.path());
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(read_file(dir.path() / db_name) == file_before) << "the open changed the file";
    auto listed = store->list_recent("u", "discogs");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);  // the file's own search, not an empty memory store
    EXPECT_EQ(listed->front().label, "kept");

    holder.release();  // the other process ends its write
    EXPECT_TRUE(holder.finish());
    EXPECT_TRUE(writes_to_file(*store, dir.path()));
}

// A file of ours not yet in WAL mode (another copy has just made the schema)
// while that copy holds the write lock: the switch waits for the lock instead
// of failing the open as busy.
TEST(SearchCacheOpening, AFileNotYetInWalModeOpensWhileAnotherProcessHoldsTheWriteLock) {
    TempDir dir;
    make_cache(dir.path());
    {
        auto db = raw(dir.path() / db_name);
        run_sql(db, "PRAGMA journal_mode = DELETE");
    }
    WriteLockHolder holder;
    ASSERT_TRUE(holder.start(dir.path() / db_name)) << "the other process could not take the lock";

    // The other copy ends its write while the open waits.
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(300ms);
        holder.release();
    });
    auto store = SearchCacheDb::open(dir.path());
    releaser.join();
    const bool holder_ended_cleanly = holder.finish();
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_TRUE(holder_ended_cleanly);
    auto db = raw(dir.path() / db_name);
    auto mode = db.first_row("PRAGMA journal_mode", [](const Statement& row) { return row.column_text(0); });
    ASSERT_TRUE(mode.has_value()) << mode.error();
    EXPECT_EQ(mode->value_or(""), "wal");
    EXPECT_TRUE(writes_to_file(**store, dir.path()));
}

TEST(SearchCacheOpening, ADamagedFileGoesAsideWithItsLogAndIndex) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"not a database at all",
         [](const std::filesystem::path& dir) { write_file(dir / db_name, std::string(4096, 'j')); }},
        {"a database header over a broken schema page",
         [](const std::filesystem::path& dir) {
             std::string bytes = read_file(dir / db_name);
             ASSERT_GT(bytes.size(), 4096u);
             // Page 1 keeps its header; its b-tree page header becomes junk.
             for (std::size_t i = 100; i < 120; ++i) {
                 bytes[i] = '\xff';
             }
             write_file(dir / db_name, bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_cache(dir.path());
        {
            // A log that a recovery could still replay, left by a copy that died.
            auto db = raw(dir.path() / db_name);
            run_sql(db, "PRAGMA journal_mode = WAL");
            db.keep_journal_on_close();
            run_sql(db, "UPDATE saved_searches SET label = 'only in the log'");
        }
        ASSERT_TRUE(std::filesystem::exists(dir.path() / (db_name + "-wal")));
        c.damage(dir.path());
        const auto before = snapshot(dir.path());

        gs::testing::ManualClock clock(1'700'000'000'123);
        auto store = SearchCacheDb::open_or_ephemeral(dir.path(), clock.clock());
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(writes_to_file(*store, dir.path()));
        const auto after = snapshot(dir.path());
        // The file and its log go aside byte for byte; the index, which
        // SQLite rebuilds from the log whenever it reads it, goes along.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string kept = db_name + ".damaged-1700000000123" + suffix;
            ASSERT_TRUE(after.contains(kept)) << kept;
            ASSERT_TRUE(before.contains(db_name + suffix)) << suffix;
            if (std::string_view(suffix) != "-shm") {
                EXPECT_TRUE(after.at(kept) == before.at(db_name + suffix)) << kept << " changed";
            }
        }
    }
}

// Two running copies writing batches into one file at the same time: every
// batch of both lands.
TEST(SearchCacheOpening, TwoProcessesWritingBatchesAtOnceLoseNothing) {
    TempDir dir;
    make_cache(dir.path());
    constexpr int batches = 25;
    constexpr int per_batch = 8;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto writer = [&](const std::string& label) {
        return [&, label] {
            auto store = SearchCacheDb::open(dir.path(), {}, 60s);
            if (!store) {
                return 20;
            }
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) {
                return 21;
            }
            auto id = (*store)->open_or_create_search(label, "discogs", label);
            if (!id) {
                return 22;
            }
            for (int b = 0; b < batches; ++b) {
                std::vector<CacheItem> items;
                for (int i = 0; i < per_batch; ++i) {
                    items.push_back({label + "-" + std::to_string(b) + "-" + std::to_string(i), true,
                                     base::Json{{"b", b}, {"i", i}}});
                }
                if (!(*store)->save_items_batch(*id, items) ||
                    !(*store)->update_progress(*id, base::Json{{"batch", b}}, "running")) {
                    return 23;
                }
            }
            return (*store)->update_progress(*id, base::Json::object(), "completed") ? 0 : 24;
        };
    };
    std::fflush(nullptr);
    pid_t children[2] = {};
    const std::string labels[2] = {"first", "second"};
    for (int n = 0; n < 2; ++n) {
        children[n] = fork();
        if (children[n] == 0) {
            _exit(writer(labels[n])());
        }
    }
    ASSERT_EQ(write(go[1], "gg", 2), 2);  // both start together
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    close(go[0]);
    close(go[1]);

    auto store = SearchCacheDb::open(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    for (const auto& label : labels) {
        auto listed = (*store)->list_recent(label, "discogs");
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1u) << label;
        EXPECT_EQ(listed->front().status, "completed");
        EXPECT_EQ(listed->front().result_count, batches * per_batch) << label;
        auto loaded = (*store)->load(listed->front().id, label);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->items.size(), static_cast<std::size_t>(batches * per_batch)) << label;
    }
}

}  // namespace
}  // namespace gs::search_cache
