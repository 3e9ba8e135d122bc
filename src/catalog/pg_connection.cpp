/*
 * Wraps libpq so that statements, results and failures become typed values, with SQL text in and
 * text cells out. A statement goes through send, then receive, which waits in wait_readable so
 * that an interrupt can cancel it on the server. PgRow looks cells up by column name and checks
 * the column's type before parsing. PgCursor reads a query inside a read-only transaction and asks
 * for the next batch while the caller works on the present one; the connection's ahead state lets
 * other statements run in between without losing that batch.
 */
#include "catalog/pg_connection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <poll.h>

#include <cerrno>

#include <libpq-fe.h>

namespace gs::catalog {

namespace {

// Type OIDs of the built-in types we read.
constexpr unsigned kBool = 16;
constexpr unsigned kName = 19;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;
constexpr unsigned kJson = 114;
constexpr unsigned kFloat4 = 700;
constexpr unsigned kFloat8 = 701;
constexpr unsigned kNameArray = 1003;
constexpr unsigned kTextArray = 1009;
constexpr unsigned kBpcharArray = 1014;
constexpr unsigned kVarcharArray = 1015;
constexpr unsigned kBpchar = 1042;
constexpr unsigned kVarchar = 1043;
constexpr unsigned kJsonb = 3802;

// libpq ends its messages with a newline, which would break the texts they are joined into. A null
// message counts as an empty one.
std::string trimmed_message(const char* text) {
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// The text is copied because libpq's pointer is valid only as long as the result it came from.
std::optional<std::string> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Tells a server's refusal from a local failure: `server` is filled in only when the result
// carries a primary message. Without a result, the connection's own message is all there is. The
// severity and code fall back to empty strings, while an absent detail stays absent.
PgError error_of(const PGresult* result, PGconn* conn) {
    if (result == nullptr) {
        return PgError::client(trimmed_message(PQerrorMessage(conn)));
    }
    PgError error{trimmed_message(PQresultErrorMessage(result)), std::nullopt};
    if (auto primary = field(result, PG_DIAG_MESSAGE_PRIMARY)) {
        error.server =
            PgServerReport{field(result, PG_DIAG_SEVERITY).value_or(""), field(result, PG_DIAG_SQLSTATE).value_or(""),
                           std::move(*primary), field(result, PG_DIAG_MESSAGE_DETAIL)};
    }
    if (error.text.empty()) {
        error.text = trimmed_message(PQerrorMessage(conn));
    }
    return error;
}

std::string type_error(const PgResult& result, int column, std::string_view wanted) {
    return "column `" + result.column_name(column) + "` of type " + std::to_string(result.column_type(column)) +
           " cannot be read as " + std::string(wanted);
}

// Two levels of absence: the outer error means the cell could not be read as this type, the inner
// empty optional means the cell is NULL.
template <class T>
using Cell = std::expected<std::optional<T>, std::string>;

}  // namespace

// ---- parameters ----

PgParam PgParam::text(std::string value) { return PgParam(std::move(value), 0); }

// Type 0 leaves the type for the server to infer from where the parameter stands in the statement.
PgParam PgParam::null() { return PgParam(std::nullopt, 0); }

PgParam PgParam::text_array(std::span<const std::string> values) {
    return PgParam(format_text_array(values), kTextArray);
}

// Writes a PostgreSQL array literal. Every element is quoted, so that commas, braces, an empty
// text or the word NULL stay plain content; only quotes and backslashes then need escaping. The
// two elements a"b and an empty text give {"a\"b",""}, and no elements give {}.
std::string format_text_array(std::span<const std::string> values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Reads a one-dimensional array literal, quoted or bare elements alike: {a,"b,c"} gives "a" and
// "b,c". NULL elements and nested arrays are refused, as a list of plain texts has no way to show
// them.
std::expected<std::vector<std::string>, std::string> parse_text_array(std::string_view text) {
    const auto malformed = [&] { return std::unexpected("malformed array literal: " + std::string(text)); };
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
        return malformed();
    }
    std::vector<std::string> values;
    std::size_t i = 1;
    // `end` is the index of the closing brace. Each scan stops there, so the brace never becomes
    // part of a value.
    const std::size_t end = text.size() - 1;
    if (i == end) {
        return values;
    }
    for (;;) {
        std::string value;
        if (text[i] == '{') {
            return std::unexpected(std::string("a multi-dimensional array cannot be read as a list of texts"));
        }
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= end) {
                    return malformed();
                }
                char c = text[i++];
                if (c == '"') {
                    break;
                }
                // The character after a backslash is taken as it is, so an escaped quote does not
                // close the value. A backslash right before the closing brace has nothing to
                // escape and is malformed.
                if (c == '\\') {
                    if (i >= end) {
                        return malformed();
                    }
                    c = text[i++];
                }
                value += c;
            }
        } else {
            const std::size_t start = i;
            while (i < end && text[i] != ',') {
                ++i;
            }
            value.assign(text.substr(start, i - start));
            // PostgreSQL writes an empty element as "", so a bare empty one is a syntax fault.
            // This also catches a trailing comma: in {a,} the second element starts at the brace
            // and comes out empty.
            if (value.empty()) {
                return malformed();
            }
            // Only the bare word means NULL; the quoted text "NULL" took the branch above and
            // stays a value.
            if (value == "NULL") {
                return std::unexpected(std::string("a NULL element cannot be read as a text"));
            }
        }
        values.push_back(std::move(value));
        if (i == end) {
            return values;
        }
        // Reached after a quoted value followed by something else, as in {"a"b}; a bare value can
        // only stop at a comma or at the end.
        if (text[i] != ',') {
            return malformed();
        }
        ++i;
    }
}

