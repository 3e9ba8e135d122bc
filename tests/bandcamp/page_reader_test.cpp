/*
 * Pins down how discover results and release pages become releases. Most tests fill a starting
 * release, wrap a snippet of head or body into a page, run it through parse_release and compare
 * the fields. The starting values matter: they show whether a page replaces a field, clears it or
 * leaves it alone, and one release is often reused for several reads, which relies on
 * parse_release leaving its argument unchanged. The other tests call the text, year, address and
 * selector helpers directly, and fixture pages check that the rules hold together.
 */
#include "bandcamp/page_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bandcamp/bandcamp_test_app.hpp"
#include "bandcamp/html_selector.hpp"

namespace {

using gs::bandcamp::BandcampRelease;
using gs::bandcamp::clean_text;
using gs::bandcamp::DiscoverItem;
using gs::bandcamp::extract_year;
using gs::bandcamp::initial_release;
using gs::bandcamp::parse_release;

// For tests that are not about matching searched tags.
const std::vector<std::string> kNoTags;

// Head and body go in as they are, unescaped, so a test can pass broken markup on purpose.
std::string page(const std::string& head, const std::string& body = "") {
    return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

// The title lands inside a double-quoted attribute, so it must hold no double quote of its own.
std::string og_title(const std::string& title) { return "<meta property=\"og:title\" content=\"" + title + "\">"; }

// The JSON is pasted raw; a closing script tag inside it would end the block early.
std::string ld_json(const std::string& json) { return "<script type=\"application/ld+json\">" + json + "</script>"; }

TEST(CleanText, JoinsWordsWithOneSpace) {
    // Blanks include the ideographic space here, and the no-break space and line separator below.
    // A mixed run of them becomes one plain space, and blanks at either end go.
    EXPECT_EQ(clean_text("  a \t b\u3000c \n"), "a b c");
    EXPECT_EQ(clean_text("x\u00a0\u2028y"), "x y");
    EXPECT_EQ(clean_text(""), "");
    EXPECT_EQ(clean_text(" \n "), "");
    EXPECT_EQ(clean_text("Música"), "Música");
}

// A run of digits counts as a whole: "12345 1999" skips the five digits and gives 1999, and
// "20201" gives nothing instead of 2020. Letters or slashes beside the run do not matter, and both
// ends of 1900..2100 are valid.
TEST(ExtractYear, TakesTheFirstFourDigitRunInRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> year;
    };
    const Case cases[] = {
        {"12 Jan 2021 00:00:00 GMT", 2021},
        {"12345 1999", 1999},
        {"1899", std::nullopt},
        {"2150", std::nullopt},
        {"99/2003", 2003},
        {"1900 and 2100", 1900},
        {"in 2100", 2100},
        {"x2020y", 2020},
        {"20201", std::nullopt},
        {"\u0662\u0660\u0662\u0661", std::nullopt},  // Arabic-Indic digits are no year
        {"１９９９ 1998", 1998},                     // nor are fullwidth ones
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_year(c.text), c.year) << c.text;
    }
}

