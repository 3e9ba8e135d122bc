#pragma once
// The application's one PostgreSQL wrapper, on libpq.
//
// A connection is opened from a connection string (URI or key=value form),
// runs one statement at a time with bound text parameters, and answers all
// rows of a statement at once, or batch by batch through a cursor. Rows are
// read by column type: a column whose type does not fit the asked C++ type is
// an error, never a silent cast.
//
// Every session speaks UTF-8 and reads string literals as the standard says
// (a backslash is an ordinary character), whatever the server's, the
// environment's or the user's settings, and the server's notices are kept on
// the connection, never printed. No error text holds the connection string
// or any value of it: a value libpq's text quotes is replaced by the name of
// its option ("<host>", "<user>", ...).
//
// Not thread-safe: one owner uses a connection at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace gs::catalog {

// What the server reported about a failed statement.
struct PgServerReport {
    std::string severity;  // "ERROR", "FATAL", ...
    std::string code;      // SQLSTATE, e.g. "42P01"
    std::string message;
    std::optional<std::string> detail;
};

struct PgError {
    std::string text;                      // the client's own text, one line or more, no trailing newline
    std::optional<PgServerReport> server;  // set when the server answered with an error report

    [[nodiscard]] static PgError client(std::string text) { return {std::move(text), std::nullopt}; }
};

// One statement parameter, sent as text; the server gives it its type from
// the place it is used (or from a cast in the statement).
class PgParam {
public:
    [[nodiscard]] static PgParam text(std::string value);
    [[nodiscard]] static PgParam null();
    // A one-dimensional text array (PostgreSQL text[]); cast it in the
    // statement for other element types, e.g. "$1::bigint[]".
    [[nodiscard]] static PgParam text_array(std::span<const std::string> values);

    [[nodiscard]] const std::optional<std::string>& value() const { return value_; }
    [[nodiscard]] unsigned type() const { return type_; }

private:
    PgParam(std::optional<std::string> value, unsigned type) : value_(std::move(value)), type_(type) {}
    std::optional<std::string> value_;
    unsigned type_;
};

class PgResult;
class PgCursor;

// One row of a result, valid while its result lives.
class PgRow {
public:
    PgRow(const PgResult& result, int row) : result_(&result), row_(row) {}

