#pragma once
#include <string>
#include <string_view>

namespace gs::embed {

// The content-security hash source of a script's text: "'sha256-<base64>'".
[[nodiscard]] std::string script_hash_source(std::string_view script);

}  // namespace gs::embed
