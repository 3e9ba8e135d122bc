#include "base/os_error.hpp"

#include <cstring>

namespace gs::base {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r may answer a static text instead of filling the buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace gs::base
