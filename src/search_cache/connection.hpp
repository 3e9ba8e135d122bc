#pragma once
// One SQLite connection, opened without SQLite's own mutex: its owner
// serialises every use.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "search_cache/statement.hpp"

struct sqlite3;

namespace gs::search_cache {

struct SqliteFailure {
    int code = 0;  // primary SQLite result code
    std::string text;
};

inline constexpr std::string_view no_rows_text = "Query returned no rows";

// The value type a row reader answers.
template <class Read>
using row_value_t = typename std::invoke_result_t<Read&, const Statement&>::value_type;

class Connection {
public:
    // How long a statement waits for another connection's lock (a second
    // running copy of the application) before it fails as busy.
    static constexpr std::chrono::milliseconds default_busy_timeout{5000};

    // Read-write, create, URI names, no internal mutex. ":memory:" gives an
    // in-memory database. A file that can only be opened read-only is
    // refused before anything is read from it or created beside it.
    static std::expected<Connection, SqliteFailure> open(const std::string& filename,
                                                         std::chrono::milliseconds busy_timeout = default_busy_timeout);

    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements separated by semicolons.
    std::expected<void, std::string> execute(std::string_view sql);
    [[nodiscard]] std::expected<Statement, std::string> prepare(std::string_view sql);

    // Prepared with its parameters bound, ready to step.
    template <class... Args>
    [[nodiscard]] std::expected<Statement, std::string> prepared(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        if (!statement) {
            return statement;
        }
        if (auto bound = statement->bind(args...); !bound) {
            return std::unexpected(std::move(bound.error()));
        }
        return statement;
    }

    // Steps to the end; answers the number of changed rows.
    template <class... Args>
    std::expected<std::int64_t, std::string> run(std::string_view sql, const Args&... args) {
        auto statement = prepared(sql, args...);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        if (auto done = statement->run(); !done) {
            return std::unexpected(std::move(done.error()));
        }
        return changes();
    }

    // As `run`, for statements whose change count does not matter.
    template <class... Args>
    std::expected<void, std::string> write(std::string_view sql, const Args&... args) {
        auto changed = run(sql, args...);
        if (!changed) {
            return std::unexpected(std::move(changed.error()));
        }
        return {};
    }

    // Every row, each turned into a value by `read` (const Statement& ->
    // std::expected<T, std::string>); the first failure ends the query.
    template <class Read, class... Args>
    [[nodiscard]] auto all_rows(std::string_view sql, Read read, const Args&... args)
        -> std::expected<std::vector<row_value_t<Read>>, std::string> {
        auto statement = prepared(sql, args...);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        std::vector<row_value_t<Read>> values;
        for (;;) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                return values;
            }
            auto value = read(std::as_const(*statement));
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            values.push_back(std::move(*value));
        }
    }

    // The first row read by `read`, or nothing when there is none.
    template <class Read, class... Args>
    [[nodiscard]] auto first_row(std::string_view sql, Read read, const Args&... args)
        -> std::expected<std::optional<row_value_t<Read>>, std::string> {
        auto statement = prepared(sql, args...);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        auto row = statement->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return std::optional<row_value_t<Read>>();
        }
        auto value = read(std::as_const(*statement));
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return std::optional<row_value_t<Read>>(std::move(*value));
    }

    // The first column of the one row the query must yield, as an integer;
    // "Query returned no rows" without a row.
    template <class... Args>
    [[nodiscard]] std::expected<std::int64_t, std::string> query_int64(std::string_view sql, const Args&... args) {
        auto value = first_row(
            sql, [](const Statement& row) { return row.column_int64(0); }, args...);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        if (!*value) {
            return std::unexpected(std::string(no_rows_text));
        }
        return **value;
    }

    // Closing then leaves the write-ahead log and its index as they are (no
    // checkpoint, no removal): for a file that is about to be moved aside.
    void keep_journal_on_close();

    // BEGIN IMMEDIATE, the body, COMMIT. The write lock is taken first, so a
    // second process writing the same file makes this wait (up to the busy
    // time-out) instead of failing half-way. When the body or the commit fails
    // and a transaction is still open, it is rolled back; the first failure's
    // text is answered. A body that throws is rolled back too, and the
    // exception goes on to the caller.
    template <class Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
        if (auto begun = execute("BEGIN IMMEDIATE"); !begun) {
            return std::unexpected(std::move(begun.error()));
        }
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                if (in_transaction()) {
                    (void)execute("ROLLBACK");
                }
                throw;
            }
        }();
        if (result) {
            if (auto committed = execute("COMMIT"); !committed) {
                result = std::unexpected(std::move(committed.error()));
            }
        }
        if (!result && in_transaction()) {
            (void)execute("ROLLBACK");
        }
        return result;
    }

    [[nodiscard]] int error_code() const;
    [[nodiscard]] bool in_transaction() const;
    [[nodiscard]] std::int64_t changes() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    [[nodiscard]] std::string error_text() const;

    sqlite3* db_;
};

}  // namespace gs::search_cache
