/*
 * Checks the JSON layer built on nlohmann::json: parsing to sorted or order-keeping values, typed
 * reads with worded errors, number formatting and compact output. Much of it is agreement between
 * routes that must not drift apart. The parse functions and check_parses get the same bad texts
 * and must give the same error, and dump is compared byte for byte with the library's own writer.
 * Most expected texts are exact, so a change of wording or column fails here.
 */
#include "base/json.hpp"
#include "base/json_elements.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

namespace {

using gs::base::Json;
using gs::base::OrderedJson;

// Takes every element of the list under "a".
std::expected<OrderedJson, std::string> parse_taking_a(std::string_view text) {
    // True means the element was taken and is left out of the result. The error tests use this to
    // send their texts through the route with a handler as well.
    const gs::base::ElementHandler take = [](OrderedJson&) -> std::expected<bool, std::string> { return true; };
    return gs::base::parse_keeping_duplicates(text, "a", take);
}

// A text that does not parse records a failure and yields null, so the caller can go on without
// reading a value that is not there.
Json parsed(std::string_view text) {
    auto value = gs::base::parse(text);
    EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
    return value ? *value : Json();
}

struct DescribeCase {
    const char* text;
    const char* description;
    friend void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.text; }
};

class Describe : public testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, NamesTheFoundValueAsTheReaderDoes) {
    EXPECT_EQ(gs::base::describe(parsed(GetParam().text)), GetParam().description);
    // The same wording must come from the order-keeping type, so the text is parsed a second time
    // into it.
    auto ordered = gs::base::parse_keeping_duplicates(GetParam().text);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(gs::base::describe(*ordered), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Values, Describe,
                         testing::Values(DescribeCase{"null", "null"}, DescribeCase{"true", "boolean `true`"},
                                         DescribeCase{"false", "boolean `false`"}, DescribeCase{"5", "integer `5`"},
                                         DescribeCase{"-3", "integer `-3`"},
                                         DescribeCase{"18446744073709551615", "integer `18446744073709551615`"},
                                         DescribeCase{"2.5", "floating point `2.5`"},
                                         DescribeCase{"2.0", "floating point `2.0`"},
                                         DescribeCase{"1e3", "floating point `1000.0`"},
                                         // beyond the unsigned range the number is a float
                                         DescribeCase{"18446744073709551616", "floating point `1.8446744073709552e19`"},
                                         DescribeCase{"\"abc\"", "string \"abc\""},
                                         DescribeCase{R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
                                         // DEL and the C1 controls are control characters too; NBSP and é are not
                                         DescribeCase{R"("\u007f\u0080x\u0085\u009f\u00a0\u00e9")",
                                                      "string \"\\u{7f}\\u{80}x\\u{85}\\u{9f}\u00a0\u00e9\""},
                                         DescribeCase{"\"1995\"", "string \"1995\""}, DescribeCase{"[1]", "sequence"},
                                         DescribeCase{"{}", "map"}));

struct DoubleCase {
    double value;
    const char* text;
    friend void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.text; }
};

class FormatDouble : public testing::TestWithParam<DoubleCase> {};

// The digits are the fewest that read back as the same double, so 0.1 + 0.2 needs all of
// 0.30000000000000004 while 2.5 stays short.
TEST_P(FormatDouble, WritesTheShortestDigits) { EXPECT_EQ(gs::base::format_double(GetParam().value), GetParam().text); }

// The pairs around each switch of notation fix where it happens: 1e15 is written out and 1e16 is
// not, 1e-5 is written out and 1e-6 is not. Whole numbers that are written out end in .0, which
// keeps them apart from integers.
INSTANTIATE_TEST_SUITE_P(Values, FormatDouble,
                         testing::Values(DoubleCase{2.5, "2.5"}, DoubleCase{2.0, "2.0"}, DoubleCase{-0.5, "-0.5"},
                                         DoubleCase{0.0, "0.0"}, DoubleCase{10.5, "10.5"},
                                         DoubleCase{1e15, "1000000000000000.0"}, DoubleCase{1e16, "1e16"},
                                         DoubleCase{1e300, "1e300"}, DoubleCase{1.5e300, "1.5e300"},
                                         DoubleCase{0.001, "0.001"}, DoubleCase{0.0001, "0.0001"},
                                         DoubleCase{1e-5, "0.00001"}, DoubleCase{1e-6, "1e-6"},
                                         DoubleCase{1.25e-7, "1.25e-7"}, DoubleCase{0.1 + 0.2, "0.30000000000000004"},
                                         DoubleCase{18446744073709551616.0, "1.8446744073709552e19"}));

struct ReadCase {
    const char* text;
    const char* error;  // empty: reads
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.text; }
};