// Each address is either refused or brought to one canonical form: https, lower-case host, and no
// user, port, query, fragment or closing slash. The release type follows from the path, not from
// any field of the discover result.
TEST(InitialRelease, KeepsOnlyAlbumAndTrackPagesOnTheStore) {
    struct Case {
        const char* url;
        const char* uri;  // null: no release
        const char* type = "album";
    };
    // The host is judged after percent-decoding and without the user part: "ne%6Fn" becomes
    // "neon", while "bandcamp.com%2eevil.example" becomes a foreign host. A suffix match needs the
    // dot, so "evilbandcamp.com" fails. Dot segments are resolved before the path is read, so
    // "/album/../track/y" is a track. Paths keep their case, which is why "/Album/X" is refused.
    // Backslashes count as slashes, as in the URL standard, and a port that is no valid number
    // spoils the address.
    const Case cases[] = {
        {"https://Neon.bandcamp.com/album/night-drive/?from=discover", "https://neon.bandcamp.com/album/night-drive"},
        {"https://Neon.bandcamp.com/track/night-drive/", "https://neon.bandcamp.com/track/night-drive", "track"},
        {"https://bandcamp.com/", nullptr},
        {"https://bandcamp.com/album/x", "https://bandcamp.com/album/x"},
        {"https://evilbandcamp.com/album/x", nullptr},
        {"https://bandcamp.com.evil.example/album/x", nullptr},
        {"https://neon.bandcamp.com%2eevil.example/album/x", nullptr},
        {"https://ne%6Fn.bandcamp.com/album/x", "https://neon.bandcamp.com/album/x"},
        {"http://neon.bandcamp.com:8080/album/x#top", "https://neon.bandcamp.com/album/x"},
        {"https://user:pw@neon.bandcamp.com/track/y", "https://neon.bandcamp.com/track/y", "track"},
        {"https://evil.example@neon.bandcamp.com/album/x", "https://neon.bandcamp.com/album/x"},
        {"https://neon.bandcamp.com@evil.example/album/x", nullptr},
        {"https://neon.bandcamp.com/Album/X", nullptr},
        {"https://neon.bandcamp.com/album/Mixed-Case", "https://neon.bandcamp.com/album/Mixed-Case"},
        {"https:\\\\neon.bandcamp.com\\album\\x", "https://neon.bandcamp.com/album/x"},
        {"https:neon.bandcamp.com/album/x", "https://neon.bandcamp.com/album/x"},
        {"  https://neon.bandcamp.com/album/x\n", "https://neon.bandcamp.com/album/x"},
        {"https://neon.bandcamp.com/album/../track/y", "https://neon.bandcamp.com/track/y", "track"},
        {"https://neon.bandcamp.com/album/a b", "https://neon.bandcamp.com/album/a%20b"},
        {"https://neon.bandcamp.com:99999/album/x", nullptr},
        {"https://neon.bandcamp.com:12a/album/x", nullptr},
        {"/album/x", nullptr},
        {"not a url", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        DiscoverItem item;
        item.item_url = c.url;
        auto release = initial_release(item, 1);
        if (c.uri == nullptr) {
            // The streamed text is evaluated only when the expectation fails, that is, when there
            // is a release to read the uri from.
            EXPECT_FALSE(release.has_value()) << c.url << " gave " << release->uri;
            continue;
        }
        // ASSERT and not EXPECT, since the lines below dereference the release.
        ASSERT_TRUE(release.has_value()) << c.url;
        EXPECT_EQ(release->uri, c.uri) << c.url;
        EXPECT_EQ(release->release_type, c.type) << c.url;
    }
    // A result with nothing set gives no release either.
    EXPECT_FALSE(initial_release(DiscoverItem{}, 1).has_value());
}

// Checks the values a release has before its page is read. Texts are cleaned on the way in, and
// what only the page can tell stays empty or "unavailable".
TEST(InitialRelease, TakesTheDiscoverFields) {
    DiscoverItem item;
    item.item_url = "https://neon.bandcamp.com/album/night-drive";
    item.title = "  Night \n Drive ";
    item.album_artist = "";
    item.band_name = "Neon Coast";
    item.band_location = " Lisbon,  Portugal ";
    item.release_date = "12 Jan  2021 00:00:00 GMT";
    item.track_count = 8;
    // Discover amounts come in hundredths: 700.0 becomes a price of 7.0.
    item.price = gs::bandcamp::DiscoverPrice{700.0, "EUR"};
    // The image id becomes part of the thumbnail's address, between "a" and "_10.jpg".
    item.primary_image = gs::bandcamp::DiscoverImage{123456};
    auto release = initial_release(item, 7);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->title, "Night Drive");
    EXPECT_EQ(release->artist, "") << "a present album_artist wins, even empty";
    EXPECT_EQ(release->location, "Lisbon, Portugal");
    EXPECT_EQ(release->release_date, "12 Jan 2021 00:00:00 GMT");
    // The year is taken from the release date's text, not from a field of its own.
    EXPECT_EQ(release->year, 2021);
    EXPECT_EQ(release->track_count, 8);
    EXPECT_EQ(release->price, 7.0);
    EXPECT_EQ(release->currency, "EUR");
    EXPECT_EQ(release->thumb, "https://f4.bcbits.com/img/a123456_10.jpg");
    EXPECT_EQ(release->supporters_count_type, "unavailable");
    EXPECT_EQ(release->supporters_count, std::nullopt);
    EXPECT_EQ(release->source_position, 7U);
    EXPECT_TRUE(release->tags.empty());
    EXPECT_TRUE(release->error.empty());

    // The other side of each choice: with album_artist absent, not just empty, the band's name
    // steps in. A price without an amount still gives its currency, and an image without an id
    // gives no thumbnail.
    item.album_artist.reset();
    item.price = gs::bandcamp::DiscoverPrice{std::nullopt, "USD"};
    item.primary_image = gs::bandcamp::DiscoverImage{};
    release = initial_release(item, 1);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->artist, "Neon Coast");
    EXPECT_EQ(release->price, std::nullopt);
    EXPECT_EQ(release->currency, "USD");
    EXPECT_EQ(release->thumb, "");
}

