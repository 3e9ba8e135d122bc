// What each filter means on the seeded catalog: the statement run on the
// real server, the rows' release ids in the order returned, and the cards.
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog_card.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_query.hpp"
#include "seeded_catalog.hpp"
#include "support/catalog_filters.hpp"
#include "support/pg_test_server.hpp"

namespace {

using gs::catalog::build_catalog_search_query;
using gs::search::SearchFilters;
using Ids = std::vector<std::int64_t>;

// The seeded releases the default filters find, in the default order.
const Ids kDefault = {14, 1, 2, 3, 4, 12, 7, 6, 8, 9, 10, 13};

// Takes its own copy of the list, so kDefault stays as it is, and keeps the order of what remains:
// without(kDefault, {6, 8}) gives 14, 1, 2, 3, 4, 12, 7, 9, 10, 13.
Ids without(Ids ids, const Ids& gone) {
    std::erase_if(ids, [&](std::int64_t id) { return std::ranges::find(gone, id) != gone.end(); });
    return ids;
}

// Shared by the parameterized cases and the single tests below. The connection db_ comes from the
// base fixture; a test may replace it, and rows and ids then run on the new one.
class CatalogSeed : public gs::testing::SeededCatalogTest {
protected:
    // Returns the server's answer or the error untouched, so that a test can look at a failure
    // itself. The defaults are the catalog-only mode with a first batch of 250.
    std::expected<gs::catalog::PgResult, gs::catalog::PgError> rows(const SearchFilters& f, bool market = true,
                                                                    std::int64_t limit = 250, std::int64_t offset = 0,
                                                                    bool lists = true) {
        const auto query =
            build_catalog_search_query(f, {.market_filters = market, .list_columns = lists}, limit, offset);
        // Values travel beside the statement text, in the order of its placeholders.
        return db_->query_texts(query.sql, query.params);
    }

    // Runs the statement and keeps only the ids, in row order. A failed query is recorded as a
    // test failure here and gives an empty list, so a test that expects no rows cannot pass
    // because of an error.
    Ids ids(const SearchFilters& f, bool market = true, std::int64_t limit = 250, std::int64_t offset = 0) {
        auto result = rows(f, market, limit, offset);
        EXPECT_TRUE(result) << (result ? "" : result.error().text);
        Ids out;
        // The check on result in the loop condition keeps a failed query from being read.
        for (int i = 0; result && i < result->rows(); ++i) {
            // Two things are unwrapped: the read of the column by name, then the value itself,
            // which could be NULL in other columns.
            out.push_back(result->row(i).int64("release_id").value().value());
        }
        return out;
    }
};

// One row of the table below: a change to the default filters and the ids it must give. The change
// is a plain function pointer, so the lambdas in the table cannot capture anything.
struct SeedCase {
    const char* name;
    void (*set)(SearchFilters&);
    Ids expected;
    // GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of
    // the struct.
    friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }
};

// Joins the database fixture with the case parameter, so each case has both db_ and GetParam().
class SeedConditions : public CatalogSeed, public testing::WithParamInterface<SeedCase> {};

// Each case starts from the default filters and changes only what it names. The vectors are
// compared element by element, so a wrong order fails as well as a wrong set.
TEST_P(SeedConditions, FindsTheReleasesItMeans) {
    SearchFilters f = gs::testing::catalog_filters();
    GetParam().set(f);
    EXPECT_EQ(ids(f), GetParam().expected);
}