// ---- results ----

void PgResult::Free::operator()(pg_result* result) const { PQclear(result); }

int PgResult::rows() const { return PQntuples(result_.get()); }

int PgResult::columns() const { return PQnfields(result_.get()); }

// The names are gathered on the first lookup and kept, since every cell read asks for its column
// by name again. If two columns share a name, the first one is answered.
std::expected<int, std::string> PgResult::column(std::string_view name) const {
    // PQfnumber folds unquoted names; compare exactly instead.
    if (names_.empty()) {
        for (int i = 0; i < columns(); ++i) {
            names_.emplace_back(PQfname(result_.get(), i));
        }
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            return static_cast<int>(i);
        }
    }
    return std::unexpected("no column named `" + std::string(name) + "`");
}

unsigned PgResult::column_type(int column) const { return PQftype(result_.get(), column); }

// A null pointer stands for SQL NULL. The check comes first because PQgetvalue gives an empty
// string for a NULL, which could not be told from an empty text. The pointer belongs to the result
// and must not outlive it.
const char* PgResult::cell(int row, int column) const {
    if (PQgetisnull(result_.get(), row, column) != 0) {
        return nullptr;
    }
    return PQgetvalue(result_.get(), row, column);
}

std::size_t PgResult::cell_length(int row, int column) const {
    return static_cast<std::size_t>(PQgetlength(result_.get(), row, column));
}

std::string PgResult::column_name(int column) const { return PQfname(result_.get(), column); }

// ---- rows ----

Cell<std::string> PgRow::text(std::string_view column) const {
    auto index = result_->column(column);
    if (!index) {
        return std::unexpected(index.error());
    }
    // These types already arrive as the text wanted, JSON included. Any other type is an error
    // instead of a silent conversion, so a changed column type shows up at once.
    switch (result_->column_type(*index)) {
        case kText:
        case kVarchar:
        case kBpchar:
        case kName:
        case kJson:
        case kJsonb: break;
        default: return std::unexpected(type_error(*result_, *index, "text"));
    }
    const char* cell = result_->cell(row_, *index);
    if (cell == nullptr) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::string(cell, result_->cell_length(row_, *index)));
}