// The title always comes from the page when it has one, but the artist in it only fills a gap. "A,
// by B, by C" splits at the last ", by ", so a title that holds the same words stays whole.
TEST(ParseRelease, PageTitleSplitsAtTheLastBy) {
    BandcampRelease empty_artist;
    auto read = parse_release(empty_artist, page(og_title("A, by B, by C")), kNoTags);
    EXPECT_EQ(read.title, "A, by B");
    EXPECT_EQ(read.artist, "C");

    BandcampRelease known;
    // With an artist already known, the split still shortens the title, but "C" is dropped.
    known.artist = "X";
    read = parse_release(known, page(og_title("A, by B, by C")), kNoTags);
    EXPECT_EQ(read.title, "A, by B");
    EXPECT_EQ(read.artist, "X");

    known.title = "old";
    read = parse_release(known, page(og_title("Just  A Title")), kNoTags);
    EXPECT_EQ(read.title, "Just A Title");
    // An empty part before ", by " is still a title the page states, so it replaces "old". Only a
    // page with no title element keeps the old one.
    read = parse_release(known, page(og_title(", by Someone")), kNoTags);
    EXPECT_EQ(read.title, "");
    read = parse_release(known, page(""), kNoTags);
    EXPECT_EQ(read.title, "old") << "no page title leaves the title";
}

// The first spelling met on the page wins, and the order of the page is kept.
TEST(ParseRelease, TagsAreDistinctWithoutRegardToCase) {
    BandcampRelease release;
    // Shows that the page's tags replace earlier ones instead of adding to them.
    release.tags = {"from before"};
    auto read =
        parse_release(release,
                      page("",
                           "<a class=\"tag\">House</a><a class=\"tag\">house</a>"
                           "<div class=\"tralbum-tags\"><a>HOUSE</a><a> \n </a><a>Deep <i>House</i></a></div>"
                           "<a href=\"https://bandcamp.com/tag/techno\">Techno</a><a href=\"/about\">About</a>"),
                      kNoTags);
    // Traced through the page: "House" is kept, "house" and "HOUSE" are repeats, and the blank
    // link is dropped. "Deep House" joins the text of the nested element. "Techno" counts through
    // its /tag/ address although it has no class, while the /about link is no tag.
    EXPECT_EQ(read.tags, (std::vector<std::string>{"House", "Deep House", "Techno"}));
    read = parse_release(release, page("", "<p>no tags</p>"), kNoTags);
    EXPECT_TRUE(read.tags.empty()) << "a page without tag links empties the tags";
}

