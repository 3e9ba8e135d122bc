#pragma once
// The JSON value types by name only, for headers that take or return them in
// declarations. Code that builds, reads or holds values includes base/json.hpp.
#include <nlohmann/json_fwd.hpp>

namespace gs::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace gs::base
