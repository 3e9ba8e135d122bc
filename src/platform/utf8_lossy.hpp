#pragma once
// Bytes turned into valid UTF-8 for display.
#include <string>
#include <string_view>

namespace gs::unicode {

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text is
// answered unchanged.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace gs::unicode
