/*
 * Checks the Unicode text helpers: white space detection, the trimming, blank test and splitting
 * that deal with it, lowercasing and UTF-8 validation. Malformed bytes count as ordinary content
 * when trimming or splitting, and only is_valid_utf8 reports them.
 */
#include "base/unicode.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

namespace {

using gs::base::is_white_space;

TEST(WhiteSpace, IsExactlyTheListedCodePoints) {
    const std::u32string listed =
        U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680"
        U"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
        U"\u2028\u2029\u202F\u205F\u3000";
    // Counts the matches from the list, not from is_white_space, so a code point dropped from or
    // repeated in the literal above shows up as a total other than 25.
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const bool expected = listed.find(cp) != std::u32string::npos;
        // ASSERT stops at the first wrong code point instead of reporting up to a million of them.
        ASSERT_EQ(is_white_space(cp), expected) << std::hex << static_cast<unsigned>(cp);
        count += expected ? 1 : 0;
    }
    EXPECT_EQ(count, 25);
}

struct TrimCase {
    std::string in;
    std::string out;
    // GoogleTest finds this by argument-dependent lookup and shows the escaped input for a case
    // instead of its raw bytes.
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << testing::PrintToString(c.in); }
};

class Trim : public testing::TestWithParam<TrimCase> {};

// White space between words survives, so " a b " becomes "a b".
TEST_P(Trim, RemovesWhiteSpaceAtBothEndsOnly) { EXPECT_EQ(gs::base::trim(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Texts, Trim,
                         testing::Values(TrimCase{"", ""}, TrimCase{"   ", ""}, TrimCase{" a b ", "a b"},
                                         TrimCase{"\t\n\v\f\r tok\r\n", "tok"},
                                         TrimCase{"\u00A0\u3000tok\u2028\u202F", "tok"}, TrimCase{"\u0085x\u0085", "x"},
                                         // zero-width space and BOM have no White_Space property
                                         TrimCase{"\u200Bx\uFEFF", "\u200Bx\uFEFF"}, TrimCase{"é ", "é"},
                                         // malformed bytes stop the trim
                                         TrimCase{" \xff ", "\xff"}, TrimCase{" \xc2", "\xc2"}));

// Blank covers the empty string as well as text made of white space alone, including non-ASCII
// spaces such as U+2003.
TEST(Blank, IsEmptyAfterTrimming) {
    EXPECT_TRUE(gs::base::is_blank(""));
    EXPECT_TRUE(gs::base::is_blank("   "));
    EXPECT_TRUE(gs::base::is_blank("\u2003\t"));
    EXPECT_FALSE(gs::base::is_blank(" x "));
}

// A run counts as one separator whatever it mixes, and runs at either end add no empty words.
// Input with no words gives an empty list.
TEST(SplitWhiteSpace, DropsEveryRunOfWhiteSpace) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(gs::base::split_white_space("  deep \t house\u3000music\n"), (Words{"deep", "house", "music"}));
    EXPECT_EQ(gs::base::split_white_space("a\u00a0b\u200bc"), (Words{"a", "b\u200bc"})) << "U+200B is no white space";
    EXPECT_EQ(gs::base::split_white_space(" \xff x"), (Words{"\xff", "x"}));
    EXPECT_TRUE(gs::base::split_white_space(" \u2003 ").empty());
    EXPECT_TRUE(gs::base::split_white_space("").empty());
}

struct LowerCase {
    std::string in;
    std::string out;
    friend void PrintTo(const LowerCase& c, std::ostream* os) { *os << testing::PrintToString(c.in); }
};

class ToLower : public testing::TestWithParam<LowerCase> {};

// The mapping works on whole strings, since one code point may become two and the result may
// depend on its neighbours.
TEST_P(ToLower, UsesTheFullLocaleIndependentMapping) { EXPECT_EQ(gs::base::to_lower(GetParam().in), GetParam().out); }

// In "ΟΔΟΣ" the last letter becomes U+03C2 and not U+03C3, because it ends the word. The titlecase
// digraph "ǅ" maps to a single lowercase code point.
INSTANTIATE_TEST_SUITE_P(Texts, ToLower,
                         testing::Values(LowerCase{"Vinyl LP", "vinyl lp"}, LowerCase{"ÉLECTRONIQUE", "électronique"},
                                         LowerCase{"İ", "i\u0307"},  // full mapping, not the Turkish one
                                         LowerCase{"I", "i"},
                                         LowerCase{"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
                                         LowerCase{"ẞ", "ß"}, LowerCase{"", ""}, LowerCase{"ǅ", "ǆ"}));

TEST(Utf8, TellsWellFormedBytes) {
    EXPECT_TRUE(gs::base::is_valid_utf8("abc é 漢 😀"));
    EXPECT_TRUE(gs::base::is_valid_utf8(""));
    EXPECT_FALSE(gs::base::is_valid_utf8("\xff"));
    EXPECT_FALSE(gs::base::is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(gs::base::is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(gs::base::is_valid_utf8("\xe2\x82"));          // cut short
    EXPECT_FALSE(gs::base::is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
