#include "search_cache/search_cache_db.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <sqlite3.h>

#include "base/os_error.hpp"

namespace gs::search_cache {
namespace {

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

// Databases made before favourites existed lack the column; on every other
// database this fails (duplicate column) and that is expected.
constexpr std::string_view favorite_migration =
    "ALTER TABLE saved_searches ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0";

// A failed open; `code` is SQLite's primary result code, 0 when the failure
// came from elsewhere (the folder, the path).
using OpenFailure = SqliteFailure;

std::expected<std::shared_ptr<SearchCacheDb>, OpenFailure> open_file(const std::filesystem::path& directory,
                                                                     const framework::Clock& clock) {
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
    auto connection = Connection::open(path);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    if (auto schema = SearchCacheDb::init_schema(*connection); !schema) {
        return std::unexpected(OpenFailure{connection->error_code(), std::move(schema.error())});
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

bool is_damaged_database(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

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

std::expected<void, std::string> SearchCacheDb::init_schema(Connection& connection) {
    for (std::string_view step :
         {std::string_view("PRAGMA journal_mode = WAL"), std::string_view("PRAGMA foreign_keys = ON"),
          saved_searches_schema, seller_refresh_schema}) {
        if (auto done = connection.execute(step); !done) {
            return done;
        }
    }
    (void)connection.execute(favorite_migration);
    return {};
}

std::expected<std::shared_ptr<SearchCacheDb>, std::string> SearchCacheDb::open(const std::filesystem::path& directory,
                                                                               framework::Clock clock) {
    auto store = open_file(directory, clock);
    if (!store) {
        return std::unexpected(std::move(store.error().text));
    }
    return std::move(*store);
}

std::shared_ptr<SearchCacheDb> SearchCacheDb::open_or_ephemeral(const std::filesystem::path& directory,
                                                                framework::Clock clock) {
    auto store = open_file(directory, clock);
    if (store) {
        return std::move(*store);
    }
    // Only a file SQLite calls damaged is replaced. A busy or locked file (a
    // second instance), a full disk or a permission problem leaves the
    // user's saved searches alone and this run works in memory.
    if (is_damaged_database(store.error().code)) {
        const auto stamp = search_cache::now_iso(clock ? clock() : std::chrono::system_clock::now());
        if (move_damaged_files_aside(directory, stamp)) {
            if (auto fresh = open_file(directory, clock)) {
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
