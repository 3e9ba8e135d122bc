/*
 * Checks how a SearchFilters record is read from JSON, written back and cloned. full_object() and
 * expected_full() describe the same record as JSON and as a struct; tests change a few fields and
 * compare the result or the exact error text. as_array() builds the positional form by walking
 * kKeys, so that list must follow the record's declaration order. Errors come in a different order
 * by form: objects are read in sorted key order and missing fields reported afterwards, arrays are
 * read by position until the elements run out.
 */
#include "search/search_filters.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/search_filter_keys.hpp"

namespace {

using gs::base::Json;
using gs::search::SearchFilters;

// The order counts: as_array() takes positions from it and the write test expects the text to
// follow it. as_array() indexes it modulo 32, so it needs at least 32 entries.
const std::vector<std::string>& kKeys = gs::testing::search_filter_keys();

// Holds all 32 fields. precio_maximo and rating_max are whole numbers here although the record
// keeps them as floating point, so reading this object also exercises that conversion. The parse
// result is dereferenced unchecked, so the text must stay valid JSON.
Json full_object() {
    return *gs::base::parse(R"({
        "year_start": 1990, "year_end": 1999, "have_min": -3, "have_max": 500, "want_min": 1, "want_max": 0,
        "max_versions": 4, "countries_selected": ["US", "UK"], "exclude_countries": [],
        "formats_selected": ["Vinyl"], "type_selected": "release", "genres": ["Electronic"], "styles": ["EBM"],
        "exclude_styles": ["Techno"], "strict_genre": true, "strict_style": false, "sin_anyo": false,
        "solo_en_venta": true, "solo_sold_out": false, "precio_minimo": 10.5, "precio_maximo": 40,
        "max_copias_venta": 3, "tope_resultados": 100, "youtube_status": "Si", "new_releases_only": true,
        "not_on_label_only": false, "exclude_various": true, "exclude_white_label": false,
        "exclude_no_photo": true, "rating_min": 3.5, "rating_max": 5, "sort_by": "year"
    })");
}

// Lists the object's values in key order, without the keys. A count below 32 cuts the record
// short; one above it wraps round, so with 34 elements index 32 holds year_start again and index
// 33 year_end.
Json as_array(const Json& object, std::size_t count = 32) {
    Json array = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        array.push_back(object.at(kKeys[i % 32]));
    }
    return array;
}

// Leaves want_max, exclude_countries, strict_style, sin_anyo, solo_sold_out, not_on_label_only and
// exclude_white_label to their defaults. Those have to be 0, empty or false to equal
// full_object(), so changing a default in the record fails the comparisons here.
SearchFilters expected_full() {
    SearchFilters f;
    f.year_start = 1990;
    f.year_end = 1999;
    f.have_min = -3;
    f.have_max = 500;
    f.want_min = 1;
    f.max_versions = 4;
    f.countries_selected = {"US", "UK"};
    f.formats_selected = {"Vinyl"};
    f.type_selected = "release";
    f.genres = {"Electronic"};
    f.styles = {"EBM"};
    f.exclude_styles = {"Techno"};
    f.strict_genre = true;
    f.solo_en_venta = true;
    f.precio_minimo = 10.5;
    f.precio_maximo = 40;
    f.max_copias_venta = 3;
    f.tope_resultados = 100;
    f.youtube_status = "Si";
    f.new_releases_only = true;
    f.exclude_various = true;
    f.exclude_no_photo = true;
    f.rating_min = 3.5;
    f.rating_max = 5;
    f.sort_by = "year";
    return f;
}

TEST(SearchFiltersRead, ReadsAFullObject) {
    auto got = SearchFilters::deserialize(full_object());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, expected_full());
}

// full_object() holds true for this key, so the false read here comes from the default and not
// from the input. Leaving the key out is accepted, but null is not, as the NullDefaulted case
// shows.
TEST(SearchFiltersRead, NewReleasesOnlyMayBeLeftOut) {
    Json object = full_object();
    object.erase("new_releases_only");
    auto got = SearchFilters::deserialize(object);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->new_releases_only);
}

