/*
 * Runs one prepared SQLite statement: values are bound, step() moves from row to row, and the
 * column readers take typed values out of the row it stopped at. The object owns the statement and
 * finalizes it, but only borrows the connection, which must stay open as long as the object is in
 * use. Errors from SQLite calls carry the connection's latest message, so it is fetched right
 * after the call that failed. Between two rounds reset() is needed, as SQLite rejects a bind on a
 * statement already stepped.
 */
#include "search_cache/statement.hpp"

#include <utility>

#include <sqlite3.h>

namespace gs::search_cache {

// The source is left with a null statement, which sqlite3_finalize ignores, so one handle is never
// finalized twice.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error_text() const { return sqlite3_errmsg(db_); }

std::expected<void, std::string> Statement::bind_one(int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the caller's text may go away
    // before step().
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<void, std::string> Statement::bind_one(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<bool, std::string> Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return std::unexpected(error_text());
    }
}

std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_type_error(int index, int found) const {
    const char* type = "Null";
    switch (found) {
        case SQLITE_INTEGER: type = "Integer"; break;
        case SQLITE_FLOAT: type = "Real"; break;
        case SQLITE_TEXT: type = "Text"; break;
        case SQLITE_BLOB: type = "Blob"; break;
        default: break;
    }
    const char* name = sqlite3_column_name(stmt_, index);
    return std::string("Invalid column type ") + type + " at index: " + std::to_string(index) +
           ", name: " + (name != nullptr ? name : "");
}

std::expected<std::string, std::string> Statement::column_text(int index) const {
    // The type has to be read before the value, because sqlite3_column_text may convert what the
    // column holds.
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT) {
        return std::unexpected(column_type_error(index, type));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::expected<std::int64_t, std::string> Statement::column_int64(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) {
        return std::unexpected(column_type_error(index, type));
    }
    return sqlite3_column_int64(stmt_, index);
}

}  // namespace gs::search_cache