// The two fields differ when the block is missing: the location falls back to the value from
// discovery, but the label is emptied.
TEST(ParseRelease, BandNameBlockGivesLocationAndLabel) {
    BandcampRelease release;
    release.location = "from discovery";
    release.label = "old label";
    auto read = parse_release(release,
                              page("",
                                   "<div id=\"band-name-location\"><span class=\"band-name\">Label  Name</span>"
                                   "<span class=\"location\">Berlin</span></div>"),
                              kNoTags);
    EXPECT_EQ(read.location, "Berlin");
    EXPECT_EQ(read.label, "Label Name");
    read = parse_release(release, page("", "<p>nothing</p>"), kNoTags);
    EXPECT_EQ(read.location, "from discovery");
    EXPECT_EQ(read.label, "") << "the label is always replaced";
}

// Date and year move together: a new date text sets the year again, even to nothing, and a page
// without a usable date leaves both as they were.
TEST(ParseRelease, StructuredDataDates) {
    BandcampRelease release;
    release.release_date = "01 Mar 2020";
    release.year = 2020;
    // A date without a year clears the year; the credits are read then.
    auto read = parse_release(
        release, page(ld_json(R"({"datePublished": "soon"})"), "<div class=\"tralbum-credits\">released 2015</div>"),
        kNoTags);
    EXPECT_EQ(read.release_date, "soon");
    // "soon" has cleared 2020, and the gap is filled from the credits. Had the year stayed, 2015
    // would never be read.
    EXPECT_EQ(read.year, 2015);
    // A datePublished that is not text changes nothing, and dateCreated is not consulted.
    read = parse_release(release, page(ld_json(R"({"datePublished": 5, "dateCreated": "2001"})")), kNoTags);
    // The number under datePublished still counts as present, so dateCreated is passed over and
    // the starting date and year remain.
    EXPECT_EQ(read.release_date, "01 Mar 2020");
    EXPECT_EQ(read.year, 2020);
    // Here datePublished is absent, so dateCreated is used, with its blanks trimmed.
    read = parse_release(release, page(ld_json(R"({"dateCreated": " 2001-02-03 "})")), kNoTags);
    EXPECT_EQ(read.release_date, "2001-02-03");
    EXPECT_EQ(read.year, 2001);
    // A later block overwrites an earlier one; invalid blocks are skipped.
    read = parse_release(release,
                         page(ld_json(R"({"datePublished": "1999"})") + ld_json("{nope") +
                              ld_json(R"([{"datePublished": "1998"}, 3, {"datePublished": "no year"}])")),
                         kNoTags);
    // Traced: 1999 from the first block, nothing from the invalid one, then 1998 from the list,
    // the bare 3 passed over, and "no year" last. That last date clears the year, and there are no
    // credits to fill it.
    EXPECT_EQ(read.release_date, "no year");
    EXPECT_EQ(read.year, std::nullopt);
}

// Unlike the artist in the page title, the one in structured data replaces the artist from
// discovery.
TEST(ParseRelease, StructuredDataArtistPriceAndTracks) {
    BandcampRelease release;
    release.artist = "From Discovery";
    release.price = 7.0;
    release.currency = "USD";
    auto read =
        parse_release(release, page(ld_json(R"({"byArtist": {"name": " The  Band "}, "offers": {"priceCurrency": "EUR"},
        "track": {"itemListElement": [1, 2, 3, 4]}})")),
                      kNoTags);
    EXPECT_EQ(read.artist, "The Band");
    // The offers name a currency but no amount. The old 7.0 goes, so that a price from discovery
    // is never shown with the page's currency.
    EXPECT_EQ(read.price, std::nullopt) << "offers without a price clear it";
    EXPECT_EQ(read.currency, "EUR");
    EXPECT_EQ(read.track_count, 4);

    struct Case {
        const char* offers;
        std::optional<double> price;
    };
    // A price is a number or a string that is a number from end to end: a leading plus is fine, a
    // comma or a blank is not. In the other cases the starting 7.0 is cleared, not kept, even
    // where offers is no object at all.
    const Case cases[] = {
        {R"({"price": "7.50"})", 7.5},
        {R"({"price": 12})", 12.0},
        {R"({"price": "+2.5"})", 2.5},
        {R"({"price": "7,50"})", {}},
        {R"({"price": " 7.5"})", {}},
        {R"({"price": true})", {}},
        {R"("7.5")", {}},
        {R"({"price": null})", {}},
    };
    for (const auto& c : cases) {
        read = parse_release(release, page(ld_json(std::string(R"({"offers": )") + c.offers + "}")), kNoTags);
        EXPECT_EQ(read.price, c.price) << c.offers;
        // None of the cases names a currency, so the starting one stays.
        EXPECT_EQ(read.currency, "USD") << c.offers;
    }
    // Values of the wrong shape are passed over: an artist that is plain text leaves the known
    // one, and a track list that is no list gives no count.
    read = parse_release(release, page(ld_json(R"({"byArtist": "just text", "track": {"itemListElement": {}}})")),
                         kNoTags);
    EXPECT_EQ(read.artist, "From Discovery");
    EXPECT_EQ(read.track_count, std::nullopt);
}

