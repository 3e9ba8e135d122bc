/*
 * Wraps one SQLite handle: `open` configures it, `prepare` and `execute` run SQL on it, and the
 * destructor closes it. Failures are returned as SQLite's own text, read straight after the
 * failing call because a later call on the same handle may replace it.
 */
#include "search_cache/connection.hpp"

#include <sqlite3.h>

namespace gs::search_cache {

std::expected<Connection, SqliteFailure> Connection::open(const std::string& filename,
                                                          std::chrono::milliseconds busy_timeout) {
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    static_assert(flags == 0x8046);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and has to be closed, so
        // the text is copied first. The mask reduces an extended code to its primary one: 526
        // becomes 14.
        SqliteFailure failure{rc & 0xFF, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        return std::unexpected(std::move(failure));
    }
    // SQLite falls back to read-only without a word when the file cannot be
    // written; every later write would fail.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        return std::unexpected(SqliteFailure{SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)});
    }
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
    return Connection(db);
}

void Connection::keep_journal_on_close() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

// A moved-from connection holds null, for which closing does nothing.
Connection::~Connection() { sqlite3_close_v2(db_); }

std::string Connection::error_text() const { return sqlite3_errmsg(db_); }

std::expected<void, std::string> Connection::execute(std::string_view sql) {
    // `sqlite3_exec` needs a terminating zero, which a string view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Takes the length, so no copy is needed; only the first statement in `sql` is compiled.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return Statement(db_, stmt);
}

int Connection::error_code() const { return sqlite3_errcode(db_) & 0xFF; }

// Autocommit is off between a BEGIN and its COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace gs::search_cache
