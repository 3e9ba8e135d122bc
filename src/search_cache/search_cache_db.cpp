#include "search_cache/search_cache_db.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/os_error.hpp"

namespace gs::search_cache {
namespace {

constexpr int busy_retry_pause_ms = 10;

constexpr std::string_view saved_searches_schema = R"sql(
CREATE TABLE IF NOT EXISTS saved_searches (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('discogs','bandcamp')),
  label TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('running','completed','aborted','failed')),
  resume_state TEXT NOT NULL DEFAULT '{}',
  result_count INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS saved_search_items (
  search_id TEXT NOT NULL REFERENCES saved_searches(id) ON DELETE CASCADE,
  item_key TEXT NOT NULL,
  position INTEGER NOT NULL,
  detail_fetched INTEGER NOT NULL DEFAULT 1,
  payload TEXT NOT NULL,
  PRIMARY KEY (search_id, item_key)
);
CREATE INDEX IF NOT EXISTS idx_saved_search_items_search ON saved_search_items(search_id, position);
CREATE INDEX IF NOT EXISTS idx_saved_search_items_pending ON saved_search_items(search_id, detail_fetched);
CREATE INDEX IF NOT EXISTS idx_saved_searches_user_source ON saved_searches(user_id, source, updated_at);
)sql";

constexpr std::string_view seller_refresh_schema = R"sql(
CREATE TABLE IF NOT EXISTS seller_refresh_jobs (
  user_id TEXT NOT NULL,
  seller_username TEXT NOT NULL,
  next_page INTEGER NOT NULL DEFAULT 1,
  total_pages INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('running','completed')),
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (user_id, seller_username)
);
CREATE TABLE IF NOT EXISTS seller_refresh_seen (
  user_id TEXT NOT NULL,
  seller_username TEXT NOT NULL,
  listing_id INTEGER NOT NULL,
  PRIMARY KEY (user_id, seller_username, listing_id),
  FOREIGN KEY (user_id, seller_username)
    REFERENCES seller_refresh_jobs(user_id, seller_username) ON DELETE CASCADE
);
)sql";

// Databases made before favourites existed lack the column.
constexpr std::string_view favorite_migration =
    "ALTER TABLE saved_searches ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0";

// A failed open; `code` is SQLite's primary result code, 0 when the failure
// came from elsewhere (the folder, the path, a schema that is not ours).
using OpenFailure = SqliteFailure;

// The tables (with their columns) and the indexes of a database.
struct SchemaShape {
    std::map<std::string, std::set<std::string>, std::less<>> tables;
    std::set<std::string, std::less<>> indexes;
};

std::expected<SchemaShape, OpenFailure> read_shape(Connection& db) {
    auto failure = [&db](std::string text) { return std::unexpected(OpenFailure{db.error_code(), std::move(text)}); };
    auto name = [](const Statement& row) { return row.column_text(0); };
    auto tables = db.all_rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", name);
    if (!tables) {
        return failure(std::move(tables.error()));
    }
    SchemaShape shape;
    for (const auto& table : *tables) {
        auto columns = db.all_rows("SELECT name FROM pragma_table_info(?1)", name, table);
        if (!columns) {
            return failure(std::move(columns.error()));
        }
        shape.tables[table] = {columns->begin(), columns->end()};
    }
    auto indexes =
        db.all_rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'", name);
    if (!indexes) {
        return failure(std::move(indexes.error()));
    }
    shape.indexes = {indexes->begin(), indexes->end()};
    return shape;
}

// What the schema statements create, read from a database made with them.
const SchemaShape& our_shape() {
    static const SchemaShape shape = [] {
        auto memory = Connection::open(":memory:");
        if (!memory || !memory->execute(saved_searches_schema) || !memory->execute(seller_refresh_schema)) {
            std::fprintf(stderr, "the cache schema always builds in memory\n");
            std::abort();
        }
        auto read = read_shape(*memory);
        if (!read) {
            std::fprintf(stderr, "the cache schema always reads back: %s\n", read.error().text.c_str());
            std::abort();
        }
        return std::move(*read);
    }();
    return shape;
}

bool lacks_only_the_favorite_column(std::string_view table, std::string_view column) {
    return table == "saved_searches" && column == "favorite";
}