// Without offers of its own, a page is priced from its albumRelease list: first the entry whose
// @id is the page's, then the first entry that has offers. In the table, 7.0 with USD means the
// starting values were left alone, and no price means they were cleared.
TEST(ParseRelease, PriceFromTheProductsWhereThePageHasNoOffers) {
    BandcampRelease release;
    release.price = 7.0;
    release.currency = "USD";
    // Only a key and its value, without braces, so the cases can put it inside an object of their
    // own.
    const std::string album = R"("@id": "https://a.bandcamp.com/album/x")";
    // Left open on purpose: each case either adds offers or closes the object at once.
    const std::string digital = R"({"@id": "https://a.bandcamp.com/album/x", "musicReleaseFormat": "DigitalFormat")";
    // The fragment after the address makes this @id differ from the album's, so the vinyl is never
    // the page's own entry.
    const std::string vinyl = R"({"@id": "https://a.bandcamp.com/album/x#p122109000", "musicReleaseFormat": "VinylFormat",
        "name": "12\" Vinyl", "offers": {"price": 12.0, "priceCurrency": "EUR", "availability": "SoldOut"}})";
    // An entry without offers, which the search for the first priced product must step over.
    const std::string track = R"({"@id": "https://a.bandcamp.com/track/y", "@type": "MusicRelease"})";
    struct Case {
        std::string name;
        std::string json;
        std::optional<double> price;
        const char* currency;
    };
    // An own entry wins even when listed last: 6.0 GBP beats the vinyl before it. If it has empty
    // offers the price is cleared and the vinyl is not consulted. Price and currency come from the
    // same offers, so 3.5 stays in USD beside a vinyl in EUR. On a track page the list sits under
    // inAlbum, and an entry with the track's address or the album's counts as its own.
    const Case cases[] = {
        {"own entry before the first with offers",
         "{" + album + R"(, "albumRelease": [)" + vinyl + "," + track + "," + digital +
             R"(, "offers": {"price": 6, "priceCurrency": "GBP"}}]})",
         6.0, "GBP"},
        {"own entry without offers: the first that has them",
         "{" + album + R"(, "albumRelease": [)" + track + "," + digital + "}," + vinyl + "]}", 12.0, "EUR"},
        {"own offers without a price", "{" + album + R"(, "albumRelease": [)" + digital + R"(, "offers": {}},)" +
                                           vinyl + "]}",
         std::nullopt, "USD"},
        {"no entry has offers", "{" + album + R"(, "albumRelease": [)" + digital + "}," + track + "]}", 7.0, "USD"},
        {"products that are no list", "{" + album + R"(, "albumRelease": )" + vinyl + "}", 7.0, "USD"},
        {"the page's own offers win",
         "{" + album + R"(, "offers": {"price": "3.5"}, "albumRelease": [)" + vinyl + "]}", 3.5, "USD"},
        {"a track page: the album's products",
         R"({"@type": "MusicRecording", "@id": "https://a.bandcamp.com/track/y", "inAlbum": {)" + album +
             R"(, "albumRelease": [)" + digital + "}," + vinyl + "]}}",
         12.0, "EUR"},
        {"a track page: its own entry among the album's",
         R"({"@type": "MusicRecording", "@id": "https://a.bandcamp.com/track/y", "inAlbum": {)" + album +
             R"(, "albumRelease": [)" + vinyl + R"(, {"@id": "https://a.bandcamp.com/track/y", "offers": {"price": "1.00"}}]}})",
         1.0, "USD"},
        {"a track page: the album's entry", R"({"@id": "https://a.bandcamp.com/track/y", "inAlbum": {)" + album +
                                                R"(, "albumRelease": [)" + vinyl + "," + digital +
                                                R"(, "offers": {"price": 5, "priceCurrency": "EUR"}}]}})",
         5.0, "EUR"},
    };
    for (const auto& c : cases) {
        // An invalid block is skipped without an error, which leaves 7.0 and USD, just what some
        // cases expect. This check keeps a slip in the pasted strings from passing unnoticed.
        ASSERT_TRUE(gs::base::parse(c.json).has_value()) << c.name << ": " << c.json;
        const auto read = parse_release(release, page(ld_json(c.json)), kNoTags);
        EXPECT_EQ(read.price, c.price) << c.name;
        EXPECT_EQ(read.currency, c.currency) << c.name;
    }
}

