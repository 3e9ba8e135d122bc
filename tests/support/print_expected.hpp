#pragma once
// Readable gtest output for std::expected values ("value \"x\"", "error \"y\"").
#include <expected>
#include <ostream>

#include <gtest/gtest.h>

namespace std {

template <class T, class E>
void PrintTo(const expected<T, E>& result, ostream* out) {
    if (result) {
        if constexpr (is_void_v<T>) {
            *out << "value";
        } else {
            *out << "value " << ::testing::PrintToString(*result);
        }
    } else {
        *out << "error " << ::testing::PrintToString(result.error());
    }
}

}  // namespace std