    // By column name (as the statement names it). NULL reads as none; a
    // missing column or a column of another type is an error.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> text(std::string_view column) const;
    [[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> int64(std::string_view column) const;
    [[nodiscard]] std::expected<std::optional<double>, std::string> float64(std::string_view column) const;
    [[nodiscard]] std::expected<std::optional<bool>, std::string> boolean(std::string_view column) const;
    // A one-dimensional text array; a NULL element is an error.
    [[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> text_array(
        std::string_view column) const;

private:
    const PgResult* result_;
    int row_;
};

class PgResult {
public:
    [[nodiscard]] int rows() const;
    [[nodiscard]] int columns() const;
    [[nodiscard]] PgRow row(int index) const { return {*this, index}; }

    // The column's index, or the error "no column named {}".
    [[nodiscard]] std::expected<int, std::string> column(std::string_view name) const;
    // Type OID and raw text of one cell (null for NULL).
    [[nodiscard]] unsigned column_type(int column) const;
    [[nodiscard]] const char* cell(int row, int column) const;
    [[nodiscard]] std::size_t cell_length(int row, int column) const;
    [[nodiscard]] std::string column_name(int column) const;

private:
    friend class PgConnection;
    struct Free {
        void operator()(pg_result* result) const;
    };
    explicit PgResult(pg_result* result) : result_(result) {}
    std::unique_ptr<pg_result, Free> result_;
    // The column names, read once on the first look-up (they live in the result).
    mutable std::vector<std::string_view> names_;
};

class PgConnection {
public:
    // Connects with exactly the given parameters, after parsing `conninfo`
    // and overriding `overrides` (keyword, value). Blocks until connected.
    [[nodiscard]] static std::expected<PgConnection, PgError> connect(
        std::string_view conninfo, std::span<const std::pair<std::string, std::string>> overrides = {});

    // One statement, all rows at once. A parameter holding NUL (which
    // PostgreSQL text cannot hold) fails before anything is sent.
    [[nodiscard]] std::expected<PgResult, PgError> query(std::string_view sql, std::span<const PgParam> params = {});
    // The same with every parameter a text.
    [[nodiscard]] std::expected<PgResult, PgError> query_texts(std::string_view sql,
                                                               std::span<const std::string> params);

    // Opens a read-only transaction and a cursor over the statement's rows,
    // read with `PgCursor::fetch`; other statements run inside its
    // transaction until the cursor is dropped. The transaction runs without
    // JIT and plans the cursor for `kCursorTupleFraction` of its rows.
    static constexpr std::string_view kCursorTupleFraction = "0.01";
    [[nodiscard]] std::expected<PgCursor, PgError> open_cursor(std::string_view sql,
                                                               std::span<const std::string> params);

    // Whether the session runs over TLS.
    [[nodiscard]] bool uses_tls() const;
    // Whether the connection is lost (the server ended it, or the network).
    [[nodiscard]] bool broken() const;

    // Asked every `kInterruptPoll` while a statement runs; once it answers
    // true the server is asked to cancel the statement, which then fails
    // with the server's report "canceling statement due to user request"
    // (SQLSTATE 57014). Without one, statements are waited for to their end.
    static constexpr int kInterruptPollMs = 50;
    void set_interrupt(std::function<bool()> interrupt);

    // The server's latest notices and warnings (at most `kKeptNotices`),
    // oldest first, each without its trailing newline.
    static constexpr std::size_t kKeptNotices = 32;
    [[nodiscard]] const std::vector<std::string>& notices() const;

private:
    friend class PgCursor;
    struct Finish {
        void operator()(pg_conn* conn) const;
    };
    struct FreeCancel {
        void operator()(pg_cancel* cancel) const;
    };
    struct NoticeLog {
        std::vector<std::string> texts;
        // The server's report that ended the session while no statement ran.
        std::optional<PgServerReport> ended;
    };
    PgConnection(pg_conn* conn, std::unique_ptr<NoticeLog> notices);
    static void keep_notice(void* log, const pg_result* notice);
    // The error of a lost connection carries the server's reason when it
    // gave one (say, an idle session ended by a time-out).
    [[nodiscard]] PgError with_end_reason(PgError error) const;
    // Sends one statement without waiting for it.
    [[nodiscard]] std::expected<void, PgError> send(std::string_view sql, std::span<const PgParam> params);
    // Waits for the statement sent last (see `set_interrupt`).
    [[nodiscard]] std::expected<PgResult, PgError> receive();
    // Waits until libpq holds a whole result, or the connection is lost.
    void wait_readable();
    // Declared first: the log outlives the connection that writes to it.
    std::unique_ptr<NoticeLog> notices_;
    std::unique_ptr<pg_conn, Finish> conn_;
    std::unique_ptr<pg_cancel, FreeCancel> cancel_;
    std::function<bool()> interrupt_;
    bool cancel_sent_ = false;
    // A cursor's next batch, asked for ahead: on its way, or received when
    // another statement needed the connection first.
    bool ahead_in_flight_ = false;
    std::optional<std::expected<PgResult, PgError>> ahead_received_;
    // Takes the batch on its way off the connection, so another statement can go.
    void settle_ahead();
};

// The rows of one statement, batch by batch, from a cursor in a read-only
// transaction of its own: the statement is planned, sorted and ranked once,
// on the first fetch. Dropping it ends the transaction.
class PgCursor {
public:
    PgCursor(PgCursor&& other) noexcept;
    PgCursor& operator=(PgCursor&&) = delete;
    PgCursor(const PgCursor&) = delete;
    PgCursor& operator=(const PgCursor&) = delete;
    ~PgCursor();

    // The next `rows` rows (fewer at the end, none after it). After a full
    // batch the next one is asked for at once, so that the server reads it
    // while the caller works on this one; every batch of a cursor has the
    // same size.
    [[nodiscard]] std::expected<PgResult, PgError> fetch(std::int64_t rows);

private:
    friend class PgConnection;
    explicit PgCursor(PgConnection& connection) : connection_(&connection) {}
    PgConnection* connection_;
    std::int64_t ahead_ = 0;  // rows of the FETCH sent ahead, 0 for none
};

// The options a connection string sets, parsed by libpq; for a string it
// cannot read, a text naming the fault without quoting the string.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_conninfo(
    std::string_view conninfo);

// Reads PostgreSQL's text form of a one-dimensional array ("{a,\"b c\"}").
// An element NULL is an error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_text_array(std::string_view text);
// Writes a text array literal that `parse_text_array` reads back.
[[nodiscard]] std::string format_text_array(std::span<const std::string> values);

}  // namespace gs::catalog