// Accepts the three integer widths and widens them to 64 bits. A NULL is an empty optional, never
// 0, so callers that need a value must check for it.
Cell<std::int64_t> PgRow::int64(std::string_view column) const {
    auto index = result_->column(column);
    if (!index) {
        return std::unexpected(index.error());
    }
    const unsigned type = result_->column_type(*index);
    if (type != kInt8 && type != kInt4 && type != kInt2) {
        return std::unexpected(type_error(*result_, *index, "a 64-bit integer"));
    }
    const char* cell = result_->cell(row_, *index);
    if (cell == nullptr) {
        return std::optional<std::int64_t>();
    }
    const std::string_view digits(cell, result_->cell_length(row_, *index));
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both halves are needed: from_chars reports an overflow or a missing number through `ec`, but
    // stops quietly at trailing characters, which only the end pointer shows.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::unexpected("column `" + std::string(column) + "` holds no integer: " + std::string(digits));
    }
    return std::optional<std::int64_t>(value);
}

Cell<double> PgRow::float64(std::string_view column) const {
    auto index = result_->column(column);
    if (!index) {
        return std::unexpected(index.error());
    }
    const unsigned type = result_->column_type(*index);
    if (type != kFloat8 && type != kFloat4) {
        return std::unexpected(type_error(*result_, *index, "a double"));
    }
    const char* cell = result_->cell(row_, *index);
    if (cell == nullptr) {
        return std::optional<double>();
    }
    const std::string_view digits(cell, result_->cell_length(row_, *index));
    // PostgreSQL writes the values that are not finite as these words, so they are matched before
    // the number is parsed.
    if (digits == "NaN") {
        return std::optional<double>(std::numeric_limits<double>::quiet_NaN());
    }
    if (digits == "Infinity") {
        return std::optional<double>(std::numeric_limits<double>::infinity());
    }
    if (digits == "-Infinity") {
        return std::optional<double>(-std::numeric_limits<double>::infinity());
    }
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::unexpected("column `" + std::string(column) + "` holds no number: " + std::string(digits));
    }
    return std::optional<double>(value);
}

Cell<bool> PgRow::boolean(std::string_view column) const {
    auto index = result_->column(column);
    if (!index) {
        return std::unexpected(index.error());
    }
    if (result_->column_type(*index) != kBool) {
        return std::unexpected(type_error(*result_, *index, "a boolean"));
    }
    const char* cell = result_->cell(row_, *index);
    if (cell == nullptr) {
        return std::optional<bool>();
    }
    // In text format a boolean arrives as "t" or "f".
    return std::optional<bool>(cell[0] == 't');
}

Cell<std::vector<std::string>> PgRow::text_array(std::string_view column) const {
    auto index = result_->column(column);
    if (!index) {
        return std::unexpected(index.error());
    }
    const unsigned type = result_->column_type(*index);
    // Array types have OIDs of their own, apart from those of their elements, so they are listed
    // separately from the types that `text` accepts.
    if (type != kTextArray && type != kVarcharArray && type != kBpcharArray && type != kNameArray) {
        return std::unexpected(type_error(*result_, *index, "a list of texts"));
    }
    const char* cell = result_->cell(row_, *index);
    if (cell == nullptr) {
        return std::optional<std::vector<std::string>>();
    }
    auto values = parse_text_array(std::string_view(cell, result_->cell_length(row_, *index)));
    if (!values) {
        // The parser knows only the literal, so the column's name is added here.
        return std::unexpected("column `" + std::string(column) + "`: " + values.error());
    }
    return std::optional<std::vector<std::string>>(std::move(*values));
}

// ---- connections ----

