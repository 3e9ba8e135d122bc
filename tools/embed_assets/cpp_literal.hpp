#pragma once
#include <string>
#include <string_view>

namespace gs::embed {

// Bytes as a C++ string-literal expression of exactly that length:
// std::string_view("..." "...", n). Works for any bytes, NUL included.
[[nodiscard]] std::string cpp_bytes_literal(std::string_view bytes);

}  // namespace gs::embed