TEST(ParseRelease, RealShapedAlbumAndTrackPages) {
    BandcampRelease release;
    // A price that tells a kept value from one read off the page: seeing 1.0 and USD again means
    // the page gave none.
    release.price = 1.0;
    release.currency = "USD";
    auto album = parse_release(release, gs::testing::fixture("album_release.html"), kNoTags);
    EXPECT_EQ(album.title, "Low Tide");
    EXPECT_EQ(album.artist, "Harbour Lights");
    EXPECT_EQ(album.year, 2022);
    EXPECT_EQ(album.price, 6.0) << "the digital album, not the vinyl listed first";
    EXPECT_EQ(album.currency, "EUR");
    EXPECT_EQ(album.track_count, 2);
    auto track = parse_release(release, gs::testing::fixture("track_release.html"), kNoTags);
    EXPECT_EQ(track.title, "Breakwater");
    // Neither the track nor the album has an own entry with offers here, so the first product that
    // has them decides.
    EXPECT_EQ(track.price, 12.0) << "the album's only product with offers";
    EXPECT_EQ(track.currency, "EUR");

    // A discography bundle is offered on every page of its releases.
    auto bundle_album = parse_release(release, gs::testing::fixture("album_bundle.html"), kNoTags);
    EXPECT_EQ(bundle_album.title, "Salt Flats");
    EXPECT_EQ(bundle_album.price, 1.0) << "no own offer and no product: the page states no price";
    EXPECT_EQ(bundle_album.currency, "USD");
    EXPECT_EQ(bundle_album.track_count, 2);
    auto bundle_track = parse_release(release, gs::testing::fixture("track_bundle.html"), kNoTags);
    EXPECT_EQ(bundle_track.title, "Mirage");
    // A bundle listed first would win by position; the album's own entry has to be matched before
    // that fallback applies.
    EXPECT_EQ(bundle_track.price, 7.0) << "the album's own entry, not the bundle before it";
    EXPECT_EQ(bundle_track.currency, "GBP");
}

