#pragma once
// Finds the inline scripts of an HTML page: the exact text between the tags
// of every <script> element without a src attribute, as a browser hashes it.
#include <string>
#include <string_view>
#include <vector>

namespace gs::embed {

[[nodiscard]] std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace gs::embed
