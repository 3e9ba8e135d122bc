#pragma once
// Typed JSON reading and writing shared by every record of the application.
//
// `Json` is the in-memory value: objects keep their keys in ascending byte
// order, each key once, and numbers keep their kind (unsigned integer,
// negative integer, float). Text written from a `Json` object therefore has
// sorted keys; records that keep declaration order write through
// `OrderedJson`.
//
// Readers answer the finished message texts the pages see, e.g.
//   "invalid type: floating point `2.5`, expected i64"
//   "invalid value: integer `9223372036854775808`, expected i64"
//   "missing field `year_start`", "duplicate field `tags`"
//
// Records read field by field through json_record.hpp.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_fwd.hpp"

namespace gs::base {

// Description of a found value inside "invalid type: {}, expected {}":
// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe(const Json& value);
[[nodiscard]] std::string describe(const OrderedJson& value);

// "invalid type: {describe(value)}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected);
[[nodiscard]] std::string invalid_type(const OrderedJson& value, std::string_view expected);

// Field readers. `expected` names in the texts: "i64", "u64", "u32", "f64",
// "a boolean", "a string", "a sequence".
//
// Integers accept only the integer kinds: 2.0 is a float and is refused with
// "invalid type: floating point `2.0`, expected i64"; an integer outside the
// target range is "invalid value: integer `N`, expected i64". Floats accept
// every number, integers converted to the nearest double.
[[nodiscard]] std::expected<std::int64_t, std::string> read_i64(const Json& value);
[[nodiscard]] std::expected<std::int64_t, std::string> read_i64(const OrderedJson& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const Json& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const OrderedJson& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Json& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const OrderedJson& value);
[[nodiscard]] std::expected<double, std::string> read_f64(const Json& value);
[[nodiscard]] std::expected<double, std::string> read_f64(const OrderedJson& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const Json& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const OrderedJson& value);
[[nodiscard]] std::expected<std::string, std::string> read_string(const Json& value);
[[nodiscard]] std::expected<std::string, std::string> read_string(const OrderedJson& value);
// An array whose elements are all strings ("expected a sequence", then the
// first element that is not a string: "expected a string").
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_string_list(const OrderedJson& value);
[[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const Json& value);
[[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const OrderedJson& value);

// Parses JSON text. Objects hold each key once, the later value winning.
// Failure texts follow the reader's wording, with the place of the fault:
// "EOF while parsing a value at line 1 column 0", "expected value at line 1
// column 1", "trailing characters at line 1 column 3". Nesting deeper than
// 127 arrays or objects is refused ("recursion limit exceeded").
[[nodiscard]] std::expected<Json, std::string> parse(std::string_view text);

// Whether `parse` accepts the text (its failure text when not), without
// building the value: for JSON text passed on as it is.
[[nodiscard]] std::expected<void, std::string> check_parses(std::string_view text);

// Parses JSON text keeping every object member in text order, a key given
// twice included, so that record readers can refuse repeated keys with
// "duplicate field `x`". Treat the result as read-only input for
// `read_record` (json_record.hpp): a lookup by key sees only the first of
// two equal keys. Same failure texts as `parse`.
[[nodiscard]] std::expected<OrderedJson, std::string> parse_keeping_duplicates(std::string_view text);

// The member under `key` when `value` is an object holding it; null otherwise.
[[nodiscard]] const Json* member(const Json& value, std::string_view key);
// The same along a path of keys: null as soon as one step yields nothing.
[[nodiscard]] const Json* member(const Json& value, std::initializer_list<std::string_view> path);

// The member under `key` when it is a string; null otherwise.
[[nodiscard]] const std::string* string_member(const Json& value, std::string_view key);

// Shortest decimal text of a double that reads back to the same value, as
// the reader describes floats: "2.5", "2.0", "1000.0", "1e300", "1e-7";
// non-finite values as "NaN", "inf", "-inf".
[[nodiscard]] std::string format_double(double value);

// Compact text of a value: no white space between tokens, sorted keys for
// `Json` objects and member order for `OrderedJson`, non-finite floats as
// null, invalid UTF-8 in strings replaced by U+FFFD. Never fails.
[[nodiscard]] std::string dump(const Json& value);
[[nodiscard]] std::string dump(const OrderedJson& value);
// `dump`'s text appended to `out`.
void append_dump(std::string& out, const Json& value);
// The text `dump` gives a JSON string holding `text`, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace gs::base