// The last argument turns each case's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedConditions,
    testing::Values(
        SeedCase{"Defaults", [](SearchFilters&) {}, kDefault},
        SeedCase{"YearFallsBackToReleased",
                 [](SearchFilters& f) {
                     // Both ends of the range count, so equal ends mean one single year.
                     f.year_start = 1998;
                     f.year_end = 1998;
                 },
                 {3, 4}},
        SeedCase{"WithoutYear", [](SearchFilters& f) { f.sin_anyo = true; }, {5}},
        SeedCase{"NewReleases", [](SearchFilters& f) { f.new_releases_only = true; }, {8, 13}},
        SeedCase{"HaveMin", [](SearchFilters& f) { f.have_min = 100; }, {14, 1, 2, 7}},
        SeedCase{"HaveMaxCountsNullAsZero", [](SearchFilters& f) { f.have_max = 10; }, {4, 12, 6, 8, 10, 13}},
        SeedCase{"WantMin", [](SearchFilters& f) { f.want_min = 900; }, {7, 13}},
        SeedCase{"WantMax", [](SearchFilters& f) { f.want_max = 50; }, {4, 12, 6, 8, 9, 10}},
        SeedCase{"Countries", [](SearchFilters& f) { f.countries_selected = {" uk ", "GERMANY"}; }, {1, 3, 7, 6, 13}},
        SeedCase{"ExcludedCountries", [](SearchFilters& f) { f.exclude_countries = {"Japan", "UK"}; },
                 {14, 2, 4, 12, 7, 6, 8}},
        SeedCase{"ForSale", [](SearchFilters& f) { f.solo_en_venta = true; }, {14, 1, 3, 4, 12, 6, 8, 9}},
        SeedCase{"SoldOut", [](SearchFilters& f) { f.solo_sold_out = true; }, {2, 7, 10, 13}},
        SeedCase{"CopiesForSale", [](SearchFilters& f) { f.max_copias_venta = 3; }, {2, 3, 4, 12, 7, 6, 10, 13}},
        SeedCase{"PriceMin", [](SearchFilters& f) { f.precio_minimo = 20; }, {3, 12, 9}},
        SeedCase{"PriceMax", [](SearchFilters& f) { f.precio_maximo = 10; }, {4, 6, 8}},
        SeedCase{"PriceExact",
                 [](SearchFilters& f) {
                     // Minimum and maximum are both inclusive: release 1, whose lowest price is
                     // exactly 12.5, is found when both are 12.5.
                     f.precio_minimo = 12.5;
                     f.precio_maximo = 12.5;
                 },
                 {1}},
        SeedCase{"Versions", [](SearchFilters& f) { f.max_versions = 2; }, {14, 4, 12, 7, 6, 8, 9, 10, 13}},
        SeedCase{"NotOnLabel", [](SearchFilters& f) { f.not_on_label_only = true; }, {6, 8}},
        SeedCase{"NoWhiteLabel", [](SearchFilters& f) { f.exclude_white_label = true; }, without(kDefault, {6})},
        SeedCase{"NoVarious", [](SearchFilters& f) { f.exclude_various = true; }, without(kDefault, {6, 8})},
        SeedCase{"NoPhoto", [](SearchFilters& f) { f.exclude_no_photo = true; }, {14, 1, 2, 3, 4, 7, 6, 8}},
        SeedCase{"Videos", [](SearchFilters& f) { f.youtube_status = "Si"; }, {1, 3, 7, 13}},
        SeedCase{"NoVideos", [](SearchFilters& f) { f.youtube_status = "No"; }, {14, 2, 4, 12, 6, 8, 9, 10}},
        SeedCase{"VideoTextIsExact", [](SearchFilters& f) { f.youtube_status = "si"; }, kDefault},
        SeedCase{"Genre", [](SearchFilters& f) { f.genres = {"rock"}; }, {14, 4, 8}},
        SeedCase{"GenresAllOf", [](SearchFilters& f) { f.genres = {"Rock", "Jazz"}; }, {8}},
        SeedCase{"StrictGenres",
                 [](SearchFilters& f) {
                     // Strict matching counts distinct genres without regard to case. Rock and
                     // rock are one, so the release must have exactly two genres; counting three
                     // would lose release 8.
                     f.genres = {"Rock", "rock", "Jazz"};
                     f.strict_genre = true;
                 },
                 {8}},
        SeedCase{"StrictGenreAlone",
                 [](SearchFilters& f) {
                     // Release 8 has Jazz too, but also Rock, so the strict form leaves it out.
                     f.genres = {"Jazz"};
                     f.strict_genre = true;
                 },
                 {9, 10}},
        SeedCase{"Style", [](SearchFilters& f) { f.styles = {"Techno"}; }, {7, 6}},
        SeedCase{"StrictStyle",
                 [](SearchFilters& f) {
                     // The loose case above finds 7 and 6 for the same style; 7 carries another
                     // style as well and drops out here.
                     f.styles = {"Techno"};
                     f.strict_style = true;
                 },
                 {6}},
        SeedCase{"ExcludedStyles", [](SearchFilters& f) { f.exclude_styles = {"Punk", "TRIP HOP"}; },
                 {12, 7, 6, 8, 9, 10, 13}},
        SeedCase{"FormatDescription", [](SearchFilters& f) { f.formats_selected = {"lp"}; }, {14, 1, 3, 9}},
        SeedCase{"FormatsAnyOf", [](SearchFilters& f) { f.formats_selected = {"cd", "Cassette"}; }, {2, 8, 10}},
        SeedCase{"FormatFreeText", [](SearchFilters& f) { f.formats_selected = {"white label"}; }, {6}},
        SeedCase{"FormatWithQuote", [](SearchFilters& f) { f.formats_selected = {"12\""}; }, {7, 6}},
        SeedCase{"CountryWithQuote", [](SearchFilters& f) { f.countries_selected = {"CÔTE D'IVOIRE"}; }, {12}},
        SeedCase{"GenreWithQuotes", [](SearchFilters& f) { f.genres = {"rock 'n' roll"}; }, {12}},
        SeedCase{"StyleWithBackslash", [](SearchFilters& f) { f.styles = {"back\\slash"}; }, {12}},
        SeedCase{"SortByYear", [](SearchFilters& f) { f.sort_by = "year"; }, {13, 10, 9, 8, 6, 7, 12, 4, 3, 2, 1, 14}},
        SeedCase{"SortByAdded", [](SearchFilters& f) { f.sort_by = "added"; }, {14, 13, 12, 10, 9, 8, 7, 6, 4, 3, 2, 1}},
        SeedCase{"MastersPickTheMainRelease", [](SearchFilters& f) { f.type_selected = "Master"; }, {14, 2, 7, 9}},
        SeedCase{"MastersWithoutTheMainReleasePickTheEarliest",
                 [](SearchFilters& f) {
                     // Filters apply before one release per master is chosen. Release 1 is missing
                     // from the unfiltered master list above and stands for its master here,
                     // because the main release did not pass the country filter.
                     f.type_selected = "master";
                     f.countries_selected = {"UK"};
                 },
                 {1}},
        SeedCase{"MastersOfFilteredVersions",
                 [](SearchFilters& f) {
                     // The same order of steps with the video filter: the videos case finds 1, 3,
                     // 7 and 13, and the choice per master is made among those alone.
                     f.type_selected = "master";
                     f.youtube_status = "Si";
                 },
                 {1, 7}}),
    [](const auto& test) { return std::string(test.param.name); });

