/*
 * Checks which releases a set of search filters lets through. Each table row starts from the
 * neutral filters, lets its own function change them, and compares the verdict of passes_details
 * on its release text with the expected one. The tables are grouped by kind of filter and share
 * one parameterized test body. Plain tests at the end cover values that are not objects, the
 * normalizing of text sets and the reading of a rating.
 */
#include "discogs/release_filter.hpp"

#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

namespace {

using gs::base::Json;
using gs::search::SearchFilters;

// Every test off, the years 1995 to 1995.
SearchFilters open_filters() {
    SearchFilters f;
    // The bounds are never neutral: a release needs a readable year of 1995 to pass them. That is
    // why the rows for other filters carry "year":1995; without it a row expecting a drop would
    // succeed because of its year and prove nothing about its own filter.
    f.year_start = 1995;
    f.year_end = 1995;
    f.type_selected = "Todos";
    // Releases without a videos field pass under this value; the rows that demand or refuse videos
    // set "Si" or "No" instead.
    f.youtube_status = "Todos";
    f.sort_by = "relevance";
    return f;
}

// One row: a function that edits the neutral filters, the release to judge and the expected
// verdict. The function is a plain pointer, so the lambdas in the tables must not capture
// anything.
struct FilterCase {
    const char* name;
    void (*set)(SearchFilters&);
    const char* release;  // JSON text
    bool keep;
    const char* fallback_thumb = nullptr;
    // GoogleTest finds this through argument-dependent lookup and shows the row's name in reports
    // instead of the raw bytes of the struct.
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class PassesDetails : public testing::TestWithParam<FilterCase> {};

TEST_P(PassesDetails, KeepsOrDrops) {
    SearchFilters filters = open_filters();
    GetParam().set(filters);
    auto release = gs::base::parse(GetParam().release);
    // ASSERT ends the test on broken JSON text, because the parsed value is dereferenced below.
    ASSERT_TRUE(release.has_value()) << GetParam().release;
    std::optional<std::string_view> fallback;
    if (GetParam().fallback_thumb != nullptr) {
        // Set only when the row names an address, so that no fallback and an empty address stay
        // different inputs. The view points at a string literal and outlives the call.
        fallback = GetParam().fallback_thumb;
    }
    EXPECT_EQ(gs::discogs::passes_details(*release, filters, fallback), GetParam().keep) << GetParam().release;
}

// For rows in which the neutral filters alone decide.
void none(SearchFilters&) {}

// A year counts when it is an integer or an integer written as text; 1995.0 counts as no year.
// With sin_anyo the test turns round: a missing, null, float, zero or unreadable year is kept,
// 1995 is dropped, and the bounds no longer matter. NegativeHave shows that a have count of -1 is
// dropped even by the neutral filters; a negative have_min is needed to admit it.
INSTANTIATE_TEST_SUITE_P(
    Year, PassesDetails,
    testing::Values(
        FilterCase{"InRange", none, R"({"year":1995,"genres":["x"],"videos":[1],"num_for_sale":9})", true},
        FilterCase{"Before", none, R"({"year":1994})", false}, FilterCase{"After", none, R"({"year":1996})", false},
        FilterCase{"Missing", none, R"({})", false}, FilterCase{"Null", none, R"({"year":null})", false},
        FilterCase{"Float", none, R"({"year":1995.0})", false}, FilterCase{"Zero", none, R"({"year":0})", false},
        FilterCase{"Text", none, R"({"year":"1995"})", true},
        FilterCase{"NegativeHave", none, R"({"year":1995,"community":{"have":-1}})", false},
        FilterCase{"SinAnyoMissing", [](SearchFilters& f) { f.sin_anyo = true; }, R"({})", true},
        FilterCase{"SinAnyoNull", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":null})", true},
        FilterCase{"SinAnyoFloat", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":1995.0})", true},
        FilterCase{"SinAnyoZero", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":0})", true},
        FilterCase{"SinAnyoInteger", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":1995})", false},
        FilterCase{"SinAnyoText", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":"1995"})", false},
        FilterCase{"SinAnyoIgnoresBounds", [](SearchFilters& f) { f.sin_anyo = true; }, R"({"year":"abc"})", true}),
    [](const auto& test) { return std::string(test.param.name); });

// Names are compared trimmed and in lower case, beyond ASCII too, but accents still count:
// "Électronique" does not meet "electronique". The release must hold each selected genre, and the
// strict flag also refuses extra ones, so Electronic against "electronic " and Pop passes without
// the flag and fails with it. An empty or blank selection sets no condition, strict or not. Styles
// given as a text instead of a list count as no styles.
INSTANTIATE_TEST_SUITE_P(
    GenresStyles, PassesDetails,
    testing::Values(FilterCase{"GenreSubset", [](SearchFilters& f) { f.genres = {"Electronic"}; },
                               R"({"year":1995,"genres":["electronic ","Pop"]})", true},
                    FilterCase{"GenreStrictExtra",
                               [](SearchFilters& f) {
                                   f.genres = {"Electronic"};
                                   f.strict_genre = true;
                               },
                               R"({"year":1995,"genres":["electronic ","Pop"]})", false},
                    FilterCase{"GenreStrictExact",
                               [](SearchFilters& f) {
                                   f.genres = {"Electronic"};
                                   f.strict_genre = true;
                               },
                               R"({"year":1995,"genres":["Electronic"]})", true},
                    FilterCase{"EveryGenreRequired",
                               [](SearchFilters& f) {
                                   // Holding Electronic is not enough: the absence of Rock alone
                                   // drops the release.
                                   f.genres = {"Electronic", "Rock"};
                               },
                               R"({"year":1995,"genres":["Electronic"]})", false},
                    FilterCase{"StrictStyleEmptySelection", [](SearchFilters& f) { f.strict_style = true; },
                               R"({"year":1995,"styles":["House"]})", true},
                    FilterCase{"BlankGenreNoCondition", [](SearchFilters& f) { f.genres = {"  "}; }, R"({"year":1995})",
                               true},
                    FilterCase{"StyleMissing", [](SearchFilters& f) { f.styles = {"EBM"}; },
                               R"({"year":1995,"styles":"EBM"})", false},
                    FilterCase{"StyleStrictDuplicatesFallTogether",
                               [](SearchFilters& f) {
                                   // Both spellings normalize to "ebm", so the selection is a set
                                   // of one and equals the release's set. Compared by the length
                                   // of the raw list, two against one, the strict test would fail.
                                   f.styles = {"EBM", "ebm"};
                                   f.strict_style = true;
                               },
                               R"({"year":1995,"styles":["EBM"]})", true},
                    FilterCase{"ExcludedStyle", [](SearchFilters& f) { f.exclude_styles = {"Techno"}; },
                               R"({"year":1995,"styles":["House","techno"]})", false},
                    FilterCase{"ExcludedStyleAbsent", [](SearchFilters& f) { f.exclude_styles = {"Techno"}; },
                               R"({"year":1995,"styles":["House"]})", true},
                    FilterCase{"AccentsCount", [](SearchFilters& f) { f.genres = {"Électronique"}; },
                               R"({"year":1995,"genres":["electronique"]})", false},
                    FilterCase{"UnicodeCase", [](SearchFilters& f) { f.genres = {"ÉLECTRONIQUE"}; },
                               R"({"year":1995,"genres":["électronique\u00a0"]})", true}),
    [](const auto& test) { return std::string(test.param.name); });

// A format selection is met by a format's name or by one of its descriptions, so a CD described as
// "vinyl" passes for Vinyl. Blank entries differ from blank genres here: a lone blank format drops
// even a Vinyl release, and a lone blank country drops a release without a country. A missing
// country fails a selection but passes an exclusion.
INSTANTIATE_TEST_SUITE_P(
    FormatsCountries, PassesDetails,
    testing::Values(FilterCase{"FormatName", [](SearchFilters& f) { f.formats_selected = {"Vinyl"}; },
                               R"({"year":1995,"formats":[{"name":"Vinyl"}]})", true},
                    FilterCase{"FormatDescription", [](SearchFilters& f) { f.formats_selected = {"Vinyl"}; },
                               R"({"year":1995,"formats":[{"name":"CD","descriptions":["vinyl"]}]})", true},
                    FilterCase{"FormatAbsent",
                               [](SearchFilters& f) {
                                   f.formats_selected = {"Vinyl", "Cassette"};
                               },
                               R"({"year":1995,"formats":[{"name":"CD"}]})", false},
                    FilterCase{"BlankFormatDropsAll", [](SearchFilters& f) { f.formats_selected = {" "}; },
                               R"({"year":1995,"formats":[{"name":"Vinyl"}]})", false},
                    FilterCase{"CountryTrimmed", [](SearchFilters& f) { f.countries_selected = {"Germany"}; },
                               R"({"year":1995,"country":"germany "})", true},
                    FilterCase{"CountryMissing", [](SearchFilters& f) { f.countries_selected = {"Germany"}; },
                               R"({"year":1995})", false},
                    FilterCase{"BlankCountryList", [](SearchFilters& f) { f.countries_selected = {" "}; },
                               R"({"year":1995})", false},
                    FilterCase{"ExcludedCountryMissing", [](SearchFilters& f) { f.exclude_countries = {"Germany"}; },
                               R"({"year":1995})", true},
                    FilterCase{"ExcludedCountry", [](SearchFilters& f) { f.exclude_countries = {"Germany"}; },
                               R"({"year":1995,"country":"GERMANY"})", false}),
    [](const auto& test) { return std::string(test.param.name); });

// Not On Label tolerates a leading space and a remark after it, and skips a label whose name is a
// number. White Label and Various must match as whole names: "White Labels" and "Various Artists"
// are kept, and Various as second artist does no harm. The fallback address counts as a photo
// unless it is a placeholder. Status texts are case-sensitive, so "si" asks for nothing. The ~ in
// some raw strings is needed because their JSON contains the )" that would end a plain one.
INSTANTIATE_TEST_SUITE_P(
    Flags, PassesDetails,
    testing::Values(
        FilterCase{"NotOnLabelRemark", [](SearchFilters& f) { f.not_on_label_only = true; },
                   R"~({"year":1995,"labels":[{"name":5},{"name":" Not On Label (Self-released)"}]})~", true},
        FilterCase{"NotOnLabelNoLabels", [](SearchFilters& f) { f.not_on_label_only = true; }, R"({"year":1995})",
                   false},
        FilterCase{"NotOnLabelEmptyLabels", [](SearchFilters& f) { f.not_on_label_only = true; },
                   R"({"year":1995,"labels":[]})", false},
        FilterCase{"NotOnLabelOther", [](SearchFilters& f) { f.not_on_label_only = true; },
                   R"({"year":1995,"labels":[{"name":"Warp"}]})", false},
        FilterCase{"WhiteLabel", [](SearchFilters& f) { f.exclude_white_label = true; },
                   R"({"year":1995,"formats":[{"name":"Vinyl","descriptions":["White Label"]}]})", false},
        FilterCase{"WhiteLabelsPlural", [](SearchFilters& f) { f.exclude_white_label = true; },
                   R"({"year":1995,"formats":[{"name":"Vinyl","descriptions":["White Labels"]}]})", true},
        FilterCase{"VariousSort", [](SearchFilters& f) { f.exclude_various = true; },
                   R"({"year":1995,"artists_sort":"  VARIOUS "})", false},
        FilterCase{"VariousArtistField", [](SearchFilters& f) { f.exclude_various = true; },
                   R"({"year":1995,"artist":"Various"})", false},
        FilterCase{"VariousFirstArtist", [](SearchFilters& f) { f.exclude_various = true; },
                   R"({"year":1995,"artists":[{"name":"various"}]})", false},
        FilterCase{"VariousArtistsLonger", [](SearchFilters& f) { f.exclude_various = true; },
                   R"({"year":1995,"artists":[{"name":"Various Artists"}]})", true},
        FilterCase{"VariousSecondArtist", [](SearchFilters& f) { f.exclude_various = true; },
                   R"({"year":1995,"artists":[{"name":"A"},{"name":"Various"}]})", true},
        FilterCase{"PhotoFromFallback", [](SearchFilters& f) { f.exclude_no_photo = true; }, R"({"year":1995})", true,
                   "https://img/x.jpg"},
        FilterCase{"PhotoNone", [](SearchFilters& f) { f.exclude_no_photo = true; }, R"({"year":1995})", false},
        FilterCase{"PhotoPlaceholderFallback", [](SearchFilters& f) { f.exclude_no_photo = true; }, R"({"year":1995})",
                   false, "https://s/spacer.gif"},
        FilterCase{"PhotoOwn", [](SearchFilters& f) { f.exclude_no_photo = true; },
                   R"({"year":1995,"images":[{"uri":"https://img/y.jpg"}]})", true},
        FilterCase{"VideosSiMissing", [](SearchFilters& f) { f.youtube_status = "Si"; }, R"({"year":1995})", false},
        FilterCase{"VideosSiEmpty", [](SearchFilters& f) { f.youtube_status = "Si"; }, R"({"year":1995,"videos":[]})",
                   false},
        FilterCase{"VideosSiPresent", [](SearchFilters& f) { f.youtube_status = "Si"; },
                   R"({"year":1995,"videos":[{}]})", true},
        FilterCase{"VideosNoPresent", [](SearchFilters& f) { f.youtube_status = "No"; },
                   R"({"year":1995,"videos":[{}]})", false},
        FilterCase{"VideosLowerSi", [](SearchFilters& f) { f.youtube_status = "si"; }, R"({"year":1995})", true}),
    [](const auto& test) { return std::string(test.param.name); });

// Bounds are inclusive, and counts may be texts: have "10" passes a maximum of 10. A missing have
// or num_for_sale acts like zero, so it fails a minimum of 5 and passes as sold out. Ratings and
// prices differ: a bound on either side needs a value, so a release without one is dropped even by
// a maximum, and an average of 0 is no rating. The price is looked at only when a bound is set,
// hence "junk" passes without one. Infinity passes a minimum and fails a maximum.
INSTANTIATE_TEST_SUITE_P(
    Counts, PassesDetails,
    testing::Values(
        FilterCase{"HaveMinNoCommunity", [](SearchFilters& f) { f.have_min = 5; }, R"({"year":1995})", false},
        FilterCase{"HaveNoUpperBound", [](SearchFilters& f) { f.have_min = 5; },
                   R"({"year":1995,"community":{"have":100000}})", true},
        FilterCase{"HaveAboveMax", [](SearchFilters& f) { f.have_max = 10; },
                   R"({"year":1995,"community":{"have":11}})", false},
        FilterCase{"HaveAtMax", [](SearchFilters& f) { f.have_max = 10; }, R"({"year":1995,"community":{"have":"10"}})",
                   true},
        FilterCase{"NegativeMinAdmitsNegative", [](SearchFilters& f) { f.have_min = -5; },
                   R"({"year":1995,"community":{"have":-3}})", true},
        FilterCase{"WantBelowMin", [](SearchFilters& f) { f.want_min = 2; }, R"({"year":1995,"community":{"want":1}})",
                   false},
        FilterCase{"WantAboveMax", [](SearchFilters& f) { f.want_max = 2; }, R"({"year":1995,"community":{"want":3}})",
                   false},
        FilterCase{"RatingMaxAloneNeedsRating", [](SearchFilters& f) { f.rating_max = 4; }, R"({"year":1995})", false},
        FilterCase{"RatingZeroIsNone", [](SearchFilters& f) { f.rating_max = 4; },
                   R"({"year":1995,"community":{"rating":{"average":0}}})", false},
        FilterCase{"RatingAtMax", [](SearchFilters& f) { f.rating_max = 4; },
                   R"({"year":1995,"community":{"rating":{"average":4}}})", true},
        FilterCase{"RatingBelowMin", [](SearchFilters& f) { f.rating_min = 4.5; },
                   R"({"year":1995,"community":{"rating":{"average":4.49}}})", false},
        FilterCase{"ForSaleMissing", [](SearchFilters& f) { f.solo_en_venta = true; }, R"({"year":1995})", false},
        FilterCase{"SoldOutMissing", [](SearchFilters& f) { f.solo_sold_out = true; }, R"({"year":1995})", true},
        FilterCase{"SoldOutWithCopies", [](SearchFilters& f) { f.solo_sold_out = true; },
                   R"({"year":1995,"num_for_sale":1})", false},
        FilterCase{"BothSaleFlags",
                   [](SearchFilters& f) {
                       // The flags are separate conditions that must both hold, not a pair that
                       // cancels out. One copy meets the first and fails the second.
                       f.solo_en_venta = true;
                       f.solo_sold_out = true;
                   },
                   R"({"year":1995,"num_for_sale":1})", false},
        FilterCase{"MaxCopies", [](SearchFilters& f) { f.max_copias_venta = 2; }, R"({"year":1995,"num_for_sale":3})",
                   false},
        FilterCase{"PriceAtMin", [](SearchFilters& f) { f.precio_minimo = 10; }, R"({"year":1995,"lowest_price":10})",
                   true},
        FilterCase{"PriceNull", [](SearchFilters& f) { f.precio_minimo = 10; }, R"({"year":1995,"lowest_price":null})",
                   false},
        FilterCase{"PriceMissing", [](SearchFilters& f) { f.precio_minimo = 10; }, R"({"year":1995})", false},
        FilterCase{"PriceText", [](SearchFilters& f) { f.precio_maximo = 20; },
                   R"({"year":1995,"lowest_price":"19.99"})", true},
        FilterCase{"PriceAboveMax", [](SearchFilters& f) { f.precio_maximo = 20; },
                   R"({"year":1995,"lowest_price":20.01})", false},
        FilterCase{"PriceNotReadWithoutBounds", none, R"({"year":1995,"lowest_price":"junk"})", true},
        // a NaN price meets neither bound
        FilterCase{"PriceNanMin", [](SearchFilters& f) { f.precio_minimo = 10; },
                   R"({"year":1995,"lowest_price":"nan"})", false},
        FilterCase{"PriceNanMax", [](SearchFilters& f) { f.precio_maximo = 10; },
                   R"({"year":1995,"lowest_price":"NaN"})", false},
        FilterCase{"PriceInfinityMax", [](SearchFilters& f) { f.precio_maximo = 10; },
                   R"({"year":1995,"lowest_price":"inf"})", false},
        FilterCase{"PriceInfinityMin", [](SearchFilters& f) { f.precio_minimo = 10; },
                   R"({"year":1995,"lowest_price":"inf"})", true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PassesDetails, NotAnObjectIsJudgedByDefaults) {
    SearchFilters filters = open_filters();
    // An array or a text has no fields and reads like a release without a year: kept when sin_anyo
    // asks for such releases, dropped by the 1995 bounds otherwise.
    filters.sin_anyo = true;
    EXPECT_TRUE(gs::discogs::passes_details(Json::array(), filters, std::nullopt));
    filters.sin_anyo = false;
    EXPECT_FALSE(gs::discogs::passes_details(Json("x"), filters, std::nullopt));
}

TEST(NormalizeSet, TrimsLowersAndDropsBlanks) {
    // Six entries become three: " Rock " and "rock" fall together, the empty text and the
    // ideographic space vanish, and the space inside "Hip Hop" stays.
    EXPECT_EQ(gs::discogs::normalize_set({" Rock ", "rock", "", "\u3000", "Hip Hop", "ÉTÉ"}),
              (std::unordered_set<std::string>{"rock", "hip hop", "été"}));
}

TEST(ExtractRating, NeedsAPositiveNumber) {
    // 3.25 and 4 are exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ(gs::discogs::extract_rating(*gs::base::parse(R"({"community":{"rating":{"average":3.25}}})")), 3.25);
    EXPECT_EQ(gs::discogs::extract_rating(*gs::base::parse(R"({"community":{"rating":{"average":4}}})")), 4.0);
    // Each text breaks the path to the average at another point: no community, one that is no
    // object, a null rating, a null average, a text, a negative number. Unlike prices and have
    // counts, a rating written as text is not read.
    for (const char* text :
         {R"({})", R"({"community":5})", R"({"community":{"rating":null}})",
          R"({"community":{"rating":{"average":null}}})", R"({"community":{"rating":{"average":"4"}}})",
          R"({"community":{"rating":{"average":-0.5}}})"}) {
        EXPECT_EQ(gs::discogs::extract_rating(*gs::base::parse(text)), std::nullopt) << text;
    }
}

}  // namespace
