#pragma once
// Content-security policy texts: directives separated by "; ".
#include <span>
#include <string>
#include <string_view>

namespace gs::framework {

// The policy with `sources` appended to its script-src directive. Without
// one, a script-src with the sources of default-src is added at the end; a
// policy with neither is answered unchanged. Other directives keep their
// text and order.
[[nodiscard]] std::string with_script_sources(std::string_view policy, std::span<const std::string> sources);

}  // namespace gs::framework
