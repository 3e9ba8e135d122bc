/*
 * Decodes single command arguments from JSON payloads and checks the value or the exact rejection
 * text for each argument kind. `Decoding` builds a call from payload text and runs one `Arg` on
 * it; `check_rows` does this for a table of rows, and `invalid`, `missing` and `bytes_payload`
 * build the expected texts. The rules run through the kinds: a missing key, a wrong type and a
 * bytes payload each have their own text, and lists stop at the first bad element. State arguments
 * differ, as they come from the application by type and leave the payload alone.
 */
#include "bridge/command_args.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/search_filters.hpp"
#include "support/print_expected.hpp"

namespace {

using gs::bridge::Arg;
using gs::bridge::CallContext;
namespace bridge = gs::bridge;
namespace base = gs::base;

// Part of each expected text, so the calls and the helpers below must use the same name.
constexpr const char* kCommand = "some_command";

// Keeps one application across its calls, so state managed through `app` is there for later
// decodes. The argument tests need none and leave it empty.
struct Decoding {
    gs::framework::AppHandle app;

    template <class T>
    std::expected<T, std::string> operator()(const Arg<T>& arg, const char* payload_text, bool bytes = false) {
        auto payload = base::parse(payload_text);
        EXPECT_TRUE(payload) << payload_text;
        // Text that does not parse is recorded as a failure and replaced by null, so the remaining
        // rows still run.
        gs::framework::CommandCall call{kCommand, payload ? *payload : base::Json(), bytes};
        return arg.decode(CallContext{app, call});
    }
};

// For key `pair` and reason "missing field `id`" this gives "invalid args `pair` for command
// `some_command`: missing field `id`".
std::unexpected<std::string> invalid(const std::string& key, const std::string& reason) {
    return std::unexpected("invalid args `" + key + "` for command `" + kCommand + "`: " + reason);
}

// The key appears twice in the text: once in the common prefix and once in the reason.
std::unexpected<std::string> missing(const std::string& key) {
    return invalid(key, std::string("command ") + kCommand + " missing required key " + key);
}

std::unexpected<std::string> bytes_payload(const std::string& key) {
    return invalid(key, std::string("command ") + kCommand + " expected a value for key " + key +
                            " but the IPC call used a bytes payload");
}

// Rows: payload text, then the value or the rejection.
template <class T>
struct Row {
    // Not owned. Where a row points into a std::string, that string must outlive the row and stay
    // unchanged.
    const char* payload;
    std::expected<T, std::string> expected;
};

// `T` is the decoded type, so the expected side is either a value of that type or an `invalid` or
// `missing` text.
template <class T>
void check_rows(const Arg<T>& arg, const std::vector<Row<T>>& rows) {
    Decoding decode;
    for (const auto& row : rows) {
        // The payload is printed on failure, since the rows of a table share this one line.
        EXPECT_EQ(decode(arg, row.payload), row.expected) << row.payload;
    }
}

// An empty string is a value like any other, whereas null is a wrong type and not an absent key.
// Nothing is converted: 5 does not become "5".
TEST(TextArg, TakesOnlyAString) {
    check_rows<std::string>(bridge::text("userId"),
                            {
                                {R"({"userId":"ana"})", "ana"},
                                {R"({"userId":""})", ""},
                                {R"({"userId":" a\u00e9 "})", " a\u00e9 "},  // unchanged, not trimmed
                                {R"({"userId":"x","other":5})", "x"},        // keys not declared are ignored
                                {R"({"userId":null})", invalid("userId", "invalid type: null, expected a string")},
                                {R"({"userId":5})", invalid("userId", "invalid type: integer `5`, expected a string")},
                                {R"({"userId":["a"]})", invalid("userId", "invalid type: sequence, expected a string")},
                                {R"({"userId":{}})", invalid("userId", "invalid type: map, expected a string")},
                                {R"({"userid":"ana"})", missing("userId")},  // keys match exactly
                                {R"({})", missing("userId")},
                                {R"(["ana"])", missing("userId")},  // a payload that is not an object has no keys
                                {R"("ana")", missing("userId")},
                                {R"(null)", missing("userId")},
                            });
}

// Only a missing key or a null gives no value, and a payload that is not an object counts as
// having no keys. A value of another type is still rejected with the same text as for a required
// string.
TEST(OptionalTextArg, AbsentAndNullGiveNoValue) {
    check_rows<std::optional<std::string>>(
        bridge::optional_text("resumeSearchId"),
        {
            {R"({"resumeSearchId":"s-1"})", "s-1"},
            {R"({"resumeSearchId":null})", std::nullopt},
            {R"({})", std::nullopt},
            {R"([])", std::nullopt},
            {R"({"resumeSearchId":1})", invalid("resumeSearchId", "invalid type: integer `1`, expected a string")},
            {R"({"resumeSearchId":false})",
             invalid("resumeSearchId", "invalid type: boolean `false`, expected a string")},
        });
}

// How the number is written decides, not its value: 3 passes and 3.0 does not. 9223372036854775808
// is one above the largest i64; it is still an integer, so the text says "invalid value" and not
// "invalid type".
TEST(IntegerArg, TakesOnlyAnIntegerTokenInTheSigned64BitRange) {
    check_rows<std::int64_t>(
        bridge::integer("startPage"),
        {
            {R"({"startPage":3})", 3},
            {R"({"startPage":-3})", -3},
            {R"({"startPage":0})", 0},
            {R"({"startPage":9223372036854775807})", INT64_MAX},
            {R"({"startPage":-9223372036854775808})", INT64_MIN},
            {R"({"startPage":9223372036854775808})",
             invalid("startPage", "invalid value: integer `9223372036854775808`, expected i64")},
            {R"({"startPage":3.0})", invalid("startPage", "invalid type: floating point `3.0`, expected i64")},
            {R"({"startPage":3.5})", invalid("startPage", "invalid type: floating point `3.5`, expected i64")},
            {R"({"startPage":"3"})", invalid("startPage", "invalid type: string \"3\", expected i64")},
            {R"({"startPage":true})", invalid("startPage", "invalid type: boolean `true`, expected i64")},
            {R"({"startPage":null})", invalid("startPage", "invalid type: null, expected i64")},
            {R"({})", missing("startPage")},
        });
    // Exponents are floats, whatever their value.
    Decoding decode;
    // The last one is 2 to the power of 64, too large even for an unsigned 64-bit integer, so the
    // parser keeps it as a float and it fails by type. Only the start of the text is compared,
    // which leaves open how the float itself is printed.
    for (const char* payload : {R"({"startPage":3e0})", R"({"startPage":1E3})", R"({"startPage":-0.0})",
                                R"({"startPage":18446744073709551616})"}) {
        auto decoded = decode(bridge::integer("startPage"), payload);
        ASSERT_FALSE(decoded) << payload;
        EXPECT_TRUE(decoded.error().starts_with(
            "invalid args `startPage` for command `some_command`: invalid type: floating point `"))
            << decoded.error();
    }
}

TEST(BooleanArg, TakesOnlyTrueOrFalse) {
    check_rows<bool>(
        bridge::boolean("favorite"),
        {
            {R"({"favorite":true})", true},
            {R"({"favorite":false})", false},
            {R"({"favorite":1})", invalid("favorite", "invalid type: integer `1`, expected a boolean")},
            {R"({"favorite":"true"})", invalid("favorite", "invalid type: string \"true\", expected a boolean")},
            {R"({"favorite":null})", invalid("favorite", "invalid type: null, expected a boolean")},
            {R"({})", missing("favorite")},
        });
}

// Two levels can fail and the text tells them apart: "expected a sequence" is about the value
// itself, "expected a string" about an element. An empty array is a valid empty list, but null is
// not.
TEST(TextListArg, TakesAnArrayOfStrings) {
    using List = std::vector<std::string>;
    check_rows<List>(
        bridge::text_list("usernames"),
        {
            {R"({"usernames":["a","b"]})", List{"a", "b"}},
            {R"({"usernames":[]})", List{}},
            {R"({"usernames":["a",1]})", invalid("usernames", "invalid type: integer `1`, expected a string")},
            {R"({"usernames":["a",null]})", invalid("usernames", "invalid type: null, expected a string")},
            {R"({"usernames":"a"})", invalid("usernames", "invalid type: string \"a\", expected a sequence")},
            {R"({"usernames":{"0":"a"}})", invalid("usernames", "invalid type: map, expected a sequence")},
            {R"({"usernames":null})", invalid("usernames", "invalid type: null, expected a sequence")},
            {R"({})", missing("usernames")},
        });
}

// The row with 1, 2.0 and "x" has two bad elements and reports 2.0, the earlier one. The good
// elements before it are dropped, and the text names the key but not the position.
TEST(IntegerListArg, FailsWholeAtTheFirstBadElement) {
    using List = std::vector<std::int64_t>;
    check_rows<List>(
        bridge::integer_list("knownListingIds"),
        {
            {R"({"knownListingIds":[1,-2,9223372036854775807]})", List{1, -2, INT64_MAX}},
            {R"({"knownListingIds":[]})", List{}},
            {R"({"knownListingIds":[1,"2"]})", invalid("knownListingIds", "invalid type: string \"2\", expected i64")},
            {R"({"knownListingIds":[1,2.0,"x"]})",
             invalid("knownListingIds", "invalid type: floating point `2.0`, expected i64")},
            {R"({"knownListingIds":[9223372036854775808]})",
             invalid("knownListingIds", "invalid value: integer `9223372036854775808`, expected i64")},
            {R"({"knownListingIds":1})", invalid("knownListingIds", "invalid type: integer `1`, expected a sequence")},
            {R"({})", missing("knownListingIds")},
        });
}

// A record with its own reader, standing in for the application's records.
struct Pair {
    std::int64_t id = 0;
    std::string name;
    // The rows compare whole `std::expected` values, which needs equality on the value type.
    friend bool operator==(const Pair&, const Pair&) = default;
    // Checks go from the outside in: first that the value is an object, then that `id` is there,
    // then that it is an i64. Each returns at once, so a record with several faults reports the
    // first.
    static std::expected<Pair, std::string> deserialize(const base::Json& value) {
        if (!value.is_object()) {
            return std::unexpected(base::invalid_type(value, "struct Pair"));
        }
        if (!value.contains("id")) {
            return std::unexpected("missing field `id`");
        }
        auto id = base::read_i64(value["id"]);
        if (!id) {
            return std::unexpected(id.error());
        }
        // `name` may be absent and is then empty, as the row for the list element with only an id
        // shows.
        return Pair{*id, value.value("name", "")};
    }
};

// The reader's text comes through unchanged behind the common prefix, so a record says what is
// wrong and the argument says where.
TEST(RecordArg, UsesTheRecordsOwnReaderAndText) {
    check_rows<Pair>(bridge::record<Pair>("pair"),
                     {
                         {R"({"pair":{"id":4,"name":"n"}})", Pair{4, "n"}},
                         {R"({"pair":{"name":"n"}})", invalid("pair", "missing field `id`")},
                         {R"({"pair":{"id":"4"}})", invalid("pair", "invalid type: string \"4\", expected i64")},
                         {R"({"pair":7})", invalid("pair", "invalid type: integer `7`, expected struct Pair")},
                         {R"({})", missing("pair")},
                     });
}

// The second element lacks its `id` and the third is no object; only the second is reported. A
// lone record is not taken as a list of one.
TEST(RecordListArg, FailsAtTheFirstBadElement) {
    using List = std::vector<Pair>;
    check_rows<List>(
        bridge::record_list<Pair>("candidates"),
        {
            {R"({"candidates":[{"id":1},{"id":2,"name":"b"}]})", List{{1, ""}, {2, "b"}}},
            {R"({"candidates":[]})", List{}},
            {R"({"candidates":[{"id":1},{"name":"x"},5]})", invalid("candidates", "missing field `id`")},
            {R"({"candidates":{"id":1}})", invalid("candidates", "invalid type: map, expected a sequence")},
            {R"({})", missing("candidates")},
        });
}

// The filters may come as an object with named fields or as an array of the same values in field
// order; both must decode to equal filters.
TEST(FiltersArg, TakesTheObjectOrThePositionalForm) {
    const std::string object = R"({"year_start":1990,"year_end":0,"have_min":0,"have_max":0,"want_min":0,)"
                               R"("want_max":0,"max_versions":2,"countries_selected":["ES"],"exclude_countries":[],)"
                               R"("formats_selected":[],"type_selected":"Todos","genres":[],"styles":[],)"
                               R"("exclude_styles":[],"strict_genre":false,"strict_style":false,"sin_anyo":false,)"
                               R"("solo_en_venta":false,"solo_sold_out":false,"precio_minimo":0,"precio_maximo":9.5,)"
                               R"("max_copias_venta":0,"tope_resultados":50,"youtube_status":"Si",)"
                               R"("not_on_label_only":false,"exclude_various":true,"exclude_white_label":false,)"
                               R"("exclude_no_photo":false,"rating_min":0,"rating_max":5,"sort_by":"year"})";
    // Gives all 32 values, while the object above names 31 fields. The two still compare equal, so
    // the field left out of the object has to end up with the value the array gives it, false.
    const std::string array = R"([1990,0,0,0,0,0,2,["ES"],[],[],"Todos",[],[],[],false,false,false,false,false,)"
                              R"(0,9.5,0,50,"Si",false,false,true,false,false,0,5,"year"])";
    Decoding decode;
    const auto arg = bridge::record<gs::search::SearchFilters>("filters");
    auto from_object = decode(arg, (R"({"filters":)" + object + "}").c_str());
    ASSERT_TRUE(from_object) << from_object.error();
    EXPECT_EQ(from_object->year_start, 1990);
    EXPECT_EQ(from_object->countries_selected, std::vector<std::string>{"ES"});
    EXPECT_EQ(from_object->tope_resultados, 50);
    EXPECT_TRUE(from_object->exclude_various);
    EXPECT_EQ(decode(arg, (R"({"filters":)" + array + "}").c_str()), from_object);

    // Nearly every field is missing here, and the text names `year_start`, the first of them.
    const std::string without_year = R"({"filters":{"year_end":0}})";
    std::string fractional = R"({"filters":)" + object + "}";
    // The first "1990" in the text is the value of `year_start`, so only that field turns into a
    // float.
    fractional.replace(fractional.find("1990"), 4, "1990.5");
    const std::string short_array = R"({"filters":[1990,0]})";
    // The first three rows point into the strings above, so those must be complete before this
    // table is built.
    const Row<gs::search::SearchFilters> rows[] = {
        {without_year.c_str(), invalid("filters", "missing field `year_start`")},
        {fractional.c_str(), invalid("filters", "invalid type: floating point `1990.5`, expected i64")},
        {short_array.c_str(), invalid("filters", "invalid length 2, expected struct SearchFilters with 32 elements")},
        {R"({"filters":"x"})", invalid("filters", "invalid type: string \"x\", expected struct SearchFilters")},
        {R"({"filters":null})", invalid("filters", "invalid type: null, expected struct SearchFilters")},
        {R"({})", missing("filters")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decode(arg, row.payload), row.expected) << row.payload;
    }
}

// The bytes flag is looked at before the payload: `userId` is present and well formed and is still
// rejected. The optional argument fails too, although a missing key would otherwise just give no
// value.
TEST(PayloadArgs, ABytesPayloadFailsAtTheFirstPayloadArgument) {
    Decoding decode;
    EXPECT_EQ(decode(bridge::text("userId"), R"({"userId":"a"})", true), bytes_payload("userId"));
    EXPECT_EQ(decode(bridge::optional_text("resumeSearchId"), R"({})", true), bytes_payload("resumeSearchId"));
    EXPECT_EQ(decode(bridge::integer("startPage"), R"({})", true), bytes_payload("startPage"));
    EXPECT_EQ(decode(bridge::record<Pair>("pair"), R"({})", true), bytes_payload("pair"));
}

// Declared only for this test, as the lookup goes by type: nothing else can have managed it
// beforehand.
struct Registry {
    int value = 0;
};

// "registry" only names the field in the rejection text; it plays no part in finding the object.
TEST(StateArg, IsFoundByTypeOrRejectedWithTheFrameworkText) {
    Decoding decode;
    auto absent = decode(bridge::state<Registry>("registry"), R"({})");
    EXPECT_EQ(absent, std::unexpected(std::string("state not managed for field `registry` on command `some_command`. "
                                                  "You must call `.manage()` before using this command")));

    auto registry = std::make_shared<Registry>();
    ASSERT_TRUE(decode.app.state().manage(registry));
    // Never read from the payload, not even a bytes one.
    auto found = decode(bridge::state<Registry>("registry"), R"({"registry":5})", true);
    ASSERT_TRUE(found);
    Registry& reference = *found;
    // Comparing addresses shows that the command gets the managed object itself and not a copy, so
    // changes made through it are shared.
    EXPECT_EQ(&reference, registry.get());
}

}  // namespace
