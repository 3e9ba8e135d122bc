#pragma once
// One prepared SQLite statement with numbered parameters.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace gs::search_cache {

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters bind from ?1 on, in argument order: texts as text, integers
    // and flags (1 or 0) as 64-bit integers.
    template <class... Args>
    std::expected<void, std::string> bind(const Args&... args) {
        int index = 0;
        std::expected<void, std::string> result;
        ((result = result ? bind_one(++index, args) : result), ...);
        return result;
    }

    // True when a row is ready, false when the statement is done.
    [[nodiscard]] std::expected<bool, std::string> step();
    // Steps to the end, ignoring rows.
    std::expected<void, std::string> run();
    // Ready for another round of bind and step; bindings are cleared.
    void reset();

    // Columns of the current row, from 0. A value of another storage class
    // is an error, as is NULL.
    [[nodiscard]] std::expected<std::string, std::string> column_text(int index) const;
    [[nodiscard]] std::expected<std::int64_t, std::string> column_int64(int index) const;

private:
    std::expected<void, std::string> bind_one(int index, std::string_view text);
    std::expected<void, std::string> bind_one(int index, const std::string& text) {
        return bind_one(index, std::string_view(text));
    }
    std::expected<void, std::string> bind_one(int index, const char* text) {
        return bind_one(index, std::string_view(text));
    }
    std::expected<void, std::string> bind_one(int index, std::int64_t value);
    std::expected<void, std::string> bind_one(int index, bool flag) {
        return bind_one(index, static_cast<std::int64_t>(flag ? 1 : 0));
    }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
             !std::is_same_v<I, std::int64_t>) std::expected<void, std::string> bind_one(int index, I value) {
        return bind_one(index, static_cast<std::int64_t>(value));
    }
    [[nodiscard]] std::string column_type_error(int index, int found) const;
    [[nodiscard]] std::string error_text() const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace gs::search_cache