void PgConnection::Finish::operator()(pg_conn* conn) const { PQfinish(conn); }

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// libpq's texts for a connection string it cannot read quote the string or
// a piece of it, which may be the password: ours name the fault alone.
std::string conninfo_fault(std::string_view libpq_text) {
    // Each fragment is searched for anywhere in libpq's text and the first match decides. Only the
    // fixed sentence on the right is returned, so no part of the connection string is carried
    // along. A text that matches nothing, such as a translated one, gets the general sentence at
    // the end.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kFaults{{
        {"invalid percent-encoded token", "a \"%\" is not followed by two hexadecimal digits"},
        {"forbidden value %00", "a percent-encoded value holds %00"},
        {"missing \"=\" after", "a keyword is not followed by \"=\""},
        {"invalid connection option", "it names an option PostgreSQL does not know"},
        {"unterminated quoted string", "a quoted value is not closed"},
        {"missing key/value separator", "a URI query parameter has no \"=\""},
        {"extra key/value separator", "a URI query parameter has more than one \"=\""},
        {"invalid URI query parameter", "a URI query parameter names an option PostgreSQL does not know"},
        {"IPv6 host address may not be empty", "the URI's IPv6 host address is empty"},
        {"looking for matching \"]\"", "the URI's IPv6 host address is not closed with \"]\""},
        {"unexpected character", "the URI's host part holds an unexpected character"},
        {"out of memory", "out of memory"},
    }};
    for (const auto& [libpq, ours] : kFaults) {
        if (libpq_text.find(libpq) != std::string_view::npos) {
            // Running out of memory is no fault of the string, so it alone goes without the
            // prefix.
            return libpq == "out of memory" ? std::string(ours) : "invalid connection string: " + std::string(ours);
        }
    }
    return "invalid connection string: it cannot be read";
}

// Bytes from 0x80 up count as word characters, so that a value is not taken for a whole word when
// it touches a non-ASCII UTF-8 letter. The cast matters because isalnum is undefined for negative
// char values.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Replaces `value` in `text` where it stands quoted or as a word of its own.
void replace_value(std::string& text, std::string_view value, const std::string& label) {
    // The search goes on behind each replacement. A label may contain the very value it replaces,
    // as "<host>" does for a value "host", and searching it again would never end.
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
        const std::size_t end = at + value.size();
        const bool quoted = at > 0 && end < text.size() && text[at - 1] == '"' && text[end] == '"';
        // The neighbours decide: 5432 is replaced in "port 5432" but left alone inside "15432",
        // where it is part of another number.
        const bool word = (at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]));
        if (quoted) {
            // The surrounding quotes are replaced as well: "db1" with its quotes becomes <dbname>.
            // The replacement starts one character before `at`, hence the 1 taken off when moving
            // on.
            text.replace(at - 1, value.size() + 2, label);
            at += label.size() - 1;
        } else if (word) {
            text.replace(at, value.size(), label);
            at += label.size();
        } else {
            at = end;
        }
    }
}

// libpq's connection texts quote the host, port, user, database and other
// values of the connection string; each becomes the name of its option.
std::string without_conninfo_values(std::string text, const Options& options) {
    std::vector<std::pair<std::string, std::string>> values;  // value, label
    for (const auto& [keyword, value] : options) {
        const std::string label = "<" + keyword + ">";
        values.emplace_back(value, label);
        if (keyword == "host" || keyword == "hostaddr" || keyword == "port") {
            // Lists of hosts are reported one host at a time.
            for (std::size_t start = 0; start <= value.size();) {
                // "a1,b2" adds "a1" and "b2" beside the whole list. After the last piece `comma`
                // is the size, so `start` passes it and the loop ends.
                const std::size_t comma = std::min(value.find(',', start), value.size());
                values.emplace_back(value.substr(start, comma - start), label);
                start = comma + 1;
            }
        }
    }
    // An empty value would be found at every position, and a single character would match ordinary
    // words of the message.
    std::erase_if(values, [](const auto& entry) { return entry.first.size() < 2; });
    // Longest first, so that no value is cut by one it holds.
    std::ranges::stable_sort(values, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [value, label] : values) {
        replace_value(text, value, label);
    }
    return text;
}

}  // namespace