// Covers the four kinds of condition that the market switch governs: have count, stock, price and
// videos. With the switch off they must leave the default result untouched, order included.
TEST_F(CatalogSeed, MarketFiltersStayOutWhenAsked) {
    SearchFilters f = gs::testing::catalog_filters();
    f.have_min = 100;
    f.solo_sold_out = true;
    f.precio_minimo = 20;
    f.youtube_status = "Si";
    EXPECT_EQ(ids(f, false), kDefault);
    // Sold out alone finds 2, 7, 10 and 13, and a minimum price of 20 finds 3, 12 and 9. The two
    // share no release, so together they find nothing.
    EXPECT_EQ(ids(f, true), (Ids{}));
}

// Texts made to break out of a literal find nothing, break nothing and
// still leave the catalog whole, with the server's string settings either way.
TEST_F(CatalogSeed, HostileTextsAreOnlyValues) {
    // The entries close a quote, close a list, open a comment, name a placeholder or end in a
    // backslash. Those with a backslash matter most where the server reads it as an escape inside
    // plain literals.
    const std::vector<std::string> hostile = {"uk') OR TRUE --",
                                              "uk' OR '1'='1",
                                              "uk\\') OR TRUE --",
                                              "x'); DELETE FROM catalog.releases; --",
                                              "/* */ uk",
                                              "uk\\",
                                              "$1",
                                              "' || (SELECT string_agg(title, ',') FROM catalog.releases) || '"};
    // The empty string leaves the session's options alone; the other passes server settings at
    // connection time.
    for (const char* settings : {"", "options='-c standard_conforming_strings=off -c escape_string_warning=off'"}) {
        auto connection = gs::catalog::connect_catalog(server.dsn(settings));
        ASSERT_TRUE(connection) << connection.error().text;
        // Replaces the fixture's connection, so the ids calls below run on the session just
        // opened.
        db_.emplace(std::move(*connection));
        auto scs = db_->query("SHOW standard_conforming_strings");
        ASSERT_TRUE(scs);
        // Pinned on for our sessions, whatever the session asked for.
        EXPECT_EQ(scs->row(0).text("standard_conforming_strings").value(), "on");
        for (const auto& text : hostile) {
            // The filters are rebuilt before each check, so that no text left from the one before
            // can hide a wrong result.
            SearchFilters f = gs::testing::catalog_filters();
            f.countries_selected = {text};
            EXPECT_EQ(ids(f), Ids{}) << text;
            f = gs::testing::catalog_filters();
            // As a genre or a format the text must match nothing. As an excluded style it removes
            // nothing, so the empty result comes from the other two.
            f.genres = {text};
            f.exclude_styles = {text};
            f.formats_selected = {text};
            EXPECT_EQ(ids(f), Ids{}) << text;
            f = gs::testing::catalog_filters();
            f.exclude_countries = {text};
            // Excluding a country that no release has must keep the whole default list, which also
            // shows that the statement ran as intended.
            EXPECT_EQ(ids(f), kDefault) << text;
        }
        // The counterpart to the texts above: a backslash that really is part of a style must
        // still match, in any letter case and under both settings.
        SearchFilters quoted = gs::testing::catalog_filters();
        quoted.styles = {"BACK\\SLASH"};
        EXPECT_EQ(ids(quoted), Ids{12});
    }
    auto count = db_->query("SELECT count(*) AS n FROM catalog.releases");
    ASSERT_TRUE(count);
    // The 600 filler releases and the 14 others are all still there after both rounds, so no text
    // ran as a statement.
    EXPECT_EQ(count->row(0).int64("n").value(), 614);
}