TEST(SearchFiltersRead, UnknownKeysAreIgnoredWhateverTheyHold) {
    Json object = full_object();
    object["extra"] = nullptr;
    object["nested"] = Json::parse(R"({"a":[1,{"b":null}]})");
    object["YEAR_START"] = "ignored";
    EXPECT_EQ(*SearchFilters::deserialize(object), expected_full());
}

// Key matching is case-sensitive: Sort_By counts as an unknown key, which leaves sort_by missing.
TEST(SearchFiltersRead, AKeyInAnotherCaseDoesNotCount) {
    Json object = full_object();
    object.erase("sort_by");
    object["Sort_By"] = "year";
    EXPECT_EQ(SearchFilters::deserialize(object).error(), "missing field `sort_by`");
}

TEST(SearchFiltersRead, TheLaterOfTwoEqualKeysInTheTextIsRead) {
    std::string text = gs::base::dump(full_object());
    // Position 1 is just after the opening brace, so the wrong string comes first and the real
    // 1990 later in the text. Parsing keeps the later value, so the reader does not meet the
    // string.
    text.insert(1, R"("year_start":"wrong",)");
    auto value = gs::base::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(SearchFilters::deserialize(*value)->year_start, 1990);
}

TEST(SearchFiltersRead, IntegersConvertToFloatFields) {
    Json object = full_object();
    object["precio_minimo"] = 10;
    // The largest uint64, 2^64 - 1, has no exact double and rounds up to 2^64, hence the ldexp
    // below. An integer too large for i64 is still accepted for a float field.
    object["rating_max"] = std::numeric_limits<std::uint64_t>::max();
    auto got = SearchFilters::deserialize(object);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->precio_minimo, 10.0);
    EXPECT_EQ(got->rating_max, std::ldexp(1.0, 64));
}

TEST(SearchFiltersRead, IntegerBoundsOfI64) {
    Json object = full_object();
    object["have_max"] = Json::parse("9223372036854775807");
    object["have_min"] = Json::parse("-9223372036854775808");
    auto got = SearchFilters::deserialize(object);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->have_max, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(got->have_min, std::numeric_limits<std::int64_t>::min());
}

TEST(SearchFiltersRead, EmptyListsAreOrdinary) {
    Json object = full_object();
    object["genres"] = Json::array();
    EXPECT_TRUE(SearchFilters::deserialize(object)->genres.empty());
}

// One edit of full_object() and the error it must cause. Keys in remove are erased before those in
// set are written, so a key in both would end up present.
struct ObjectCase {
    const char* name;
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> set;  // key, JSON text
    const char* error;
    friend void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }
};

class SearchFiltersObjectErrors : public testing::TestWithParam<ObjectCase> {};

TEST_P(SearchFiltersObjectErrors, ReportTheReadersText) {
    Json object = full_object();
    for (const auto& key : GetParam().remove) {
        object.erase(key);
    }
    for (const auto& [key, text] : GetParam().set) {
        // Starting from text keeps the spelling of numbers: 2.0 and 1e3 arrive as floating point,
        // where 2 would be an integer.
        object[key] = *gs::base::parse(text);
    }
    auto got = SearchFilters::deserialize(object);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), GetParam().error);
}