// Splits a connection string, in keyword or URI form, into the options it actually sets. libpq
// lists every option it knows and leaves the value null for those not given, so these are skipped.
std::expected<Options, std::string> parse_conninfo(std::string_view conninfo) {
    // libpq takes a C string and would stop reading at the NUL, dropping the rest unnoticed.
    if (conninfo.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("invalid connection string: it holds a NUL character"));
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
    if (options == nullptr) {
        std::string text = conninfo_fault(error != nullptr ? error : "out of memory");
        // libpq allocates the error text and leaves it to the caller to free; `text` is already a
        // separate string by now.
        PQfreemem(error);
        return std::unexpected(std::move(text));
    }
    Options out;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr) {
            out.emplace_back(option->keyword, option->val);
        }
    }
    PQconninfoFree(options);
    return out;
}

// Opens a session from the string's options with the overrides laid over them. The result is
// handed out only after the session's string setting has been made, so every statement sent later
// can count on it.
std::expected<PgConnection, PgError> PgConnection::connect(
    std::string_view conninfo, std::span<const std::pair<std::string, std::string>> overrides) {
    auto options = parse_conninfo(conninfo);
    if (!options) {
        return std::unexpected(PgError::client(std::move(options.error())));
    }
    // Kept before the overrides are applied: a failure's text is masked with the values written in
    // the connection string.
    const Options own = *options;
    // Our texts are UTF-8 whatever the environment or the database says.
    Options pinned(overrides.begin(), overrides.end());
    pinned.emplace_back("client_encoding", "UTF8");
    // Each pinned option replaces the string's value or is added when the string has none. The
    // encoding was appended last, so it also wins over an override of the same name.
    for (const auto& [keyword, value] : pinned) {
        bool replaced = false;
        for (auto& option : *options) {
            if (option.first == keyword) {
                option.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            options->emplace_back(keyword, value);
        }
    }
    // These arrays point into `options`, which must stay unchanged until PQconnectdbParams has
    // returned.
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : *options) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    // A null keyword marks the end of the arrays. The 0 passed below keeps libpq from expanding a
    // database name as a connection string of its own.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (conn == nullptr) {
        return std::unexpected(PgError::client("out of memory"));
    }
    // The handle gets its owner before the status is checked: libpq returns an object for a failed
    // connection too, and it must be finished on that path as well.
    PgConnection connection(conn, std::make_unique<NoticeLog>());
    if (PQstatus(conn) != CONNECTION_OK) {
        return std::unexpected(PgError::client(without_conninfo_values(trimmed_message(PQerrorMessage(conn)), own)));
    }
    // The cancel handle is taken while the connection is idle, ready for use when a statement is
    // running.
    connection.cancel_.reset(PQgetCancel(conn));
    // The statements' patterns hold backslashes meant as they are written.
    if (auto standard = connection.query("SET standard_conforming_strings = on"); !standard) {
        return std::unexpected(std::move(standard.error()));
    }
    return connection;
}

PgConnection::PgConnection(pg_conn* conn, std::unique_ptr<NoticeLog> notices)
    : notices_(std::move(notices)), conn_(conn) {
    // libpq keeps the log's address for the life of the connection. The log lives on the heap, so
    // moving the PgConnection leaves that address valid.
    PQsetNoticeReceiver(conn, &PgConnection::keep_notice, notices_.get());
}

bool PgConnection::broken() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

PgError PgConnection::with_end_reason(PgError error) const {
    // The kept reason is added only when the connection is really lost and the error has no server
    // report of its own. The text then reads "FATAL:  reason", a newline and the local error, so
    // the cause comes before its symptom.
    if (!broken() || error.server || !notices_->ended) {
        return error;
    }
    error.server = notices_->ended;
    error.text = notices_->ended->severity + ":  " + notices_->ended->message + "\n" + error.text;
    return error;
}

void PgConnection::FreeCancel::operator()(pg_cancel* cancel) const { PQfreeCancel(cancel); }

void PgConnection::set_interrupt(std::function<bool()> interrupt) { interrupt_ = std::move(interrupt); }