// The photo filter's pattern names a literal dot: an image whose name only
// looks like the spacer stays, on a session that asks for the old string
// rules too. The releases are added inside a transaction never committed.
TEST_F(CatalogSeed, PhotoFilterKeepsRealImagesWhateverTheSessionAsks) {
    // Unlike the test above, this one leaves escape_string_warning at its default, so that a
    // backslash in a plain literal would show up among the notices.
    for (const char* settings : {"", "options='-c standard_conforming_strings=off'"}) {
        auto connection = gs::catalog::connect_catalog(server.dsn(settings));
        ASSERT_TRUE(connection) << connection.error().text;
        db_.emplace(std::move(*connection));
        ASSERT_TRUE(db_->query("BEGIN"));
        // The two names differ in one character. If the pattern lost its backslash, the dot would
        // match any character and the X in spacerXgif would be taken for the spacer.
        ASSERT_TRUE(
            db_->query("INSERT INTO catalog.releases (release_id, title, year, thumb) VALUES "
                       "(20001, 'Look-alike', 1990, 'https://i.discogs.test/spacerXgif'), "
                       "(20002, 'Spacer', 1990, 'https://i.discogs.test/spacer.gif')"));
        SearchFilters f = gs::testing::catalog_filters();
        // Limiting the years to 1990 keeps the rest of the default result out of the comparison.
        f.year_start = 1990;
        f.year_end = 1990;
        f.exclude_no_photo = true;
        EXPECT_EQ(ids(f), Ids{20001}) << settings;
        // Removes both rows before the next round inserts the same ids. If a check stops the test
        // earlier, the server drops the open transaction when the connection ends.
        ASSERT_TRUE(db_->query("ROLLBACK"));
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(db_->notices().empty()) << settings << ": " << db_->notices().front();
    }
}

TEST_F(CatalogSeed, ANulInAFilterIsAClearErrorAndNothingRuns) {
    SearchFilters f = gs::testing::catalog_filters();
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "ro".
    f.genres = {std::string("ro\0ck", 5)};
    auto result = rows(f);
    ASSERT_FALSE(result);
    // The genre is the only value bound by these filters, hence $1.
    EXPECT_EQ(result.error().text, "parameter $1 holds a NUL character, which a PostgreSQL text cannot hold");
    // The error is marked as not coming from the server: the value was refused before the
    // statement was sent.
    EXPECT_FALSE(result.error().server);
}

