#pragma once
// Unicode helpers shared by the credential store, the filters and the readers.
#include <string>
#include <string_view>
#include <vector>

namespace gs::base {

// True for the code points with the White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space characters (UTF-8 in and out).
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] bool is_blank(std::string_view text);

// The pieces between runs of White_Space characters, empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-case mapping, independent of the locale (UTF-8 in and out).
[[nodiscard]] std::string to_lower(std::string_view text);

// Only the ASCII letters A to Z lowered; every other byte left as it is.
[[nodiscard]] std::string to_ascii_lower(std::string_view text);
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes with every byte that starts no well-formed sequence replaced by
// U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace gs::base
