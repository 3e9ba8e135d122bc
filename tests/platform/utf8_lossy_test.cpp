/*
 * Checks that to_utf8_lossy keeps well-formed text and puts U+FFFD, the bytes EF BF BD, in place
 * of what is ill-formed.
 */
#include "platform/utf8_lossy.hpp"

#include <gtest/gtest.h>

namespace gs::unicode {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedSubsequenceOnce) {
    // A hex escape takes every hex digit that follows, so the letter after one here is z. In ED A0
    // 80, A0 may not follow ED, hence three replacements.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"plain /home/ana/Descargas", "plain /home/ana/Descargas"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        {"\xE2\x82z", "\xEF\xBF\xBDz"},            // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead is never valid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"end\xF0\x9F\x8E", "end\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.expected) << c.bytes;
    }
}

}  // namespace
}  // namespace gs::unicode