class ReadI64 : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadI64, TakesIntegerKindsInRange) {
    auto got = gs::base::read_i64(parsed(GetParam().text));
    if (*GetParam().error == '\0') {
        ASSERT_TRUE(got.has_value()) << got.error();
        // Success is checked by writing the number back, so a text that is expected to read must
        // be in plain decimal form, without a plus sign or leading zeros.
        EXPECT_EQ(std::to_string(*got), GetParam().text);
    } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), GetParam().error);
    }
}

// "invalid value" is an integer outside the range, "invalid type" a value of another kind.
// 9223372036854775808 is one past the i64 maximum but still parses as unsigned, so it is a bad
// value. -9223372036854775809 fits no integer kind, becomes a float while parsing, and is
// therefore a bad type.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadI64,
    testing::Values(ReadCase{"-3", ""}, ReadCase{"0", ""}, ReadCase{"9223372036854775807", ""},
                    ReadCase{"-9223372036854775808", ""},
                    ReadCase{"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                    ReadCase{"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
                    ReadCase{"2.5", "invalid type: floating point `2.5`, expected i64"},
                    ReadCase{"2.0", "invalid type: floating point `2.0`, expected i64"},
                    ReadCase{"1e3", "invalid type: floating point `1000.0`, expected i64"},
                    ReadCase{"-9223372036854775809",
                             "invalid type: floating point `-9.223372036854776e18`, expected i64"},
                    ReadCase{"\"1995\"", "invalid type: string \"1995\", expected i64"},
                    ReadCase{"null", "invalid type: null, expected i64"},
                    ReadCase{"true", "invalid type: boolean `true`, expected i64"}));

