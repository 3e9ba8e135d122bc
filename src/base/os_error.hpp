#pragma once
// The text of an operating-system error as the pages see it.
#include <string>

namespace gs::base {

// "{description} (os error {code})", e.g. "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int code);

}  // namespace gs::base