// All 600 filler releases share one year, so only the release id decides their order. Without that
// tie-break, rows could move between batches and be read twice or not at all.
TEST_F(CatalogSeed, BatchesNeitherRepeatNorSkip) {
    SearchFilters f = gs::testing::catalog_filters();
    f.year_start = 1900;
    f.year_end = 1900;
    f.countries_selected = {"Atlantis"};
    f.sort_by = "year";
    Ids all;
    for (std::int64_t offset = 0;; offset += 250) {
        const Ids batch = ids(f, true, 250, offset);
        all.insert(all.end(), batch.begin(), batch.end());
        // A short batch is the end: 600 rows come as 250, 250 and 100. A failed query gives an
        // empty batch, so the loop ends then too.
        if (batch.size() < 250) {
            EXPECT_EQ(batch.size(), 100u);
            break;
        }
    }
    Ids expected;
    // Sorting by year puts the newest first and breaks ties by descending id, so the list runs
    // from 10600 down to 10001.
    for (std::int64_t id = 10600; id > 10000; --id) {
        expected.push_back(id);
    }
    EXPECT_EQ(all, expected);
}

TEST_F(CatalogSeed, CardsFromRows) {
    SearchFilters f = gs::testing::catalog_filters();
    f.year_start = 1991;
    f.year_end = 1991;
    auto result = rows(f);
    ASSERT_TRUE(result) << result.error().text;
    // Stops here on any other count, since rows 0 and 1 are read below.
    ASSERT_EQ(result->rows(), 2);
    auto card = gs::catalog::build_catalog_card(result->row(0));
    ASSERT_TRUE(card) << card.error();
    gs::search::SearchCard expected;
    expected.title = "Blue Lines";
    expected.artist = "Massive Attack";
    expected.year = 1991;
    expected.have = 500;
    expected.want = 800;
    expected.genres = {"Electronic"};
    expected.styles = {"Downtempo", "Trip Hop"};
    expected.formats = {"Album", "LP", "Vinyl"};
    expected.country = "UK";
    expected.has_youtube = true;
    expected.num_for_sale = 10;
    expected.lowest_price = 12.5;
    expected.uri = "https://www.discogs.com/release/1";
    expected.thumb = "https://i.discogs.test/1-150.jpg";
    // The card is compared as a whole, so a field filled by mistake fails as well.
    EXPECT_EQ(*card, expected);
    // The thumb column falls back to the first image.
    EXPECT_EQ(gs::catalog::build_catalog_card(result->row(1))->thumb, "https://i.discogs.test/2-150.jpg");

    // The release with every optional column NULL.
    f = gs::testing::catalog_filters();
    // Release 5 is the one without a year, so it is row 0.
    f.sin_anyo = true;
    result = rows(f);
    ASSERT_TRUE(result);
    card = gs::catalog::build_catalog_card(result->row(0));
    ASSERT_TRUE(card) << card.error();
    gs::search::SearchCard bare;
    // Only the title is set: NULL columns must leave every other field at its default.
    bare.title = "Untitled";
    EXPECT_EQ(*card, bare);

    // Without list columns the lists are empty; a row without a title is refused.
    f = gs::testing::catalog_filters();
    // One row, without market filters and without lists.
    result = rows(f, false, 1, 0, false);
    ASSERT_TRUE(result);
    EXPECT_TRUE(gs::catalog::build_catalog_card(result->row(0))->genres.empty());
    // A hand-made row with the columns a card is read from. The NULLs besides the title were
    // accepted for the bare release above, so the title alone causes the refusal.
    auto untitled = db_->query(
        "SELECT NULL::text AS title, NULL::text AS artists_sort, NULL::int AS year, NULL::int AS have, "
        "NULL::int AS want, ARRAY[]::text[] AS genres, ARRAY[]::text[] AS styles, ARRAY[]::text[] AS formats, "
        "NULL::text AS country, false AS has_youtube, NULL::int AS num_for_sale, NULL::float8 AS lowest_price, "
        "NULL::text AS uri, NULL::text AS thumb");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(gs::catalog::build_catalog_card(untitled->row(0)).error(), "column `title` is NULL");
}

}  // namespace
