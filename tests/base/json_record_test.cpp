/*
 * Checks how a table of field descriptors turns a JSON value into a struct, by key from an object
 * or by position from an array, and which error text comes back when it cannot. Most tests go
 * through read(), which parses with repeated keys kept so that the record reader gets to see them.
 * The failures are lists of input and expected text run by one parameterised test.
 */
#include "base/json_record.hpp"

#include <array>
#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

namespace {

namespace base = gs::base;
using base::OrderedJson;
using base::Presence;

struct Listing {
    std::int64_t release_id = 0;
    std::optional<double> price;
    bool extra = false;
    std::vector<std::string> tags;
};

// The order matters twice: it is the order of elements in the positional form, and the order in
// which missing fields are looked for, so {} reports release_id before tags. Entries without a
// Presence are required in the keyed form.
constexpr std::array kListingFields{
    base::field<&Listing::release_id, OrderedJson>("release_id"),
    base::field<&Listing::price, OrderedJson>("price", Presence::optional),
    base::field<&Listing::extra, OrderedJson>("extra", Presence::defaulted),
    base::field<&Listing::tags, OrderedJson>("tags"),
};

// A parse that sorts its keys would drop the earlier of two equal ones and lose the text order,
// and several expected errors depend on both.
std::expected<Listing, std::string> read(std::string_view text) {
    auto doc = base::parse_keeping_duplicates(text);
    EXPECT_TRUE(doc.has_value()) << text;
    return base::read_record(*doc, "Listing", kListingFields);
}

struct Case {
    const char* text;
    const char* error;
    // GoogleTest prints a failing parameter through this, so the report shows the JSON text
    // instead of raw bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }
};

class RecordErrors : public testing::TestWithParam<Case> {};

TEST_P(RecordErrors, ReportTheFirstFailure) {
    auto got = read(GetParam().text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Keyed, RecordErrors,
    testing::Values(Case{R"({})", "missing field `release_id`"}, Case{R"({"release_id":1})", "missing field `tags`"},
                    // a wrong value is reported before any missing field
                    Case{R"({"tags":1})", "invalid type: integer `1`, expected a sequence"},
                    // text order decides between two faults
                    Case{R"({"tags":[5],"release_id":"x"})", "invalid type: integer `5`, expected a string"},
                    Case{R"({"release_id":"x","tags":[5]})", "invalid type: string \"x\", expected i64"},
                    Case{R"({"release_id":1,"tags":[],"release_id":2})", "duplicate field `release_id`"},
                    // the repeat is refused before its value is looked at
                    Case{R"({"tags":[],"tags":"bad","release_id":1})", "duplicate field `tags`"},
                    Case{R"({"release_id":1.0,"tags":[]})", "invalid type: floating point `1.0`, expected i64"},
                    Case{R"({"release_id":1,"tags":[],"price":"5"})", "invalid type: string \"5\", expected f64"}));

// Being optional does not help price here: [1] ends before it and fails with length 1. In [1,null]
// the defaulted extra is filled in, so tags at index 3 is the first one missing and the length
// given is 3. A surplus element is reported after the values before it have been read, so a wrong
// type wins.
INSTANTIATE_TEST_SUITE_P(
    Positional, RecordErrors,
    testing::Values(Case{R"([])", "invalid length 0, expected struct Listing with 4 elements"},
                    Case{R"([1])", "invalid length 1, expected struct Listing with 4 elements"},
                    // a defaulted field may run out; the next one is then missing
                    Case{R"([1,null])", "invalid length 3, expected struct Listing with 4 elements"},
                    Case{R"([1,null,true,[],"more"])", "invalid length 5, expected fewer elements in array"},
                    Case{R"(["x",null,true,[],"more"])", "invalid type: string \"x\", expected i64"}));

INSTANTIATE_TEST_SUITE_P(Other, RecordErrors,
                         testing::Values(Case{"null", "invalid type: null, expected struct Listing"},
                                         Case{"5", "invalid type: integer `5`, expected struct Listing"},
                                         Case{"\"x\"", "invalid type: string \"x\", expected struct Listing"}));

TEST(Record, ReadsTheKeyedForm) {
    // Unknown keys are passed over with whatever they contain. Key matching is case-sensitive, so
    // "Extra" does not reach extra, which keeps its default.
    auto got = read(R"({"unknown":{"deep":[1]},"tags":["a"],"price":null,"release_id":7,"Extra":"ignored"})");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->release_id, 7);
    EXPECT_FALSE(got->price.has_value());
    EXPECT_FALSE(got->extra);
    EXPECT_EQ(got->tags, std::vector<std::string>{"a"});
}

// Repeats are refused for the fields in the table, not for keys the reader ignores.
TEST(Record, UnknownKeysMayRepeat) { EXPECT_TRUE(read(R"({"x":1,"x":2,"release_id":1,"tags":[]})").has_value()); }

TEST(Record, ReadsThePositionalForm) {
    // The integer 2 is accepted for a double field.
    auto got = read(R"([3, 2, true, ["b"]])");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->release_id, 3);
    EXPECT_EQ(got->price, 2.0);
    EXPECT_TRUE(got->extra);
}

TEST(Record, ReadsSortedValuesToo) {
    constexpr std::array fields{
        base::field<&Listing::release_id>("release_id"),
        base::field<&Listing::tags>("tags"),
    };
    // This parse keeps the later of two equal keys, so the reader finds one release_id with value
    // 2 and has no duplicate to report.
    auto value = base::parse(R"({"tags":[],"release_id":1,"release_id":2})");
    auto got = base::read_record(*value, "Listing", fields);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->release_id, 2);
}

TEST(Record, SingleFieldRecordsSayElement) {
    struct One {
        bool flag = false;
    };
    // With one field the message must use the singular word.
    constexpr std::array fields{base::field<&One::flag>("flag")};
    EXPECT_EQ(base::read_record(base::Json::array(), "One", fields).error(),
              "invalid length 0, expected struct One with 1 element");
}

}  // namespace