// The count is the number of thumbs in the data. It is a lower bound only when the page says that
// more are available, and exact otherwise.
TEST(ParseRelease, SupportersData) {
    std::string forty = R"({"thumbs": [)";
    // Fills the list with 0 to 39, so the expected count is 40.
    for (int i = 0; i < 40; ++i) {
        forty += (i == 0 ? "" : ",") + std::to_string(i);
    }
    forty += R"(], "more_thumbs_available": true})";
    struct Case {
        std::string blob;
        std::optional<std::int64_t> count;
        const char* type;
    };
    // Only the JSON value true marks a lower bound; the string "true" does not. Valid JSON without
    // a thumbs list, even a bare list, counts as an exact zero, while JSON that does not parse
    // leaves the release as it was.
    const Case cases[] = {
        {forty, 40, "visible_lower_bound"},
        {R"({"thumbs": [1], "more_thumbs_available": "true"})", 1, "public_collectors_exact"},
        {R"({"more_thumbs_available": false})", 0, "public_collectors_exact"},
        {"[1, 2]", 0, "public_collectors_exact"},
        {"{broken", std::nullopt, "unavailable"},
    };
    for (const auto& c : cases) {
        BandcampRelease release;
        release.supporters_count_type = "unavailable";
        auto read =
            parse_release(release, page("", "<div id=\"collectors-data\" data-blob='" + c.blob + "'></div>"), kNoTags);
        EXPECT_EQ(read.supporters_count, c.count) << c.blob;
        EXPECT_EQ(read.supporters_count_type, c.type) << c.blob;
    }
    BandcampRelease release;
    release.supporters_count_type = "unavailable";
    auto read = parse_release(release, page("", "<div id=\"collectors-data\"></div>"), kNoTags);
    EXPECT_EQ(read.supporters_count_type, "unavailable") << "no data-blob attribute";
}

// The result follows the order of the search, not of the page, and keeps the searched spelling.
TEST(ParseRelease, MatchedTagsFollowTheSearchedOrder) {
    const std::string tags_page =
        page("", "<a class=\"tag\">Deep</a><a class=\"tag\">House</a><a class=\"tag\">Lo-Fi Beats</a>");
    // Tags match as if joined into one text, with case ignored and hyphens equal to blanks. So
    // "deep-house" is found across the neighbours "Deep" and "House", and "fi-beats" inside "Lo-Fi
    // Beats", while "techno" is nowhere.
    const std::vector<std::string> searched = {"techno", "", "deep-house", "house", "lo-fi", "fi-beats"};
    auto read = parse_release(BandcampRelease{}, tags_page, searched);
    EXPECT_EQ(read.matched_tags, (std::vector<std::string>{"", "deep-house", "house", "lo-fi", "fi-beats"}));

    read = parse_release(BandcampRelease{}, page("", "<a class=\"tag\">Deep House</a>"),
                         std::vector<std::string>{"deep-house", "house"});
    EXPECT_EQ(read.matched_tags, (std::vector<std::string>{"deep-house", "house"}));
}

// All sources on one page at once. The starting price of 9.0 must give way to the page's 7.5,
// while the uri and the position must come through untouched.
TEST(ParseRelease, FullFixturePage) {
    BandcampRelease release;
    release.uri = "https://neon.bandcamp.com/album/night-drive";
    release.release_type = "album";
    release.price = 9.0;
    release.supporters_count_type = "unavailable";
    release.source_position = 4;
    const std::vector<std::string> searched = {"deep-house", "synthwave", "techno"};
    auto read = parse_release(release, gs::testing::fixture("album_full.html"), searched);
    EXPECT_EQ(read.title, "Night Drive");
    EXPECT_EQ(read.artist, "Neon Coast");
    EXPECT_EQ(read.thumb, "https://f4.bcbits.com/img/a0123456789_5.jpg");
    EXPECT_EQ(read.description, "8 track album");
    EXPECT_EQ(read.tags, (std::vector<std::string>{"Deep House", "house", "synth wave"}));
    EXPECT_EQ(read.location, "Lisbon, Portugal");
    EXPECT_EQ(read.label, "Neon Coast Records");
    EXPECT_EQ(read.release_date, "12 Jan 2021 00:00:00 GMT");
    EXPECT_EQ(read.year, 2021);
    EXPECT_EQ(read.price, 7.5);
    EXPECT_EQ(read.currency, "EUR");
    EXPECT_EQ(read.track_count, 3);
    EXPECT_EQ(read.supporters_count, 3);
    // Three thumbs and a sign that there are more, so 3 is the least number of supporters.
    EXPECT_EQ(read.supporters_count_type, "visible_lower_bound");
    EXPECT_EQ(read.matched_tags, (std::vector<std::string>{"deep-house"})) << "\"synth wave\" does not hold synthwave";
    EXPECT_EQ(read.uri, release.uri);
    EXPECT_EQ(read.source_position, 4U);
}

