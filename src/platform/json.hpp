#pragma once
// Typed JSON reading and writing shared by every record of the application.
//
// `Json` is the in-memory value: objects keep their keys in ascending byte
// order, and numbers keep their kind (unsigned integer, negative integer,
// float). Text written from a `Json` object therefore has sorted keys; records
// that keep declaration order write through `OrderedJson`.
//
// Readers answer the finished message texts the pages see, e.g.
//   "invalid type: floating point `2.5`, expected i64"
//   "invalid value: integer `9223372036854775808`, expected i64"
//   "missing field `year_start`", "duplicate field `tags`"
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gs::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Description of a found value inside "invalid type: {}, expected {}":
// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe(const Json& value);

// "invalid type: {describe(value)}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected);

// Field readers. `expected` names in the texts: "i64", "u32", "f64",
// "a boolean", "a string", "a sequence".
[[nodiscard]] std::expected<std::int64_t, std::string> read_i64(const Json& value);
[[nodiscard]] std::expected<double, std::string> read_f64(const Json& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const Json& value);
[[nodiscard]] std::expected<std::string, std::string> read_string(const Json& value);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);
[[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const Json& value);

// Parses JSON text. Objects hold each key once, the later value winning.
// Failure texts follow the reader's wording ("expected value at line 1 column 1").
[[nodiscard]] std::expected<Json, std::string> parse(std::string_view text);

// Shortest round-trip decimal text of a finite double ("2.5", "10", "1e+300").
[[nodiscard]] std::string format_double(double value);

// Compact text of a value (sorted keys for objects, non-finite floats as null).
[[nodiscard]] std::string dump(const Json& value);
[[nodiscard]] std::string dump(const OrderedJson& value);

}  // namespace gs::json
