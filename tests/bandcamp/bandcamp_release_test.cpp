/*
 * Checks how a `BandcampRelease` is read from JSON and written back. Texts go through the `parse`
 * helper into `deserialize`, which gives a release or an error text; the other way runs through
 * `to_json` and `dump`. `full_release` supplies a filled release for the round trips, and
 * comparisons of whole releases catch a field that is lost or lands in the wrong place.
 */
#include "bandcamp/bandcamp_release.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace {

using gs::bandcamp::BandcampRelease;
namespace base = gs::base;

// ASSERT cannot be used in a function that returns a value, so a bad text marks the test as failed
// and the caller goes on with a null value.
base::Json parse(const char* text) {
    auto value = base::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : base::Json();
}

// Apart from `error`, the fields differ from their defaults, so a field dropped on the way shows
// up as a difference.
BandcampRelease full_release() {
    BandcampRelease release;
    release.title = "Night Drive";
    release.artist = "Neon Coast";
    release.uri = "https://neon.bandcamp.com/album/night-drive";
    release.release_type = "album";
    release.tags = {"Deep House", "house"};
    release.matched_tags = {"house"};
    release.release_date = "12 Jan 2021";
    release.year = 2021;
    release.label = "Neon Coast Records";
    release.location = "Lisbon";
    release.price = 7.5;
    release.currency = "EUR";
    release.track_count = 8;
    release.thumb = "https://f4.bcbits.com/img/a1_10.jpg";
    release.description = "8 track album";
    release.supporters_count = 40;
    release.supporters_count_type = "visible_lower_bound";
    release.source_position = 3;
    release.error = "";
    return release;
}

TEST(BandcampRelease, AnEmptyObjectGivesEveryDefault) {
    auto release = BandcampRelease::deserialize(base::Json::object());
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(*release, BandcampRelease{});
    EXPECT_EQ(release->supporters_count_type, "");
    EXPECT_EQ(release->source_position, 0U);
}

// For an optional field null means absent, the integer 7 is taken as the price 7.0, and an unknown
// key is passed over whatever its value.
TEST(BandcampRelease, NullOptionalsAndIntegerPrices) {
    auto release = BandcampRelease::deserialize(parse(R"({"year": null, "price": 7, "other": [1]})"));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->year, std::nullopt);
    EXPECT_EQ(release->price, 7.0);
}

TEST(BandcampRelease, WrongTypesFailTheWholeRead) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Null is accepted for optional fields only, so a null title or tag list fails although a
    // missing one gives the default. A value of the right kind but out of range reads "invalid
    // value", as with -1 for an unsigned field; the wrong kind reads "invalid type".
    const Case cases[] = {
        {R"({"year": "2020"})", "invalid type: string \"2020\", expected i64"},
        {R"({"year": 2020.5})", "invalid type: floating point `2020.5`, expected i64"},
        {R"({"title": null})", "invalid type: null, expected a string"},
        {R"({"tags": null})", "invalid type: null, expected a sequence"},
        {R"({"tags": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"sourcePosition": -1})", "invalid value: integer `-1`, expected u64"},
        {R"("text")", "invalid type: string \"text\", expected struct BandcampRelease"},
        {"5", "invalid type: integer `5`, expected struct BandcampRelease"},
    };
    for (const auto& c : cases) {
        auto release = BandcampRelease::deserialize(parse(c.json));
        ASSERT_FALSE(release) << c.json;
        EXPECT_EQ(release.error(), c.error) << c.json;
    }
}

TEST(BandcampRelease, ReadsBackItsOwnJson) {
    const BandcampRelease release = full_release();
    auto text = base::dump(release.to_json());
    auto back = BandcampRelease::deserialize(parse(text.c_str()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, release);

    BandcampRelease odd = release;
    // JSON has no form for these numbers, so they are written as null and come back as an absent
    // price. They cannot be part of the equality check above, because the value does not survive
    // the round trip.
    for (double price : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        odd.price = price;
        EXPECT_TRUE(odd.to_json()["price"].is_null());
        auto again = BandcampRelease::deserialize(odd.to_json());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->price, std::nullopt);
    }
}

// An array is read by position. A short one leaves the remaining fields at their defaults, while
// one with more elements than fields is refused.
TEST(BandcampRelease, TheArrayFormHoldsFieldsInDeclarationOrder) {
    auto short_form = BandcampRelease::deserialize(parse(R"(["A", "B"])"));
    ASSERT_TRUE(short_form) << short_form.error();
    BandcampRelease expected;
    expected.title = "A";
    expected.artist = "B";
    EXPECT_EQ(*short_form, expected);

    base::Json nineteen = base::Json::array();
    const BandcampRelease release = full_release();
    // The keys are listed in the order the array form expects. Looping over `to_json()` itself
    // would not do, as its keys come out sorted, with "artist" before "title". A field added to
    // the release needs its place here too.
    for (const char* key : {"title", "artist", "uri", "releaseType", "tags", "matchedTags", "releaseDate", "year",
                            "label", "location", "price", "currency", "trackCount", "thumb", "description",
                            "supportersCount", "supportersCountType", "sourcePosition", "error"}) {
        nineteen.push_back(release.to_json()[key]);
    }
    auto full = BandcampRelease::deserialize(nineteen);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, release);

    // Nineteen elements fill the fields, so this twentieth one gives the "invalid length 20"
    // below.
    nineteen.push_back("one too many");
    auto too_long = BandcampRelease::deserialize(nineteen);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "invalid length 20, expected fewer elements in array");
}

// Absent optionals are written as null and empty lists as [], so the set of keys does not depend
// on the content. The text is compared whole, which also fixes the order of the keys.
TEST(BandcampRelease, JsonTextListsEveryKeyInByteOrder) {
    EXPECT_EQ(base::dump(BandcampRelease{}.to_json()),
              R"({"artist":"","currency":"","description":"","error":"","label":"","location":"","matchedTags":[],)"
              R"("price":null,"releaseDate":"","releaseType":"","sourcePosition":0,"supportersCount":null,)"
              R"("supportersCountType":"","tags":[],"thumb":"","title":"","trackCount":null,"uri":"","year":null})");
    const auto text = base::dump(full_release().to_json());
    EXPECT_TRUE(text.starts_with(R"({"artist":)")) << text;
    // The closing brace in the searched text makes sure that "year" is the last key.
    EXPECT_NE(text.find(R"("year":2021})"), std::string::npos) << text;
}

}  // namespace