// A sparse page: the title is replaced, the artist is kept because it is known, and the missing
// label ends up empty.
TEST(ParseRelease, PlainFixturePage) {
    BandcampRelease release;
    release.title = "Old";
    release.artist = "Artist";
    auto read = parse_release(release, gs::testing::fixture("track_plain.html"), kNoTags);
    EXPECT_EQ(read.title, "Tidal Lines");
    EXPECT_EQ(read.artist, "Artist");
    EXPECT_EQ(read.release_date, "2019-05-02");
    EXPECT_EQ(read.year, 2019);
    EXPECT_EQ(read.price, 3.25);
    EXPECT_EQ(read.location, "Somewhere");
    EXPECT_EQ(read.label, "");
    EXPECT_EQ(read.tags, (std::vector<std::string>{"Ambient"})) << "template contents are not part of the page";
    // An exact zero is an answer of its own, distinct from having no count at all.
    EXPECT_EQ(read.supporters_count, 0);
    EXPECT_EQ(read.supporters_count_type, "public_collectors_exact");
}

TEST(ParseRelease, BrokenMarkupIsRepairedAndNeverFails) {
    BandcampRelease release;
    release.title = "kept";
    // The result is ignored: these inputs only have to come back without a crash or an exception.
    for (const char* html : {"", "<", "<<<>>>", "\xff\xfe\x00", "<meta property='og:title' content='Broken",
                             "<a class=tag href='/tag/x'>x<a class=tag>y", "<script type='application/ld+json'>{"}) {
        (void)parse_release(release, html, kNoTags);
    }
    // The parser closes an open link when the next one starts, so "x" and "y" are two tags and not
    // one nested in the other.
    auto read =
        parse_release(release, "<meta property=og:title content='Un quoted'><a class=tag>x<a class=tag>y", kNoTags);
    EXPECT_EQ(read.title, "Un quoted");
    EXPECT_EQ(read.tags, (std::vector<std::string>{"x", "y"}));
}

// A selector with any part that is not understood is refused as a whole, so a typing mistake
// cannot quietly match something else.
TEST(Selector, CompilesOnlyTheFormsItKnows) {
    for (const char* text : {"meta[property='og:title']", "a.tag, .tralbum-tags a, a[href*='/tag/']",
                             "#band-name-location .location, .location", "script[type=\"application/ld+json\"]",
                             "#collectors-data[data-blob]", "*", "div  p . x"}) {
        const bool compiled = gs::bandcamp::Selector::compile(text).has_value();
        // All but the last text must compile; in that one the dot has no class name after it. The
        // comparison repeats the text, so change both together.
        EXPECT_EQ(compiled, std::string_view(text) != "div  p . x") << text;
    }
    // Child and sibling combinators, pseudo-classes and prefix matches are valid CSS but not
    // supported here; the others are incomplete, such as an empty list member or an unclosed
    // quote.
    for (const char* text : {"", " ", "a[", "a > b", "a + b", "a:hover", "a,", ",a", "a[x^='y']", "[='v']", "#",
                             "a[x='unclosed]", "a..b"}) {
        EXPECT_FALSE(gs::bandcamp::Selector::compile(text).has_value()) << text;
    }
}

// HTML compares the values of some attributes, type among them, without regard to case. The
// property attribute is not one of them, so "OG:TITLE" does not match.
TEST(Selector, TypeValuesCompareWithoutCase) {
    auto read =
        parse_release(BandcampRelease{},
                      page("<script type=\"Application/LD+JSON\">{\"datePublished\": \"2004\"}</script>"), kNoTags);
    EXPECT_EQ(read.year, 2004);
    read = parse_release(BandcampRelease{}, page("<meta property=\"OG:TITLE\" content=\"Shouted\">"), kNoTags);
    EXPECT_EQ(read.title, "") << "other attribute values keep their case";
}

}  // namespace