// Whether the database is ours (empty, or holding our tables with their
// columns), and whether anything of the schema is still to be made.
std::expected<bool, OpenFailure> schema_complete(const SchemaShape& found) {
    const SchemaShape& ours = our_shape();
    bool shared = false;
    bool complete = true;
    for (const auto& [table, columns] : ours.tables) {
        auto present = found.tables.find(table);
        if (present == found.tables.end()) {
            complete = false;
            continue;
        }
        shared = true;
        for (const auto& column : columns) {
            if (present->second.contains(column)) {
                continue;
            }
            if (!lacks_only_the_favorite_column(table, column)) {
                return std::unexpected(OpenFailure{0, "the cache file's table " + table + " has no column " + column});
            }
            complete = false;
        }
    }
    if (!shared && !found.tables.empty()) {
        return std::unexpected(OpenFailure{0, "the cache file holds the tables of another application"});
    }
    for (const auto& index : ours.indexes) {
        complete = complete && found.indexes.contains(index);
    }
    return complete;
}

// Checks the schema, makes what is missing in one transaction (rolled back
// on any failure), and only then, the file known to be ours, switches it to
// write-ahead logging. A failure leaves a file's bytes as they were.
std::expected<void, OpenFailure> prepare_schema(Connection& db, std::chrono::milliseconds busy_timeout) {
    auto failure = [&db](std::string text) { return std::unexpected(OpenFailure{db.error_code(), std::move(text)}); };
    if (auto keys = db.execute("PRAGMA foreign_keys = ON"); !keys) {
        return failure(std::move(keys.error()));
    }
    auto found = read_shape(db);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    auto complete = schema_complete(*found);
    if (!complete) {
        return std::unexpected(std::move(complete.error()));
    }
    if (!*complete) {
        int code = 0;
        auto made = db.transaction([&]() -> std::expected<void, std::string> {
            auto step = [&](std::expected<void, std::string> done) {
                if (!done) {
                    code = db.error_code();
                }
                return done;
            };
            // Read again under the write lock: another process may have made it meanwhile.
            auto now = read_shape(db);
            if (!now) {
                code = now.error().code;
                return std::unexpected(std::move(now.error().text));
            }
            if (auto ours = schema_complete(*now); !ours) {
                return std::unexpected(std::move(ours.error().text));
            }
            auto saved = now->tables.find("saved_searches");
            const bool lacks_favorite = saved != now->tables.end() && !saved->second.contains("favorite");
            if (auto done = step(db.execute(saved_searches_schema)); !done) {
                return done;
            }
            if (auto done = step(db.execute(seller_refresh_schema)); !done) {
                return done;
            }
            if (lacks_favorite) {
                return step(db.execute(favorite_migration));
            }
            return {};
        });
        if (!made) {
            return std::unexpected(OpenFailure{code, std::move(made.error())});
        }
    }
    // The switch needs the write lock, and SQLite answers busy at once, without
    // its busy handler, while another connection holds it (a second copy
    // making the schema or writing): tried again until the busy timeout ends.
    const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
    for (;;) {
        auto mode = db.first_row("PRAGMA journal_mode", [](const Statement& row) { return row.column_text(0); });
        if (!mode) {
            return failure(std::move(mode.error()));
        }
        if (*mode == "wal" || *mode == "memory") {
            return {};
        }
        auto wal = db.execute("PRAGMA journal_mode = WAL");
        if (wal) {
            return {};
        }
        if (db.error_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return failure(std::move(wal.error()));
        }
        sqlite3_sleep(busy_retry_pause_ms);
    }
}

// A file that is not empty and does not start as every SQLite database does
// is damaged; found before SQLite touches it or its companions.
bool has_foreign_header(const std::string& path) {
    static constexpr std::string_view magic("SQLite format 3\0", 16);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (!in && in.gcount() == 0) {
        return false;  // unreadable: SQLite's open answers why
    }
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head != magic;
}

