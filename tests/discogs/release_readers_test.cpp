/*
 * Checks the readers that turn loosely typed Discogs JSON into typed values, and build_card, which
 * merges a search hit and a release into one card. The card table feeds pairs of JSON texts to
 * build_card and lets each row inspect the fields it cares about. The remaining tests take the
 * smaller readers on their own: thumbnails, image addresses, text lists, integers and
 * floating-point numbers. Throughout, a value of the wrong type is treated as absent and does not
 * raise an error.
 */
#include "discogs/release_readers.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

namespace {

using gs::base::Json;
using gs::discogs::build_card;
using gs::search::SearchCard;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A broken literal
// is thus recorded as a failure, and the test goes on with a null value.
Json j(std::string_view text) {
    auto value = gs::base::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

// One row of the card table: a hit, a release, and what the card holds.
struct CardCase {
    const char* name;
    const char* hit;
    const char* release;
    // Holds the row's own expectations, since each row looks at different fields. It is a plain
    // function pointer, so the lambdas cannot capture.
    void (*check)(const SearchCard&);
    friend void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }
};

class BuildCard : public testing::TestWithParam<CardCase> {};

TEST_P(BuildCard, FillsTheCardFromReleaseThenHit) {
    const SearchCard card = build_card(j(GetParam().hit), j(GetParam().release));
    GetParam().check(card);
    // Holds for each row: build_card leaves this flag off whatever the input.
    EXPECT_FALSE(card.unchanged);
}

// For most fields a usable value in the release goes before the hit's. An empty title is usable
// and wins; a title of 5 or a price of "12,50" is not, and the hit's value is taken. The year is
// read from the release only. Listed artists are joined by each one's own join text: a comma hugs
// the name before it, other joins get one space on each side, an empty or absent join is one
// space, entries without a name are skipped, and the last join is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildCard,
    testing::Values(
        CardCase{"TitleFromHit", R"({"title":"Foo"})", R"({})", [](const SearchCard& c) { EXPECT_EQ(c.title, "Foo"); }},
        CardCase{"EmptyReleaseTitleWins", R"({"title":"Foo"})", R"({"title":""})",
                 [](const SearchCard& c) { EXPECT_EQ(c.title, ""); }},
        CardCase{"NonTextTitleFallsBack", R"({"title":"Foo"})", R"({"title":5})",
                 [](const SearchCard& c) { EXPECT_EQ(c.title, "Foo"); }},
        CardCase{"ArtistsBeforeTheHitsArtist", R"({"artist":"Hit Artist"})", R"({"artists":[{"name":"Listed"}]})",
                 [](const SearchCard& c) { EXPECT_EQ(c.artist, "Listed"); }},
        CardCase{"ArtistFromHitWhenNoArtistIsNamed", R"({"artist":"Hit Artist","title":"A - B"})",
                 R"({"artists":[{"id":1},{"name":null}]})",
                 [](const SearchCard& c) {
                     // Neither list entry has a text as its name, so the list counts as naming
                     // nobody.
                     EXPECT_EQ(c.artist, "Hit Artist");
                     EXPECT_EQ(c.title, "A - B") << "a hit with its own artist keeps its title whole";
                 }},
        CardCase{"ArtistsJoinedAsDiscogsShowsThem", R"({"title":"Hit - Title"})",
                 R"({"artists":[{"name":"Ann","join":"&"},{"name":"Bob","join":","},{"name":"Cy","join":" Feat. "},
                                {"id":7},{"name":"Di","join":""},{"name":"Ed"},{"name":"Flo","join":"&"}]})",
                 [](const SearchCard& c) { EXPECT_EQ(c.artist, "Ann & Bob, Cy Feat. Di Ed Flo"); }},
        // A master whose main release could not be fetched, with its search hit.
        CardCase{"MasterWithoutArtistsSortOrCommunity",
                 R"({"type":"master","title":"DJ Healer - Nothing 2 Loose","community":{"have":"310","want":95}})",
                 R"({"title":"Nothing 2 Loose","main_release":11849140,
                     "artists":[{"name":"DJ Healer","anv":"","join":"","role":"","id":5017385,
                                 "resource_url":"https://api.discogs.com/artists/5017385"}]})",
                 [](const SearchCard& c) {
                     // The artist comes from the release's list, so the hit's combined title is
                     // not needed for either field. The counts come from the hit, where "310" is a
                     // text and 95 a number.
                     EXPECT_EQ(c.artist, "DJ Healer");
                     EXPECT_EQ(c.title, "Nothing 2 Loose");
                     EXPECT_EQ(c.have, 310);
                     EXPECT_EQ(c.want, 95);
                 }},
        CardCase{"ArtistAndTitleFromTheHitsTitle", R"({"title":"Prins Thomas - Rainbow - Remixes"})", R"({})",
                 [](const SearchCard& c) {
                     // The hit's title is cut at the first " - " only, so the second one stays
                     // inside the title.
                     EXPECT_EQ(c.artist, "Prins Thomas");
                     EXPECT_EQ(c.title, "Rainbow - Remixes");
                 }},
        CardCase{"HitTitleWithoutSeparator", R"({"title":"Untitled-Mix"})", R"({"title":null})",
                 [](const SearchCard& c) {
                     // A hyphen without spaces around it is no separator. The whole text stays the
                     // title and the artist remains empty.
                     EXPECT_EQ(c.artist, "");
                     EXPECT_EQ(c.title, "Untitled-Mix");
                 }},
        CardCase{"ReleaseTitleBeforeTheSplitHitTitle", R"({"title":"A - B"})", R"({"title":"Own"})",
                 [](const SearchCard& c) {
                     // The hit's title still supplies the artist, though its second half loses to
                     // the release's own title.
                     EXPECT_EQ(c.artist, "A");
                     EXPECT_EQ(c.title, "Own");
                 }},
        CardCase{"CommunityOfTheDetailsBeforeTheHits", R"({"community":{"have":9,"want":8}})",
                 R"({"community":{"have":3,"want":null}})",
                 [](const SearchCard& c) {
                     // The two counts fall back one by one: have is 3 in the release, while its
                     // null want gives way to the hit's 8.
                     EXPECT_EQ(c.have, 3);
                     EXPECT_EQ(c.want, 8);
                 }},
        CardCase{"ArtistsSortFirst", R"({"artist":"Hit"})", R"({"artists_sort":"Sorted"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.artist, "Sorted"); }},
        CardCase{"YearAsText", R"({})", R"({"year":"1995"})", [](const SearchCard& c) { EXPECT_EQ(c.year, 1995); }},
        CardCase{"YearAsFloat", R"({})", R"({"year":1995.0})",
                 [](const SearchCard& c) { EXPECT_EQ(c.year, std::nullopt); }},
        CardCase{"YearNull", R"({})", R"({"year":null})", [](const SearchCard& c) { EXPECT_EQ(c.year, std::nullopt); }},
        CardCase{"YearNeverFromHit", R"({"year":1990})", R"({})",
                 [](const SearchCard& c) { EXPECT_EQ(c.year, std::nullopt); }},
        CardCase{"NoCommunity", R"({})", R"({})",
                 [](const SearchCard& c) {
                     // Counts default to 0, but an absent rating stays empty, so that no rating is
                     // never shown as a low one.
                     EXPECT_EQ(c.have, 0);
                     EXPECT_EQ(c.want, 0);
                     EXPECT_EQ(c.rating, std::nullopt);
                 }},
        CardCase{"Community", R"({})", R"({"community":{"have":"12","want":3,"rating":{"average":4}}})",
                 [](const SearchCard& c) {
                     // A count may be written as text; the average may not, as the RatingText row
                     // shows.
                     EXPECT_EQ(c.have, 12);
                     EXPECT_EQ(c.want, 3);
                     EXPECT_EQ(c.rating, 4.0);
                 }},
        CardCase{"RatingZero", R"({})", R"({"community":{"rating":{"average":0}}})",
                 [](const SearchCard& c) { EXPECT_EQ(c.rating, std::nullopt); }},
        CardCase{"RatingNegative", R"({})", R"({"community":{"rating":{"average":-1}}})",
                 [](const SearchCard& c) { EXPECT_EQ(c.rating, std::nullopt); }},
        CardCase{"RatingText", R"({})", R"({"community":{"rating":{"average":"4.5"}}})",
                 [](const SearchCard& c) { EXPECT_EQ(c.rating, std::nullopt); }},
        CardCase{"GenresSkipNonTexts", R"({})", R"({"genres":["Rock",5,null,"Pop"],"styles":"EBM"})",
                 [](const SearchCard& c) {
                     // A list loses only its entries that are not texts, whereas styles given as
                     // one bare text is no list and yields nothing.
                     EXPECT_EQ(c.genres, (std::vector<std::string>{"Rock", "Pop"}));
                     EXPECT_TRUE(c.styles.empty());
                 }},
        CardCase{"FormatsNormalizedOnceSorted", R"({})",
                 R"({"formats":[{"name":"Vinyl","descriptions":["LP"," Album ","lp"],"text":"Red"},{"name":"vinyl"}]})",
                 [](const SearchCard& c) {
                     // Names, descriptions and texts of all formats are pooled, trimmed, lowered,
                     // freed of duplicates and sorted: Vinyl, LP, Album, lp, Red and vinyl are six
                     // entries and leave four.
                     EXPECT_EQ(c.formats, (std::vector<std::string>{"album", "lp", "red", "vinyl"}));
                 }},
        CardCase{"EmptyVideos", R"({})", R"({"videos":[]})", [](const SearchCard& c) { EXPECT_FALSE(c.has_youtube); }},
        CardCase{"OneVideo", R"({})", R"({"videos":[{}]})", [](const SearchCard& c) { EXPECT_TRUE(c.has_youtube); }},
        CardCase{"PriceText", R"({"lowest_price":1})", R"({"lowest_price":"12.50"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.lowest_price, 12.5); }},
        CardCase{"PriceCommaFallsBack", R"({"lowest_price":7.25})", R"({"lowest_price":"12,50"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.lowest_price, 7.25); }},
        CardCase{"PriceCommaNoHit", R"({})", R"({"lowest_price":"12,50"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.lowest_price, std::nullopt); }},
        CardCase{"PriceNullFallsBack", R"({"lowest_price":"3"})", R"({"lowest_price":null})",
                 [](const SearchCard& c) { EXPECT_EQ(c.lowest_price, 3.0); }},
        CardCase{"PriceNan", R"({})", R"({"lowest_price":"nan"})",
                 [](const SearchCard& c) {
                     // ASSERT guards the dereference that follows; it is allowed here because the
                     // lambda returns void.
                     ASSERT_TRUE(c.lowest_price.has_value());
                     // NaN never equals itself, so EXPECT_EQ cannot test for it. JSON has no NaN
                     // either, which is why the card writes null.
                     EXPECT_TRUE(std::isnan(*c.lowest_price));
                     EXPECT_TRUE(gs::search::to_json(c)["lowest_price"].is_null());
                 }},
        CardCase{"ForSaleFloatFallsBack", R"({"num_for_sale":"4"})", R"({"num_for_sale":3.0})",
                 [](const SearchCard& c) { EXPECT_EQ(c.num_for_sale, 4); }},
        CardCase{"ForSaleNowhere", R"({"num_for_sale":2.0})", R"({"num_for_sale":3.0})",
                 [](const SearchCard& c) { EXPECT_EQ(c.num_for_sale, 0); }},
        CardCase{"UriAndCountry", R"({"uri":"/hit","country":"US"})", R"({"uri":"/release"})",
                 [](const SearchCard& c) {
                     // The release's uri wins as usual, but the hit's country is not used as a
                     // fallback: it says US and the card stays empty.
                     EXPECT_EQ(c.uri, "/release");
                     EXPECT_EQ(c.country, "");
                 }},
        CardCase{"ThumbPlaceholderInHit", R"({"thumb":"https://x/Default-Release.png"})", R"({})",
                 [](const SearchCard& c) { EXPECT_EQ(c.thumb, ""); }},
        CardCase{"ThumbRealInHitUnchanged", R"({"thumb":" https://img/x.jpg"})", R"({"thumb":"spacer.gif"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.thumb, " https://img/x.jpg"); }},
        CardCase{"ThumbFromRelease", R"({"thumb":"https://hit.jpg"})", R"({"cover_image":"https://cover.jpg"})",
                 [](const SearchCard& c) { EXPECT_EQ(c.thumb, "https://cover.jpg"); }},
        CardCase{"ListingFields", R"({"listing_id":"123","release_id":456,"condition":"VG+"})",
                 R"({"listing_id":1,"release_id":2,"condition":"M"})",
                 [](const SearchCard& c) {
                     // The order is reversed for the listing fields: the hit's values are taken
                     // although the release has usable ones. Ids may be texts or numbers.
                     EXPECT_EQ(c.listing_id, 123);
                     EXPECT_EQ(c.release_id, 456);
                     EXPECT_EQ(c.condition, "VG+");
                 }},
        CardCase{"NoListingFields", R"({})", R"({})",
                 [](const SearchCard& c) {
                     // Absent ids stay empty and do not become 0, unlike num_for_sale.
                     EXPECT_EQ(c.listing_id, std::nullopt);
                     EXPECT_EQ(c.release_id, std::nullopt);
                     EXPECT_EQ(c.condition, std::nullopt);
                 }},
        CardCase{"VersionCount", R"({"version_count":9})", R"({"version_count":3})",
                 [](const SearchCard& c) { EXPECT_EQ(c.version_count, 3); }},
        CardCase{"NotObjects", R"([1])", R"("text")",
                 [](const SearchCard& c) { EXPECT_EQ(c, (SearchCard{.have = 0, .want = 0})); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ExtractThumb, SkipsPlaceholdersAndEmptyAddresses) {
    // The search moves on past unusable addresses: the thumb is a placeholder and uri150 is empty,
    // so uri is the first real one.
    EXPECT_EQ(gs::discogs::extract_thumb(
                  j(R"({"thumb":"https://s/spacer.gif","images":[{"uri150":"","uri":"https://real.jpg"}]})")),
              "https://real.jpg");
    // The entry 5 is passed over, and within one image uri150 goes before uri even when both are
    // real.
    EXPECT_EQ(gs::discogs::extract_thumb(j(R"({"images":[5,{"uri150":"https://small.jpg","uri":"https://big.jpg"}]})")),
              "https://small.jpg");
    EXPECT_EQ(gs::discogs::extract_thumb(j(R"({"images":[],"thumb":null})")), std::nullopt);
    // An object under images is not searched, even though it holds a usable address.
    EXPECT_EQ(gs::discogs::extract_thumb(j(R"({"images":{"uri":"https://x.jpg"}})")), std::nullopt);
}

struct UrlCase {
    const char* url;
    bool real;
    // Prints the address quoted, so that the empty and the blank rows can be told apart in a
    // report.
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.url)); }
};

class ImageUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ImageUrl, TellsRealImagesFromPlaceholders) {
    EXPECT_EQ(gs::discogs::is_real_release_image_url(GetParam().url), GetParam().real) << GetParam().url;
}

// An address is refused when it is blank, the no-break space included, or when it contains a
// placeholder marker in any letter case. Several markers are known with a hyphen and with an
// underscore, but "no image" with a space is not one. No scheme is required, so "abc" counts as
// real.
INSTANTIATE_TEST_SUITE_P(Urls, ImageUrl,
                         testing::Values(UrlCase{"", false}, UrlCase{"   ", false}, UrlCase{"\u00A0\t", false},
                                         UrlCase{"https://x/PLACEHOLDER.png", false}, UrlCase{"abc", true},
                                         UrlCase{"https://i.discogs.com/R-1.jpg", true}, UrlCase{"a/spacer.gif", false},
                                         UrlCase{"no-image", false}, UrlCase{"No_Image", false},
                                         UrlCase{"image-missing", false}, UrlCase{"IMAGE_MISSING", false},
                                         UrlCase{"default_release", false}, UrlCase{"no image", true}));

TEST(StringArray, KeepsTextsInOrder) {
    // A null pointer is how an absent field is passed in; it reads like an empty list.
    EXPECT_TRUE(gs::discogs::string_array(nullptr).empty());
    const Json object = j(R"({"a":"x"})");
    EXPECT_TRUE(gs::discogs::string_array(&object).empty());
    // Unlike normalize_set, this reader keeps empty and repeated texts as they are and drops only
    // the number.
    const Json array = j(R"(["a","","a",1])");
    EXPECT_EQ(gs::discogs::string_array(&array), (std::vector<std::string>{"a", "", "a"}));
}

// The input is JSON text, so a row with inner quotes tests a JSON string and one without them
// tests a bare JSON value.
struct I64Case {
    const char* json;
    std::optional<std::int64_t> value;
    friend void PrintTo(const I64Case& c, std::ostream* os) { *os << c.json; }
};

class ValueAsI64 : public testing::TestWithParam<I64Case> {};

TEST_P(ValueAsI64, TakesIntegersAndIntegerTexts) {
    EXPECT_EQ(gs::discogs::value_as_i64(j(GetParam().json)), GetParam().value) << GetParam().json;
}

// A text must consist wholly of digits with at most one sign in front; leading zeros are fine,
// while spaces, fractions and exponents are not. The limits of the 64-bit range are accepted, and
// one step beyond either end gives none, with no wrapping or clamping. Among JSON numbers, 42.0 is
// refused as a float and 9223372036854775808 as too large.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueAsI64,
    testing::Values(I64Case{"42", 42}, I64Case{"-7", -7}, I64Case{R"("+42")", 42}, I64Case{R"("0042")", 42},
                    I64Case{R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
                    I64Case{R"("9223372036854775807")", std::numeric_limits<std::int64_t>::max()},
                    I64Case{R"("9223372036854775808")", std::nullopt},
                    I64Case{R"("-9223372036854775809")", std::nullopt}, I64Case{R"("+")", std::nullopt},
                    I64Case{R"("-")", std::nullopt}, I64Case{R"("")", std::nullopt}, I64Case{R"(" 42")", std::nullopt},
                    I64Case{R"("42 ")", std::nullopt}, I64Case{R"("4.2")", std::nullopt},
                    I64Case{R"("1e3")", std::nullopt}, I64Case{R"("+-4")", std::nullopt}, I64Case{"42.0", std::nullopt},
                    I64Case{"true", std::nullopt}, I64Case{"null", std::nullopt}, I64Case{"[1]", std::nullopt},
                    I64Case{"9223372036854775808", std::nullopt}));

// As with the integer rows, inner quotes make the input a JSON string. The value is compared for
// exact equality, so NaN cannot be a row here.
struct F64Case {
    const char* json;
    std::optional<double> value;
    friend void PrintTo(const F64Case& c, std::ostream* os) { *os << c.json; }
};

class ValueAsF64 : public testing::TestWithParam<F64Case> {};

TEST_P(ValueAsF64, TakesNumbersAndNumericTexts) {
    EXPECT_EQ(gs::discogs::value_as_f64(j(GetParam().json)), GetParam().value) << GetParam().json;
}

// Expected both for the spelled-out infinities and for texts whose number is too large for a
// double.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text too large for a double becomes infinity and text too small becomes 0, neither being
// refused. Long digit runs are read in full: 1e39 written out, with e-30, gives 1e9. Forms that
// strtod would accept, such as "0x10" and "nan(1)", give none, as do a comma, a leading space and
// an unfinished exponent. The largest unsigned 64-bit integer is rounded to the nearest double,
// which is one higher.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueAsF64,
    testing::Values(F64Case{R"(".5")", 0.5}, F64Case{R"("1.")", 1.0}, F64Case{R"("1e5")", 100000.0},
                    F64Case{R"("-2.5E-1")", -0.25}, F64Case{R"("+3")", 3.0}, F64Case{R"("12.50")", 12.5},
                    F64Case{R"("Infinity")", kInf}, F64Case{R"("-inf")", -kInf}, F64Case{R"("INF")", kInf},
                    F64Case{R"("1e400")", kInf}, F64Case{R"("1e-400")", 0.0},
                    F64Case{R"("1000000000000000000000000000000000000000e-30")", 1e9}, F64Case{R"(" 1")", std::nullopt},
                    F64Case{R"("1,5")", std::nullopt}, F64Case{R"("")", std::nullopt}, F64Case{R"(".")", std::nullopt},
                    F64Case{R"("1e")", std::nullopt}, F64Case{R"("0x10")", std::nullopt},
                    F64Case{R"("1_000")", std::nullopt}, F64Case{R"~("nan(1)")~", std::nullopt},
                    F64Case{R"("infinit")", std::nullopt}, F64Case{"18446744073709551615", 18446744073709551616.0},
                    F64Case{"-3", -3.0}, F64Case{"2.5", 2.5}, F64Case{"null", std::nullopt},
                    F64Case{"false", std::nullopt}, F64Case{"{}", std::nullopt}));

TEST(ValueAsF64, NanTextGivesNan) {
    // A NaN text is a value and not a failed read, so callers that compare prices must expect it.
    auto value = gs::discogs::value_as_f64(j(R"("NaN")"));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
}

TEST(ValueReaders, AbsentValueGivesNone) {
    // The cast names the pointer overload, which takes null as an absent field; the tables above
    // call the readers with a Json value.
    EXPECT_EQ(gs::discogs::value_as_i64(static_cast<const Json*>(nullptr)), std::nullopt);
    EXPECT_EQ(gs::discogs::value_as_f64(static_cast<const Json*>(nullptr)), std::nullopt);
}

}  // namespace
