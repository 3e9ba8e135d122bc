#pragma once
#include <string_view>

namespace gs::framework {

// The content type of a file of the static export, by its extension;
// "application/octet-stream" for an unknown one.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace gs::framework