// The first cases fix which error wins. With tope_resultados and year_start gone, year_start is
// named, as missing fields go by declaration order and not by alphabet. A wrong genres beats a
// missing sort_by, so values are checked before absences. With year_start and genres both wrong,
// genres is reported because it sorts first. The later cases fix the wording: 2.0 is refused for
// i64 although it is whole, 1e3 is shown as 1000.0, and strings are quoted with their escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFiltersObjectErrors,
    testing::Values(
        ObjectCase{
            "FirstMissingInDeclarationOrder", {"tope_resultados", "year_start"}, {}, "missing field `year_start`"},
        ObjectCase{"MissingSortBy", {"sort_by"}, {}, "missing field `sort_by`"},
        ObjectCase{"WrongValueBeforeMissing",
                   {"sort_by"},
                   {{"genres", "1"}},
                   "invalid type: integer `1`, expected a sequence"},
        ObjectCase{"SortedKeyDecides",
                   {},
                   {{"year_start", "\"1995\""}, {"genres", "1"}},
                   "invalid type: integer `1`, expected a sequence"},
        ObjectCase{"Fraction", {}, {{"max_versions", "2.5"}}, "invalid type: floating point `2.5`, expected i64"},
        ObjectCase{"WholeFloat", {}, {{"max_versions", "2.0"}}, "invalid type: floating point `2.0`, expected i64"},
        ObjectCase{"Exponent", {}, {{"year_end", "1e3"}}, "invalid type: floating point `1000.0`, expected i64"},
        ObjectCase{"AboveI64",
                   {},
                   {{"have_max", "9223372036854775808"}},
                   "invalid value: integer `9223372036854775808`, expected i64"},
        ObjectCase{"NullList", {}, {{"genres", "null"}}, "invalid type: null, expected a sequence"},
        ObjectCase{
            "NumberInList", {}, {{"genres", R"(["Electronic", 5])"}}, "invalid type: integer `5`, expected a string"},
        ObjectCase{"NullDefaulted", {}, {{"new_releases_only", "null"}}, "invalid type: null, expected a boolean"},
        ObjectCase{
            "StringForBool", {}, {{"strict_genre", "\"true\""}}, "invalid type: string \"true\", expected a boolean"},
        ObjectCase{"NullFloat", {}, {{"rating_min", "null"}}, "invalid type: null, expected f64"},
        ObjectCase{"MapForText", {}, {{"sort_by", "{}"}}, "invalid type: map, expected a string"},
        ObjectCase{"ListForText", {}, {{"type_selected", "[]"}}, "invalid type: sequence, expected a string"},
        ObjectCase{"Escaped", {}, {{"year_start", R"("a\"b\\")"}}, R"(invalid type: string "a\"b\\", expected i64)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SearchFiltersRead, EmptyObjectMissesYearStart) {
    EXPECT_EQ(SearchFilters::deserialize(Json::object()).error(), "missing field `year_start`");
}

TEST(SearchFiltersRead, ReadsThePositionalForm) {
    auto got = SearchFilters::deserialize(as_array(full_object()));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, expected_full());
}

struct LengthCase {
    std::size_t count;
    const char* error;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.count; }
};

class SearchFiltersArrayLength : public testing::TestWithParam<LengthCase> {};

// The number in the error is not always the element count. new_releases_only is the 25th field and
// may be left out, so with 24 elements it takes its default and the next field, not_on_label_only,
// is the first one missed: length 25. With 25 elements that same field is missed, giving 25 again.
// Arrays longer than 32 report their full count.
TEST_P(SearchFiltersArrayLength, NamesTheLengthQuirkAndAll) {
    auto got = SearchFilters::deserialize(as_array(full_object(), GetParam().count));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SearchFiltersArrayLength,
    testing::Values(LengthCase{0, "invalid length 0, expected struct SearchFilters with 32 elements"},
                    LengthCase{1, "invalid length 1, expected struct SearchFilters with 32 elements"},
                    LengthCase{23, "invalid length 23, expected struct SearchFilters with 32 elements"},
                    // position 24 may run out; 25 is then the missing one
                    LengthCase{24, "invalid length 25, expected struct SearchFilters with 32 elements"},
                    LengthCase{25, "invalid length 25, expected struct SearchFilters with 32 elements"},
                    LengthCase{31, "invalid length 31, expected struct SearchFilters with 32 elements"},
                    LengthCase{33, "invalid length 33, expected fewer elements in array"},
                    LengthCase{40, "invalid length 40, expected fewer elements in array"}));

// Elements are checked as they are read, ahead of the length. Three elements with a bad first one
// give a type error rather than length 3, and so do 34 elements with a bad sort_by at index 31.
TEST(SearchFiltersRead, ElementErrorsComeBeforeLength) {
    Json array = as_array(full_object(), 3);
    array[0] = "1995";
    EXPECT_EQ(SearchFilters::deserialize(array).error(), "invalid type: string \"1995\", expected i64");
    Json longer = as_array(full_object(), 34);
    longer[31] = 5;
    EXPECT_EQ(SearchFilters::deserialize(longer).error(), "invalid type: integer `5`, expected a string");
}