void PgConnection::keep_notice(void* log, const PGresult* notice) {
    auto& kept = *static_cast<NoticeLog*>(log);
    // libpq hands on as a notice what the server says while no statement
    // runs: that is where the reason a server ends a session arrives.
    const std::string severity = field(notice, PG_DIAG_SEVERITY_NONLOCALIZED).value_or("");
    // The comparison uses the untranslated severity, since the ordinary one may come in the
    // server's language; the report prefers the ordinary one for display.
    if (severity == "FATAL" || severity == "PANIC") {
        kept.ended = PgServerReport{
            field(notice, PG_DIAG_SEVERITY).value_or(severity), field(notice, PG_DIAG_SQLSTATE).value_or(""),
            field(notice, PG_DIAG_MESSAGE_PRIMARY).value_or(""), field(notice, PG_DIAG_MESSAGE_DETAIL)};
    }
    // The oldest notice makes room for the new one, so a long session holds at most kKeptNotices
    // texts. The end reason is stored apart and is not pushed out.
    if (kept.texts.size() == kKeptNotices) {
        kept.texts.erase(kept.texts.begin());
    }
    kept.texts.push_back(trimmed_message(PQresultErrorMessage(notice)));
}

const std::vector<std::string>& PgConnection::notices() const { return notices_->texts; }

bool PgConnection::uses_tls() const { return PQsslInUse(conn_.get()) != 0; }

// Sends a statement without waiting for its answer. Once it succeeds, receive must read the answer
// before another statement can be sent; query does both, while the cursor puts time between them.
std::expected<void, PgError> PgConnection::send(std::string_view sql, std::span<const PgParam> params) {
    if (sql.find('\0') != std::string_view::npos) {
        return std::unexpected(PgError::client("the statement holds a NUL character"));
    }
    std::vector<unsigned> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    // The pointers collected here refer to the strings in `params`, which must live until the send
    // call below returns. A NUL is refused because libpq reads text parameters as C strings and
    // would cut the value there.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& value = params[i].value();
        if (value && value->find('\0') != std::string::npos) {
            return std::unexpected(PgError::client("parameter $" + std::to_string(i + 1) +
                                                   " holds a NUL character, which a PostgreSQL text cannot hold"));
        }
        types.push_back(params[i].type());
        // A null pointer is how libpq is told of an SQL NULL; an empty text still has a pointer.
        values.push_back(value ? value->c_str() : nullptr);
        lengths.push_back(value ? static_cast<int>(value->size()) : 0);
        formats.push_back(0);
    }
    if (params.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(PgError::client("too many parameters"));
    }
    // What the server said while the session was idle (the reason it ended
    // it, say) is read now: once the statement is sent, a reset connection
    // would lose it.
    if (pollfd socket{PQsocket(conn_.get()), POLLIN, 0}; socket.fd >= 0 && ::poll(&socket, 1, 0) > 0) {
        (void)PQconsumeInput(conn_.get());
    }
    // The last 0 asks for results in text format, which the cell readers above depend on.
    if (PQsendQueryParams(conn_.get(), std::string(sql).c_str(), static_cast<int>(params.size()), types.data(),
                          values.data(), lengths.data(), formats.data(), 0) == 0) {
        return std::unexpected(with_end_reason(PgError::client(trimmed_message(PQerrorMessage(conn_.get())))));
    }
    // A new statement may be cancelled in its turn, even if the one before it already was.
    cancel_sent_ = false;
    return {};
}

// Returns when PQgetResult can answer without blocking, or when the socket fails and PQgetResult
// has to report it. Waiting here instead of inside PQgetResult is what gives the interrupt a
// chance to be asked.
void PgConnection::wait_readable() {
    PGconn* conn = conn_.get();
    while (PQisBusy(conn) != 0) {
        pollfd socket{PQsocket(conn), POLLIN, 0};
        if (socket.fd < 0) {
            return;
        }
        // Without an interrupt there is nothing to ask, so the wait has no limit. With one, it
        // wakes every kInterruptPollMs even if the server stays silent. A wait broken by a signal
        // just goes round again.
        const int ready = ::poll(&socket, 1, interrupt_ ? kInterruptPollMs : -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0 && PQconsumeInput(conn) == 0) {
            return;  // the connection is lost; PQgetResult says so
        }
        // The cancel is sent once per statement and the loop goes on: the server still answers,
        // usually with an error, and that answer has to be read before the connection can take
        // another statement.
        if (!cancel_sent_ && interrupt_ && interrupt_()) {
            cancel_sent_ = true;
            std::array<char, 256> ignored{};
            if (cancel_) {
                (void)PQcancel(cancel_.get(), ignored.data(), static_cast<int>(ignored.size()));
            }
        }
    }
}

