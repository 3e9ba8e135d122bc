/*
 * Runs byte strings through to_utf8_lossy, where well-formed UTF-8 comes back unchanged and
 * malformed bytes are each replaced on their own.
 */
#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace gs::base {
namespace {

TEST(Utf8Lossy, ReplacesEveryByteThatStartsNoWellFormedSequence) {
    // U+FFFD in UTF-8. The truncated F0 9F 8E yields three of these, not one for the whole prefix.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"plain /home/ana/Descargas", "plain /home/ana/Descargas"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"a\xFFz", "a" + r + "z"},
        {"\xC0\xAF", r + r},                     // overlong
        {"\xED\xA0\x80", r + r + r},             // surrogate
        {"end\xF0\x9F\x8E", "end" + r + r + r},  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.expected) << c.bytes;
    }
}

}  // namespace
}  // namespace gs::base