TEST(SearchFiltersRead, OtherValuesAreNoRecord) {
    EXPECT_EQ(SearchFilters::deserialize(Json(nullptr)).error(), "invalid type: null, expected struct SearchFilters");
    EXPECT_EQ(SearchFilters::deserialize(Json(5)).error(), "invalid type: integer `5`, expected struct SearchFilters");
    EXPECT_EQ(SearchFilters::deserialize(Json("x")).error(),
              "invalid type: string \"x\", expected struct SearchFilters");
    EXPECT_EQ(SearchFilters::deserialize(Json(1.5)).error(),
              "invalid type: floating point `1.5`, expected struct SearchFilters");
}

TEST(SearchFiltersWrite, TextKeepsDeclarationOrderCompactly) {
    SearchFilters f = expected_full();
    // Shows that a field the reader may default is still written when it holds false.
    f.new_releases_only = false;
    const std::string text = f.serialize();
    EXPECT_TRUE(text.starts_with(R"({"year_start":1990,"year_end":1999,"have_min":-3,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("rating_min":3.5,"rating_max":5.0,"sort_by":"year"})")) << text;
    EXPECT_NE(text.find(R"("precio_minimo":10.5,)"), std::string::npos);
    EXPECT_NE(text.find(R"("new_releases_only":false,)"), std::string::npos);
    // Works as a check for compactness because no value in expected_full() contains a space.
    EXPECT_EQ(text.find(' '), std::string::npos);
    std::size_t last = 0;
    for (const auto& key : kKeys) {
        // The leading quote keeps styles from matching inside exclude_styles.
        const auto at = text.find("\"" + key + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, last) << key;
        last = at;
    }
}

// The value form orders keys by alphabet instead of declaration: countries_selected comes first,
// and youtube_status last because year_start sorts before it.
TEST(SearchFiltersWrite, ValueFormHasSortedKeys) {
    const std::string text = gs::base::dump(expected_full().serialize_value());
    EXPECT_TRUE(text.starts_with(R"({"countries_selected":["US","UK"],)")) << text;
    EXPECT_TRUE(text.ends_with(R"("youtube_status":"Si"})")) << text;
    EXPECT_EQ(expected_full().serialize_value().size(), 32u);
}

TEST(SearchFiltersWrite, BothFormsReadBack) {
    const SearchFilters f = expected_full();
    EXPECT_EQ(*SearchFilters::deserialize(f.serialize_value()), f);
    EXPECT_EQ(*SearchFilters::deserialize(*gs::base::parse(f.serialize())), f);
    EXPECT_EQ(*SearchFilters::deserialize(*gs::base::parse(gs::base::dump(f.serialize_value()))), f);
}

// JSON has no NaN or infinity, so null is written instead. The reader refuses null for a float, so
// such a record can be written but not read back.
TEST(SearchFiltersWrite, NonFiniteFloatsBecomeNull) {
    SearchFilters f = expected_full();
    f.rating_min = std::nan("");
    f.precio_maximo = std::numeric_limits<double>::infinity();
    EXPECT_NE(f.serialize().find(R"("precio_maximo":null,)"), std::string::npos);
    EXPECT_NE(f.serialize().find(R"("rating_min":null,)"), std::string::npos);
    EXPECT_TRUE(f.serialize_value()["rating_min"].is_null());
    // sorted: precio_maximo comes before rating_min
    EXPECT_EQ(SearchFilters::deserialize(*gs::base::parse(f.serialize())).error(), "invalid type: null, expected f64");
}

TEST(SearchFiltersWrite, TextsAreEscaped) {
    SearchFilters f = expected_full();
    f.sort_by = "a\"b\n";
    EXPECT_TRUE(f.serialize().ends_with(R"("sort_by":"a\"b\n"})"));
}

TEST(SearchFiltersClone, IsIndependent) {
    SearchFilters original = expected_full();
    const SearchFilters copy = original.clone();
    // Grows a list, replaces a string and empties a list; a copy that shared storage with the
    // original would show these changes.
    original.genres.push_back("Rock");
    original.sort_by = "added";
    original.countries_selected.clear();
    EXPECT_EQ(copy, expected_full());
}

}  // namespace