// Reads until libpq reports that nothing is left, as results left unread would block the next
// statement.
std::expected<PgResult, PgError> PgConnection::receive() {
    // One statement gives one result, or an error result; the first error wins.
    PGresult* kept = nullptr;
    for (;;) {
        wait_readable();
        PGresult* next = PQgetResult(conn_.get());
        if (next == nullptr) {
            break;
        }
        const auto failed = [](const PGresult* r) {
            const ExecStatusType status = PQresultStatus(r);
            return status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
        };
        // The first result is kept and gives way only to a first failure; each result that loses
        // is cleared at once. With a success followed by two failures, the first failure is what
        // the caller sees.
        if (kept == nullptr || (failed(next) && !failed(kept))) {
            PQclear(kept);
            kept = next;
        } else {
            PQclear(next);
        }
        if (PQstatus(conn_.get()) == CONNECTION_BAD) {
            break;
        }
    }
    // From here the wrapper owns the result, on the error path too; `kept` is only borrowed until
    // the return. No result at all counts as a fatal error, described by the connection's message.
    PgResult result(kept);
    const ExecStatusType status = kept != nullptr ? PQresultStatus(kept) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        return std::unexpected(with_end_reason(error_of(kept, conn_.get())));
    }
    return result;
}

// Reads a cursor batch still on its way and stores it, success or failure, for PgCursor::fetch to
// collect. A connection carries one statement at a time, so this must come before another one is
// sent.
void PgConnection::settle_ahead() {
    if (ahead_in_flight_) {
        ahead_in_flight_ = false;
        ahead_received_ = receive();
    }
}

