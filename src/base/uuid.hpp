#pragma once
// Random identifiers.
#include <string>

namespace gs::base {

// A random UUID version 4 in canonical form: 36 characters, lowercase hex in
// groups of 8-4-4-4-12 separated by hyphens.
[[nodiscard]] std::string uuid_v4();

}  // namespace gs::base
