/*
 * Checks which offer `album_price` picks from the JSON data of a page, using tables of small
 * hand-made pages. String helpers build offers, entries and pages, and the constants hold the
 * kinds of entry that the tables mix: the album itself, a bundle, a physical product and a track.
 * `check_price` parses each case, runs the reader and compares the result. One test covers album
 * pages, the other track pages, whose price may also come from the album around them.
 */
#include "bandcamp/album_price.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace {

using gs::bandcamp::album_price;

// Has to stay above the constants built from it, since objects at namespace scope in one file are
// initialised in the order of their definition.
const std::string kAlbum = "https://a.bandcamp.com/album/x";

// `offers` is raw JSON text, so a case can pass an object, "{}" or a quoted string. An empty
// argument leaves the key out altogether.
std::string entry(const std::string& id, const std::string& offers = "") {
    return R"({"@id": ")" + id + R"(")" + (offers.empty() ? "" : R"(, "offers": )" + offers) + "}";
}

// `price` goes in unquoted: "12.0" becomes a JSON number, while "\"15.00\"" becomes a JSON string,
// which the reader must accept as well.
std::string offer(const std::string& price, const std::string& currency) {
    return R"({"@type": "Offer", "price": )" + price + R"(, "priceCurrency": ")" + currency + R"("})";
}

// `entries` is pasted between the brackets as it is, so callers join several entries with commas
// themselves.
std::string album_page(const std::string& entries, const std::string& id = kAlbum) {
    return R"({"@type": "MusicAlbum", "@id": ")" + id + R"(", "albumRelease": [)" + entries + "]}";
}

// The album's own entry without offers, which makes the reader look further down the list.
const std::string kOwn = entry(kAlbum);
// The raw string needs its own delimiter because the name holds a closing parenthesis followed by
// a quote, which would end a plain raw string. What sets this entry apart from the vinyl is the
// mark after the address: "#b" and digits here, "#p" and digits there.
const std::string kBundle = R"({"@id": ")" + kAlbum +
                            R"j(#b56755260", "name": "full digital discography (49 releases)", "offers": )j" +
                            offer("102.05", "GBP") + "}";
// In a raw string the backslash reaches the JSON text, where it escapes the inch mark inside the
// name.
const std::string kVinyl = R"({"@id": ")" + kAlbum + R"(#p122109000", "musicReleaseFormat": "VinylFormat",
    "name": "12\" Vinyl", "offers": )" + offer("12.0", "EUR") + "}";
const std::string kTrack = entry("https://a.bandcamp.com/track/y", offer("1.0", "USD"));

// An `ExpectedOffer{}` is not the same as no offer: it stands for an offer that was found but
// states neither price nor currency.
struct ExpectedOffer {
    std::optional<double> price;
    std::optional<std::string> currency;
};

struct PriceCase {
    std::string name;
    std::string json;
    std::optional<ExpectedOffer> offer;  // none: the page states no price
};

// A failed ASSERT returns from this helper only, so the calling loop still runs the cases that
// follow.
void check_price(const PriceCase& c) {
    const auto value = gs::base::parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.name << ": " << c.json;
    const auto read = album_price(*value);
    // Both sides must agree on whether there is an offer before the expected one is dereferenced
    // below.
    ASSERT_EQ(read.has_value(), c.offer.has_value()) << c.name;
    if (read) {
        EXPECT_EQ(read->price, c.offer->price) << c.name;
        EXPECT_EQ(read->currency, c.offer->currency) << c.name;
    }
}

