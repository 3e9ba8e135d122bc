#pragma once
// A text made of one part written many times over, for large inputs.
#include <cstddef>
#include <string>
#include <string_view>

namespace gs::testing {

inline std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

}  // namespace gs::testing