bool is_damaged_database(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

std::expected<std::shared_ptr<SearchCacheDb>, OpenFailure> open_file(const std::filesystem::path& directory,
                                                                     const framework::Clock& clock,
                                                                     std::chrono::milliseconds busy_timeout) {
    // Checked first: the system calls would silently cut the path at the NUL.
    const std::string path = (directory / database_file_name).string();
    if (const auto nul = path.find('\0'); nul != std::string::npos) {
        return std::unexpected(OpenFailure{0, "nul byte found in provided data at position: " + std::to_string(nul)});
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        return std::unexpected(OpenFailure{0, base::os_error_text(ec.value())});
    }
    if (has_foreign_header(path)) {
        return std::unexpected(OpenFailure{SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB)});
    }
    // Made for this user alone; SQLite gives the log and its index the file's mode.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
    }
    auto connection = Connection::open(path, busy_timeout);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    if (auto schema = prepare_schema(*connection, busy_timeout); !schema) {
        if (is_damaged_database(schema.error().code)) {
            // The log and its index go aside with the file, as they are.
            connection->keep_journal_on_close();
        }
        return std::unexpected(std::move(schema.error()));
    }
    return std::make_shared<SearchCacheDb>(std::move(*connection), clock);
}

// Renames `from` to the first free name among `to`, `to`.1, `to`.2, ...
// Answers false when nothing was moved (a missing file included).
bool move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) {
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto target = to;
        if (attempt > 0) {
            target += "." + std::to_string(attempt);
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            continue;
        }
        std::filesystem::rename(from, target, ec);
        return !ec;
    }
    return false;
}

// Keeps a damaged database (and its journal companions, which must never be
// replayed into a fresh file) under "search_cache.db.damaged-{ms}", where the
// user or a recovery tool can still reach it.
bool move_damaged_files_aside(const std::filesystem::path& directory, const std::string& stamp) {
    const std::string name(database_file_name);
    const std::string kept = name + ".damaged-" + stamp;
    if (!move_aside(directory / name, directory / kept)) {
        return false;
    }
    for (const char* companion : {"-wal", "-shm"}) {
        (void)move_aside(directory / (name + companion), directory / (kept + companion));
    }
    return true;
}

[[noreturn]] void stop(const char* what, const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", what, error.c_str());
    std::abort();
}

}  // namespace

std::string now_iso(std::chrono::system_clock::time_point now) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return millis <= 0 ? std::string("0") : std::to_string(millis);
}

SearchCacheDb::SearchCacheDb(Connection connection, framework::Clock clock)
    : connection_(std::in_place, std::move(connection)), clock_(std::move(clock)) {}

std::string SearchCacheDb::now_iso() const {
    return search_cache::now_iso(clock_ ? clock_() : std::chrono::system_clock::now());
}

std::int64_t SearchCacheDb::now_millis() const {
    const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::expected<void, std::string> SearchCacheDb::init_schema(Connection& connection) {
    auto prepared = prepare_schema(connection, Connection::default_busy_timeout);
    if (!prepared) {
        return std::unexpected(std::move(prepared.error().text));
    }
    return {};
}

std::expected<std::shared_ptr<SearchCacheDb>, std::string> SearchCacheDb::open(const std::filesystem::path& directory,
                                                                               framework::Clock clock,
                                                                               std::chrono::milliseconds busy_timeout) {
    auto store = open_file(directory, clock, busy_timeout);
    if (!store) {
        return std::unexpected(std::move(store.error().text));
    }
    return std::move(*store);
}

std::shared_ptr<SearchCacheDb> SearchCacheDb::open_or_ephemeral(const std::filesystem::path& directory,
                                                                framework::Clock clock,
                                                                std::chrono::milliseconds busy_timeout) {
    auto store = open_file(directory, clock, busy_timeout);
    if (store) {
        return std::move(*store);
    }
    // Only a file SQLite calls damaged is replaced. A busy or locked file (a
    // second instance), a full disk or a permission problem leaves the
    // user's saved searches alone and this run works in memory.
    if (is_damaged_database(store.error().code)) {
        const auto stamp = search_cache::now_iso(clock ? clock() : std::chrono::system_clock::now());
        if (move_damaged_files_aside(directory, stamp)) {
            if (auto fresh = open_file(directory, clock, busy_timeout)) {
                return std::move(*fresh);
            }
        }
    }
    return open_in_memory(std::move(clock));
}

std::shared_ptr<SearchCacheDb> SearchCacheDb::open_in_memory(framework::Clock clock) {
    auto memory = Connection::open(":memory:");
    if (!memory) {
        stop("in-memory sqlite always opens", memory.error().text);
    }
    if (auto schema = init_schema(*memory); !schema) {
        stop("schema on a fresh in-memory db always succeeds", schema.error());
    }
    return std::make_shared<SearchCacheDb>(std::move(*memory), std::move(clock));
}

}  // namespace gs::search_cache