// The page's own offers come first (3.5, not the vinyl's 12.0), then its own entry wherever it is
// listed, then the first product that has offers. Own offers that are present but unreadable end
// the search with an empty offer. A product's address must be the album's plus "#p" and digits to
// the end, so "#p12x" and "#P12" do not count.
TEST(AlbumPrice, AnAlbumPageTakesItsOwnEntryElseAPhysicalProductNeverABundleOrATrack) {
    const PriceCase cases[] = {
        {"the page's own offers", R"({"@id": ")" + kAlbum + R"(", "offers": )" + offer("3.5", "USD") +
                                      R"(, "albumRelease": [)" + kVinyl + "]}",
         ExpectedOffer{3.5, "USD"}},
        {"its own entry before the bundle and the vinyl listed first",
         album_page(kBundle + "," + kVinyl + "," + entry(kAlbum, offer("6", "GBP"))), ExpectedOffer{6.0, "GBP"}},
        {"no own offer: the vinyl, not the bundle listed before it",
         album_page(kOwn + "," + kBundle + "," + kTrack + "," + kVinyl), ExpectedOffer{12.0, "EUR"}},
        {"no own offer, a bundle and tracks only: no price", album_page(kOwn + "," + kBundle + "," + kTrack),
         std::nullopt},
        {"another release's product is not this one's",
         album_page(kOwn + "," + entry("https://a.bandcamp.com/album/x-deluxe#p1", offer("30", "EUR")) + "," +
                    entry("https://a.bandcamp.com/album/other#p2", offer("31", "EUR"))),
         std::nullopt},
        {"a product mark without digits or with more after them",
         album_page(entry(kAlbum + "#p", offer("40", "EUR")) + "," + entry(kAlbum + "#p12x", offer("41", "EUR")) +
                    "," + entry(kAlbum + "#P12", offer("42", "EUR")) + "," + entry(kAlbum + "#p-1", offer("43", "EUR"))),
         std::nullopt},
        {"a product without offers passes to the next one",
         album_page(entry(kAlbum + "#p1") + "," + entry(kAlbum + "#p2", offer("\"15.00\"", "EUR"))),
         ExpectedOffer{15.0, "EUR"}},
        {"own offers without a price or currency", album_page(entry(kAlbum, "{}") + "," + kVinyl), ExpectedOffer{}},
        {"own offers that are no object", album_page(entry(kAlbum, "\"7.5\"") + "," + kVinyl), ExpectedOffer{}},
        {"entries of other kinds are passed over", album_page(R"(3, null, "x", {"@id": 5, "offers": {"price": 9}},)" +
                                                              kVinyl),
         ExpectedOffer{12.0, "EUR"}},
        {"a page without its own address: nothing is its own", R"({"albumRelease": [)" + kVinyl + "," + kTrack + "]}",
         std::nullopt},
        {"products that are no list", R"({"@id": ")" + kAlbum + R"(", "albumRelease": )" + kVinyl + "}",
         std::nullopt},
        {"no products", R"({"@id": ")" + kAlbum + R"("})", std::nullopt},
        {"not an object", "[1, 2]", std::nullopt},
    };
    for (const auto& c : cases) {
        check_price(c);
    }
}

// The track's entries are tried before those of its album. With the track's bundle at 102.05 and
// the album's own entry at "7.00", the bundle is passed over and the result is 7.0.
TEST(AlbumPrice, ATrackPageTakesItsOwnProductsThenItsAlbumsUnderTheSameRule) {
    const std::string track_id = "https://a.bandcamp.com/track/y";
    // Sets the two lists apart from each other but always writes both addresses, which is why the
    // case of an album without an address spells out its JSON by hand.
    const auto track_page = [&](const std::string& own_entries, const std::string& album_entries) {
        return R"({"@type": "MusicRecording", "@id": ")" + track_id + R"(", "albumRelease": [)" + own_entries +
               R"(], "inAlbum": {"@type": "MusicAlbum", "@id": ")" + kAlbum + R"(", "albumRelease": [)" +
               album_entries + "]}}";
    };
    // Carries the bundle mark on the track's address, to show that the mark rules an entry out on
    // a track page too.
    const std::string track_bundle = R"({"@id": ")" + track_id + R"(#b56755260", "offers": )" +
                                     offer("102.05", "GBP") + "}";
    const PriceCase cases[] = {
        {"the track's own entry", track_page(entry(track_id, offer("1.00", "GBP")), entry(kAlbum, offer("7", "GBP"))),
         ExpectedOffer{1.0, "GBP"}},
        {"the track's own bundle is passed over for the album's entry",
         track_page(entry(track_id) + "," + track_bundle, kBundle + "," + entry(kAlbum, offer("\"7.00\"", "GBP"))),
         ExpectedOffer{7.0, "GBP"}},
        {"the track's entry among the album's", track_page("", kVinyl + "," + entry(track_id, offer("\"1.00\"", "USD"))),
         ExpectedOffer{1.0, "USD"}},
        {"the album's vinyl after its bundle", track_page(entry(track_id), kOwn + "," + kBundle + "," + kVinyl),
         ExpectedOffer{12.0, "EUR"}},
        {"the album's bundle and other tracks only: no price",
         track_page(entry(track_id) + "," + track_bundle,
                    kOwn + "," + kBundle + "," + entry("https://a.bandcamp.com/track/z", offer("1", "GBP"))),
         std::nullopt},
        {"an album without its own address: its products are unknown",
         R"({"@id": ")" + track_id + R"(", "inAlbum": {"albumRelease": [)" + kVinyl + "]}}", std::nullopt},
    };
    for (const auto& c : cases) {
        check_price(c);
    }
}

}  // namespace