TEST(ReadUnsigned, RefusesNegativeAndOutOfRange) {
    EXPECT_EQ(*gs::base::read_u64(parsed("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    // A negative number is still an integer, so the fault lies in its value and not in its type.
    EXPECT_EQ(gs::base::read_u64(parsed("-1")).error(), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(gs::base::read_u64(parsed("1.5")).error(), "invalid type: floating point `1.5`, expected u64");
    // 4294967295 is the largest u32; one more must be refused, not wrapped to 0.
    EXPECT_EQ(*gs::base::read_u32(parsed("4294967295")), 4294967295u);
    EXPECT_EQ(gs::base::read_u32(parsed("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(gs::base::read_u32(parsed("-2")).error(), "invalid value: integer `-2`, expected u32");
}

TEST(ReadOthers, AcceptTheirKindAndNameItOtherwise) {
    EXPECT_EQ(*gs::base::read_f64(parsed("10")), 10.0);
    // 2^64 - 1 has no exact double and rounds up to 2^64, which is what ldexp(1.0, 64) gives.
    EXPECT_EQ(*gs::base::read_f64(parsed("18446744073709551615")), std::ldexp(1.0, 64));
    EXPECT_EQ(*gs::base::read_f64(parsed("-7")), -7.0);
    EXPECT_EQ(gs::base::read_f64(parsed("null")).error(), "invalid type: null, expected f64");
    EXPECT_EQ(gs::base::read_bool(parsed("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(gs::base::read_string(parsed("5")).error(), "invalid type: integer `5`, expected a string");
    // Null is not taken for an empty list.
    EXPECT_EQ(gs::base::read_string_list(parsed("null")).error(), "invalid type: null, expected a sequence");
    // The error describes the element that failed, not the list around it.
    EXPECT_EQ(gs::base::read_string_list(parsed(R"(["Electronic", 5])")).error(),
              "invalid type: integer `5`, expected a string");
    // Empty and repeated strings are kept, in their order.
    EXPECT_EQ(*gs::base::read_string_list(parsed(R"(["a", "", "a"])")), (std::vector<std::string>{"a", "", "a"}));
    EXPECT_EQ(*gs::base::read_i64_list(parsed("[1,-2]")), (std::vector<std::int64_t>{1, -2}));
    EXPECT_EQ(gs::base::read_i64_list(parsed("[1,2.5]")).error(), "invalid type: floating point `2.5`, expected i64");
}

TEST(Parse, KeepsNumberKindsApart) {
    EXPECT_TRUE(parsed("5").is_number_unsigned());
    EXPECT_TRUE(parsed("-5").is_number_integer());
    // The library's is_number_integer is also true for unsigned numbers, so this check is the one
    // that separates -5 from 5.
    EXPECT_FALSE(parsed("-5").is_number_unsigned());
    EXPECT_TRUE(parsed("2.0").is_number_float());
    EXPECT_TRUE(parsed("1e2").is_number_float());
    EXPECT_TRUE(parsed("18446744073709551616").is_number_float());
}

TEST(Parse, LaterOfTwoEqualKeysWins) {
    // The later value replaces the earlier one whole: {"x":1} gives way to 3, with no merging. The
    // dump shows the keys sorted.
    auto value = parsed(R"({"b":1,"a":{"x":1},"b":2,"a":3})");
    EXPECT_EQ(gs::base::dump(value), R"({"a":3,"b":2})");
}

TEST(ParseKeepingDuplicates, KeepsEveryMemberInTextOrder) {
    auto value = gs::base::parse_keeping_duplicates(R"({"b":1,"a":[{"y":1,"x":2}],"b":2})");
    ASSERT_TRUE(value.has_value()) << value.error();
    std::vector<std::string> keys;
    // Iteration is needed to see both "b" members, since a lookup by key gives a single one.
    for (const auto& [key, member] : value->items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    // "a" occurs once, so the lookup is unambiguous. The inner object must keep y before x too.
    EXPECT_EQ(gs::base::dump((*value)["a"]), R"([{"y":1,"x":2}])");
}

struct ParseErrorCase {
    const char* text;
    const char* error;
    // Some texts hold line breaks; PrintToString escapes them, so the parameter stays on one line
    // in the report.
    friend void PrintTo(const ParseErrorCase& c, std::ostream* os) {
        *os << testing::PrintToString(std::string(c.text));
    }
};

class ParseError : public testing::TestWithParam<ParseErrorCase> {};

// Three routes read the same text: the sorted parse, the order-keeping parse, and the one that
// hands over elements. A user must not be able to tell from the error which one ran.
TEST_P(ParseError, WordsTheFaultWithItsPlace) {
    auto value = gs::base::parse(GetParam().text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), GetParam().error);
    auto ordered = gs::base::parse_keeping_duplicates(GetParam().text);
    ASSERT_FALSE(ordered.has_value());
    EXPECT_EQ(ordered.error(), GetParam().error);
    auto handed = parse_taking_a(GetParam().text);
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseError,
                         testing::Values(ParseErrorCase{"", "EOF while parsing a value at line 1 column 0"},
                                         ParseErrorCase{"   ", "EOF while parsing a value at line 1 column 3"},
                                         ParseErrorCase{"x", "expected value at line 1 column 1"},
                                         ParseErrorCase{"tru", "expected ident at line 1 column 3"},
                                         ParseErrorCase{"1 2", "trailing characters at line 1 column 3"},
                                         ParseErrorCase{"[1", "EOF while parsing a list at line 1 column 2"},
                                         ParseErrorCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                                         ParseErrorCase{"[", "EOF while parsing a list at line 1 column 1"},
                                         ParseErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
                                         ParseErrorCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
                                         ParseErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                                         ParseErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                                         ParseErrorCase{"[1,]", "trailing comma at line 1 column 4"},
                                         ParseErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                                         ParseErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                                         ParseErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
                                         ParseErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
                                         ParseErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                                         ParseErrorCase{"1e999", "number out of range at line 1 column 5"},
                                         ParseErrorCase{"[\n1,\n  x]", "expected value at line 3 column 3"},
                                         // faults inside and after a list read element by element
                                         ParseErrorCase{"{\"a\":[1,{\"b\":2},]}", "trailing comma at line 1 column 17"},
                                         ParseErrorCase{"{\"a\":[{\"b\":x}]}", "expected value at line 1 column 12"},
                                         ParseErrorCase{"{\"a\":[1,2]",
                                                        "EOF while parsing an object at line 1 column 10"},
                                         ParseErrorCase{"{\"a\":[1,2]} 3", "trailing characters at line 1 column 13"}));

// The parser takes a NUL for the end of the text: what follows is no longer
// seen, so a text holding one is refused as one with characters after its value.
TEST(Parse, RefusesTextAfterANul) {
    // The lengths are given because a string built from the bare literal would end at its first
    // NUL. The expected column is that of the NUL itself: {"page":2} has ten characters, so it is
    // 11. In the last text an unfinished object follows, and the NUL is still what gets reported.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("{\"page\":2}\0x", 12), "trailing characters at line 1 column 11"},
        {std::string("[1] \0", 5), "trailing characters at line 1 column 5"},
        {std::string("{}\0{\"x\":", 8), "trailing characters at line 1 column 3"},
    };
    for (const auto& [text, error] : cases) {
        auto value = gs::base::parse(text);
        ASSERT_FALSE(value.has_value()) << testing::PrintToString(text);
        EXPECT_EQ(value.error(), error);
        auto ordered = gs::base::parse_keeping_duplicates(text);
        ASSERT_FALSE(ordered.has_value());
        EXPECT_EQ(ordered.error(), error);
        auto checked = gs::base::check_parses(text);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), error);
        auto handed = parse_taking_a(text);
        ASSERT_FALSE(handed.has_value());
        EXPECT_EQ(handed.error(), error);
    }
}

TEST(Parse, RefusesNestingBeyondTheLimit) {
    // 127 levels are accepted and the 128th opening bracket is refused, which is why the long text
    // fails at column 128, far from its end.
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(gs::base::parse(ok).has_value());
    std::string deep(100000, '[');
    auto value = gs::base::parse(deep);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 128");
    EXPECT_FALSE(gs::base::parse_keeping_duplicates(deep).has_value());
    // Inside a list read element by element the nesting counts from the top.
    auto handed = parse_taking_a("{\"a\":[" + deep);
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error(), "recursion limit exceeded at line 1 column 132");
    // The outer object counts as one level, so 126 lists inside it reach 127 and 127 lists go past
    // the limit.
    EXPECT_TRUE(parse_taking_a("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}").has_value());
    EXPECT_FALSE(parse_taking_a("{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}").has_value());
}

// The elements a handler is given, as text, and the value left.
struct Handed {
    std::vector<std::string> elements;
    std::expected<OrderedJson, std::string> value;
};

// Runs a parse that hands over the list under "a" and notes each element before deciding on it, so
// elements shows what was offered even when take declines it. Without a take function the handler
// takes everything.
Handed hand_elements(std::string_view text, const std::function<bool(const OrderedJson&)>& take = {}) {
    Handed out;
    const gs::base::ElementHandler handler = [&](OrderedJson& element) -> std::expected<bool, std::string> {
        out.elements.push_back(gs::base::dump(element));
        return !take || take(element);
    };
    // An error is kept in value instead of being asserted here, so the caller can check it.
    out.value = gs::base::parse_keeping_duplicates(text, "a", handler);
    return out;
}

TEST(ParseHandingElements, HandsTheTopLevelListInTextOrderAndLeavesOutWhatIsTaken) {
    // Other lists named "a" sit inside an element and under "z". Neither is handed over on its
    // own: the first arrives as part of its element, the second stays in the value. The emptied
    // list itself remains as [].
    const auto handed =
        hand_elements(R"({"n":1,"a":[1,"x",{"a":[2],"b":{}},[3,[4]],null,-2.5],"z":{"a":[9]},"c":[5]})");
    EXPECT_EQ(handed.elements,
              (std::vector<std::string>{"1", R"("x")", R"({"a":[2],"b":{}})", "[3,[4]]", "null", "-2.5"}));
    ASSERT_TRUE(handed.value) << handed.value.error();
    EXPECT_EQ(gs::base::dump(*handed.value), R"({"n":1,"a":[],"z":{"a":[9]},"c":[5]})");

    // What the handler leaves stays where it was, in order.
    const auto kept = hand_elements(R"({"a":[1,"x",2,"y"]})", [](const OrderedJson& e) { return !e.is_string(); });
    // Four elements were offered although the two strings were declined.
    EXPECT_EQ(kept.elements.size(), 4U);
    ASSERT_TRUE(kept.value);
    EXPECT_EQ(gs::base::dump(*kept.value), R"({"a":["x","y"]})");

    // A key given twice: both lists are handed and both stay, for a record reader to refuse.
    const auto twice = hand_elements(R"({"a":[1],"b":0,"a":[2]})");
    EXPECT_EQ(twice.elements, (std::vector<std::string>{"1", "2"}));
    ASSERT_TRUE(twice.value);
    EXPECT_EQ(gs::base::dump(*twice.value), R"({"a":[],"b":0,"a":[]})");
}

TEST(ParseHandingElements, HandsNothingButTheTopLevelObjectsList) {
    // The texts cover a list one object too deep, values that are not lists, a top level that is
    // not an object, a key in other case, and an empty list.
    for (const char* text : {R"({"a":{"a":[1]}})", R"({"a":5})", R"({"a":null,"b":[1]})", R"([{"a":[1]}])",
                             R"({"b":{"a":[1]}})", R"({"A":[1]})", R"("a")", R"({"a":[]})"}) {
        const auto handed = hand_elements(text);
        EXPECT_TRUE(handed.elements.empty()) << text;
        ASSERT_TRUE(handed.value) << text;
        // When nothing is handed over, the result must equal that of a parse without a handler.
        EXPECT_EQ(gs::base::dump(*handed.value), gs::base::dump(*gs::base::parse_keeping_duplicates(text))) << text;
    }
}

TEST(ParseHandingElements, AFailingHandlerEndsTheParseWithItsText) {
    int calls = 0;
    const gs::base::ElementHandler stop_at_third = [&](OrderedJson&) -> std::expected<bool, std::string> {
        // The third call fails, so elements 4 and 5 are not offered and the count stays at 3.
        if (++calls == 3) {
            return std::unexpected(std::string("cancelled"));
        }
        return true;
    };
    auto value = gs::base::parse_keeping_duplicates(R"({"a":[1,2,3,4,5]})", "a", stop_at_third);
    ASSERT_FALSE(value.has_value());
    // The handler's text comes back as it is, without the line and column that parse errors carry.
    EXPECT_EQ(value.error(), "cancelled");
    EXPECT_EQ(calls, 3);
}

// Text passed on unparsed must be exactly the text `parse` accepts.
TEST(CheckParses, AgreesWithParse) {
    const std::string at_limit = std::string(127, '[') + std::string(127, ']');
    const std::string past_limit = std::string(128, '[') + std::string(128, ']');
    // Besides broken structure, the list has faults that a check of brackets and commas alone
    // would miss: nesting one level past the limit, a number too large for a double, a stray byte
    // in a string and a raw control character.
    const std::string texts[] = {
        "{}",       R"({"a":[1,2.5,-3,"\u00e9",null,true]})",
        " [1] ",    R"({"a":1,"a":2})",
        at_limit,   past_limit,
        "",         "{oops",
        "[1,]",     "{} x",
        "\"\xff\"", "1e999",
        "nul",      "\"\u0001\"",
        "\"\x01\"",
    };
    for (const auto& text : texts) {
        auto parsed = gs::base::parse(text);
        auto checked = gs::base::check_parses(text);
        EXPECT_EQ(checked.has_value(), parsed.has_value()) << text;
        // A disagreement has already been reported above. Calling error() on a result that holds a
        // value is undefined, so the texts are compared when both failed.
        if (!parsed && !checked) {
            EXPECT_EQ(checked.error(), parsed.error()) << text;
        }
    }
}

TEST(Member, LooksUpObjectsOnly) {
    auto value = parsed(R"({"community":{"have":5,"rating":{"average":4.5}},"list":[1]})");
    ASSERT_NE(gs::base::member(value, "community"), nullptr);
    EXPECT_EQ(*gs::base::member(value, {"community", "rating", "average"}), Json(4.5));
    EXPECT_EQ(gs::base::member(value, {"community", "want"}), nullptr);
    // A path step names an object key, so "0" does not index into the list.
    EXPECT_EQ(gs::base::member(value, {"list", "0"}), nullptr);
    // A value that is not an object gives a null pointer, so callers can look up without testing
    // the kind first.
    EXPECT_EQ(gs::base::member(Json(5), "a"), nullptr);
}

TEST(Dump, IsCompactInBothOrders) {
    auto value = parsed(R"({ "b" : [1, 2.5, "x"], "a" : null })");
    EXPECT_EQ(gs::base::dump(value), R"({"a":null,"b":[1,2.5,"x"]})");
    // The sorted type writes a before b whatever the text said; the ordered one keeps the order of
    // insertion.
    OrderedJson ordered;
    ordered["b"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(gs::base::dump(ordered), R"({"b":1,"a":2})");
}

TEST(Dump, WritesNonFiniteAsNullAndNeverFails) {
    Json value = {{"nan", std::nan("")}, {"inf", std::numeric_limits<double>::infinity()}};
    // JSON has no spelling for NaN or infinity, so null stands in for them.
    EXPECT_EQ(gs::base::dump(value), R"({"inf":null,"nan":null})");
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF
    // BD, where the library's default setting would throw.
    EXPECT_EQ(gs::base::dump(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(gs::base::dump(Json("tab\tquote\"\x01")), R"("tab\tquote\"\u0001")");
}

// The library's own compact text, which `dump` must give byte for byte.
template <class J>
std::string library_text(const J& value) {
    // An indent of -1 gives the compact form, false leaves non-ASCII characters unescaped, and
    // replace substitutes ill-formed bytes instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(Dump, GivesTheLibrarysBytesForEveryKindOfText) {
    const std::vector<std::string> texts = {
        "", "plain", "quote\"", "back\\slash", "tab\t", "nl\n", "cr\r", "bs\b", "ff\f", "\x01\x1f", "del\x7f",
        "slash/", "Catalogo local \xC2\xB7 lote 3", "33 \xE2\x85\x93 RPM", "\xF0\x9F\x8E\xB5 emoji",
        "\xC3\xB6sterreich", std::string("nul\0in", 6),
        // ill-formed: lone continuation, truncated, overlong, surrogate, past U+10FFFF, bad lead bytes
        "\x80", "a\xC3", "\xE2\x85", "\xF0\x9F\x8E", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80",
        "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8", "\xFF",
        "\xC3\xB6\xFF\xC3\xB6", "\xE2\x28\xA1", "\xF0\x28\x8C\x28"};
    for (const auto& text : texts) {
        EXPECT_EQ(gs::base::dump(Json(text)), library_text(Json(text))) << testing::PrintToString(text);
        // The target starts with "x" to show that the function appends and does not overwrite what
        // is there.
        std::string appended = "x";
        gs::base::append_json_string(appended, text);
        EXPECT_EQ(appended, "x" + library_text(Json(text))) << testing::PrintToString(text);
        Json keyed = Json::object();
        // The text also serves as a key, because member names must be escaped by the same rules as
        // values.
        keyed[text] = text;
        EXPECT_EQ(gs::base::dump(keyed), library_text(keyed)) << testing::PrintToString(text);
        OrderedJson ordered = OrderedJson::object();
        // The ordered type gets the same check, with the text as key and inside a list.
        ordered[text] = OrderedJson::array({text, 1});
        EXPECT_EQ(gs::base::dump(ordered), library_text(ordered)) << testing::PrintToString(text);
    }
    // Random bytes, weighted towards the ranges where UTF-8 rules bite.
    std::mt19937 random(40);
    const std::vector<unsigned> bytes = {0x00, 0x1F, 0x20, 0x22, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                         0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                         0xF5, 0xFF, 'a'};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const auto length = random() % 7;
        for (unsigned i = 0; i < length; ++i) {
            // About half the bytes come from the table and the rest from the full range 0 to 255.
            // Lengths run from 0 to 6, so sequences often break off at the end of the text.
            text += static_cast<char>(random() % 2 != 0 ? bytes[random() % bytes.size()] : random() % 256U);
        }
        // ASSERT ends the test at the first mismatch, where EXPECT could print thousands of them.
        ASSERT_EQ(gs::base::dump(Json(text)), library_text(Json(text))) << testing::PrintToString(text);
    }
}

TEST(Dump, GivesTheLibrarysBytesForEveryKindOfValue) {
    // In the library's brace syntax a list made up of pairs that start with a string becomes an
    // object, and other lists become arrays. {{"c", "d"}} is therefore the object {"c":"d"}, while
    // {1, ...} around it is an array.
    const Json value = {
        {"ints", {0, -1, 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"floats", {0.0, -0.0, 2.5, 1000.0, 1e300, 1e-7, 12.34, 0.1, 1e16, 123456789012345680.0, 5e-324,
                    std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), std::nan(""),
                    -std::numeric_limits<double>::infinity()}},
        {"flags", {true, false, nullptr}},
        {"empty", {{"object", Json::object()}, {"array", Json::array()}}},
        {"nested", {{"a", {{"b", {1, {{"c", "d"}}}}}}}},
        {"binary", Json::binary({1, 2, 3})},
    };
    EXPECT_EQ(gs::base::dump(value), library_text(value));
    std::mt19937_64 random(40);
    for (int round = 0; round < 20000; ++round) {
        // Random 64-bit patterns reach doubles that ordinary arithmetic seldom gives, such as
        // subnormals, infinities and NaNs.
        const Json number(std::bit_cast<double>(random()));
        ASSERT_EQ(gs::base::dump(number), library_text(number));
        // Values with at most two decimals, from 0 to 999.99: 1234 becomes 12.34.
        const Json price(static_cast<double>(random() % 100000) / 100.0);
        ASSERT_EQ(gs::base::dump(price), library_text(price));
    }
    // The opening bracket must survive, as append_dump adds to text its caller has begun.
    std::string appended = "[";
    gs::base::append_dump(appended, value);
    EXPECT_EQ(appended, "[" + library_text(value));
}

}  // namespace