// Sends and waits for the answer. It may be called while a cursor is open, since a batch asked for
// ahead is set aside first.
std::expected<PgResult, PgError> PgConnection::query(std::string_view sql, std::span<const PgParam> params) {
    settle_ahead();
    if (auto sent = send(sql, params); !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    return receive();
}

// Binds each value as text with the type left open, so `$1` takes the type its place in the
// statement calls for.
std::expected<PgResult, PgError> PgConnection::query_texts(std::string_view sql, std::span<const std::string> params) {
    std::vector<PgParam> bound;
    bound.reserve(params.size());
    for (const auto& value : params) {
        bound.push_back(PgParam::text(value));
    }
    return query(sql, bound);
}

// ---- cursors ----

namespace {
// The name is fixed, so a connection serves one open cursor at a time.
constexpr std::string_view kCursorName = "gs_rows";
}

// A cursor lives inside a transaction, hence the BEGIN; the settings below are made local to it
// and vanish with the ROLLBACK. The connection must stay where it is while the cursor exists,
// because the cursor points to it.
std::expected<PgCursor, PgError> PgConnection::open_cursor(std::string_view sql, std::span<const std::string> params) {
    if (auto begun = query("BEGIN TRANSACTION READ ONLY"); !begun) {
        return std::unexpected(std::move(begun.error()));
    }
    // Made as soon as the transaction is open: if a later step fails, its destructor rolls back
    // and leaves the connection usable.
    PgCursor cursor(*this);
    // The planner costs every row of a cursor, so JIT would compile the plan
    // before the first batch; read batch by batch, that only delays it. It
    // also plans a cursor for a tenth of its rows, where a plan that sorts
    // everything first can cost about as much as one that streams in index
    // order: planned for a hundredth, the first batch does not wait for the
    // sort (a statement's own LIMIT plans it for the rows it asks).
    if (auto settings = query("SELECT set_config('jit', 'off', true), set_config('cursor_tuple_fraction', '" +
                              std::string(kCursorTupleFraction) + "', true)");
        !settings) {
        return std::unexpected(std::move(settings.error()));
    }
    // NO SCROLL suits the forward-only fetches and spares the server from keeping rows for reading
    // backwards.
    if (auto declared =
            query_texts("DECLARE " + std::string(kCursorName) + " NO SCROLL CURSOR FOR " + std::string(sql), params);
        !declared) {
        return std::unexpected(std::move(declared.error()));
    }
    return cursor;
}

// The source is left without a connection, so its destructor does nothing and the transaction is
// ended once, by the new owner.
PgCursor::PgCursor(PgCursor&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), ahead_(std::exchange(other.ahead_, 0)) {}

// Leaves the connection ready for other statements: it stops or drains a batch on its way, drops
// one that was set aside, then ends the transaction.
PgCursor::~PgCursor() {
    if (connection_ == nullptr) {
        return;
    }
    if (ahead_ > 0 && connection_->ahead_in_flight_) {
        // Nobody wants the batch on its way: the server stops reading it.
        PGconn* conn = connection_->conn_.get();
        // Pending input is read first, so a batch that has fully arrived is not cancelled; such a
        // cancel could hit the ROLLBACK instead.
        if (PQconsumeInput(conn) != 0 && PQisBusy(conn) != 0 && connection_->cancel_) {
            std::array<char, 256> ignored{};
            (void)PQcancel(connection_->cancel_.get(), ignored.data(), static_cast<int>(ignored.size()));
        }
        // Cleared before the answer is read and thrown away, so that the query below does not wait
        // for the same batch again.
        connection_->ahead_in_flight_ = false;
        (void)connection_->receive();
    }
    connection_->ahead_received_.reset();
    // Closes the cursor too; nothing was written. A broken connection has
    // nothing left to end. A cancel that came late may meet the ROLLBACK.
    auto ended = connection_->query("ROLLBACK");
    // This code means the statement was cancelled. A cancelled ROLLBACK leaves the transaction
    // open, so it is sent a second time.
    if (!ended && ended.error().server && ended.error().server->code == "57014") {
        (void)connection_->query("ROLLBACK");
    }
}

// Returns one batch and, if it was full, has already asked for the next, so the server reads while
// the caller works. A failure of the batch ahead appears on the call that collects it.
std::expected<PgResult, PgError> PgCursor::fetch(std::int64_t rows) {
    // The batch ahead was requested with the earlier size; answering it for another size would
    // give the wrong number of rows.
    if (ahead_ > 0 && ahead_ != rows) {
        return std::unexpected(PgError::client("a cursor is read in batches of one size"));
    }
    const std::string statement = "FETCH FORWARD " + std::to_string(rows) + " FROM " + std::string(kCursorName);
    std::expected<PgResult, PgError> batch = std::unexpected(PgError::client(""));
    // Three sources: nothing was asked ahead, so the statement runs now; the batch is still on its
    // way and is received; or another statement has set it aside and it is taken from there.
    if (ahead_ == 0) {
        batch = connection_->query(statement);
    } else if (connection_->ahead_in_flight_) {
        connection_->ahead_in_flight_ = false;
        batch = connection_->receive();
    } else {
        batch = std::move(*connection_->ahead_received_);
        connection_->ahead_received_.reset();
    }
    ahead_ = 0;
    // With 250 rows asked, 250 received means there may be more, so the next FETCH goes out; 120
    // means the cursor is at its end and nothing is sent. If sending fails, `ahead_` stays 0, this
    // batch is still returned, and the next call sends its own statement and reports the trouble.
    if (batch && batch->rows() == rows && connection_->send(statement, {})) {
        ahead_ = rows;
        connection_->ahead_in_flight_ = true;
    }
    return batch;
}

}  // namespace gs::catalog
