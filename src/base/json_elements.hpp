#pragma once
// A long list inside a JSON text read element by element, by the reader of
// base/json.hpp: the elements of the list never stand whole as one value.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace gs::base {

// Answers whether it took the element (a text stops the parse with it).
using ElementHandler = std::function<std::expected<bool, std::string>(OrderedJson& element)>;

// As `parse_keeping_duplicates`, except that each element of an array that
// is the value of `key` in the top-level object is handed to `element` as
// soon as the parser has read it, in text order. An element it takes is left
// out of the result (the array stays, without it); one it leaves stays in
// its place. A failure it answers ends the parse with its text. The rest of
// the text is checked as `parse` does, so a fault after the array fails the
// parse after elements were handed over.
[[nodiscard]] std::expected<OrderedJson, std::string> parse_keeping_duplicates(std::string_view text,
                                                                               std::string_view key,
                                                                               const ElementHandler& element);

}  // namespace gs::base
