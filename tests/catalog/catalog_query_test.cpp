// The catalog statement as text: its shape, its placeholders and values,
// the literals for showing values, and the error text. No server needed.
#include "catalog/catalog_query.hpp"
#include "support/catalog_filters.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using gs::catalog::build_catalog_search_query;
using gs::catalog::CatalogQuery;
using gs::catalog::PgError;
using gs::catalog::PgServerReport;
using gs::search::SearchFilters;

// A release's own year counts unless it is null or 0. Then the first four characters of the
// release date are used, but only if they are digits, which keeps the cast to integer from
// failing: year 0 with released 1994-05-01 gives 1994, and a date without leading digits gives
// NULL.
const std::string kYear =
    "CASE WHEN r.year IS NOT NULL AND r.year <> 0 THEN r.year WHEN COALESCE(r.released, '') ~ '^[0-9]{4}' "
    "THEN SUBSTRING(r.released FROM 1 FOR 4)::integer ELSE NULL END";

// "year NULLS LAST, release_id" -> "p.year NULLS LAST, p.release_id".
std::string qualified(const std::string& order) {
    // Each separator grows from two characters to four, so the search goes on four further, behind
    // the prefix just written. This works because the order texts hold a comma and space only
    // between columns.
    std::string out = "p." + order;
    for (std::size_t at = out.find(", "); at != std::string::npos; at = out.find(", ", at + 4)) {
        out.replace(at, 2, ", p.");
    }
    return out;
}

// The statement's tokens as a reader of the catalog expects them, with the
// WHERE text, the list columns, the masters' ranking, the order and the batch
// given: keys and the year first, the columns of the batch's rows after.
std::string expected_statement(const std::string& where, bool lists, bool master, const std::string& order,
                               const std::string& page) {
    // The release's own thumb wins, then the first image's uri150, then its uri. NULLIF turns
    // blank text into NULL so that COALESCE moves on to the next one.
    const std::string thumb =
        "COALESCE(NULLIF(BTRIM(r.thumb), ''), NULLIF(BTRIM(r.images_json->0->>'uri150'), ''), "
        "NULLIF(BTRIM(r.images_json->0->>'uri'), ''))";
    // Without lists the three columns stay in place as empty arrays, so a row has the same columns
    // in both forms. The formats gather names, descriptions and free text, and UNION drops the
    // repeats.
    std::string columns =
        lists ? "COALESCE((SELECT ARRAY_AGG(DISTINCT rg.genre ORDER BY rg.genre) FROM catalog.release_genres rg "
                "WHERE rg.release_id = p.release_id), ARRAY[]::TEXT[]) AS genres,\n"
                "COALESCE((SELECT ARRAY_AGG(DISTINCT rs.style ORDER BY rs.style) FROM catalog.release_styles rs "
                "WHERE rs.release_id = p.release_id), ARRAY[]::TEXT[]) AS styles,\n"
                "COALESCE((SELECT ARRAY_AGG(DISTINCT format_value ORDER BY format_value) FROM (SELECT "
                "rf.format_name AS format_value FROM catalog.release_formats rf WHERE rf.release_id = p.release_id "
                "UNION SELECT rfd.description AS format_value FROM catalog.release_format_descriptions rfd WHERE "
                "rfd.release_id = p.release_id UNION SELECT rf.format_text AS format_value FROM "
                "catalog.release_formats rf WHERE rf.release_id = p.release_id AND rf.format_text IS NOT NULL) "
                "all_formats), ARRAY[]::TEXT[]) AS formats\n"
              : "ARRAY[]::TEXT[] AS genres,\nARRAY[]::TEXT[] AS styles,\nARRAY[]::TEXT[] AS formats\n";
    // Numbers the versions within each master: the main release first, then the earliest year,
    // then the lowest id. A release without a master is grouped under its negated id, so release 7
    // stands alone in group -7 and cannot fall in with master 7.
    const std::string rank = master
                                 ? ",\nROW_NUMBER() OVER (PARTITION BY COALESCE(r.master_id, -r.release_id) ORDER BY "
                                   "CASE WHEN m.main_release_id = r.release_id THEN 0 ELSE 1 END, (" +
                                       kYear + ") NULLS LAST, r.release_id) AS master_rank"
                                 : "";
    // The batch is cut in the inner SELECT, from ids and years alone, and only its rows are joined
    // to the wide columns. The order is written again at the end because a join does not promise
    // to keep it. The page text follows the order directly and so must begin with a space.
    return "WITH filtered AS (\nSELECT\nr.release_id,\n" + kYear + " AS year" + rank + "\nFROM catalog.releases r\n" +
           (master ? "LEFT JOIN catalog.masters m ON m.master_id = r.master_id\n" : "") + "WHERE " + where +
           "\n)\nSELECT\nr.release_id,\nr.master_id,\nr.title,\nr.artists_sort,\np.year,\nr.country,\n" + thumb +
           " AS thumb,\nr.images_json::text AS images_json,\nr.uri,\nr.have,\nr.want,\nr.num_for_sale,\n"
           "CASE WHEN r.lowest_price IS NULL THEN NULL ELSE r.lowest_price::double precision END AS lowest_price,\n"
           "COALESCE(mvc.version_count, CASE WHEN r.master_id IS NULL THEN 1 ELSE NULL END, 1) AS version_count,\n"
           "EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = p.release_id) AS has_youtube,\n" +
           columns + "FROM (SELECT release_id, year FROM filtered WHERE " + (master ? "master_rank = 1" : "TRUE") +
           " ORDER BY " + order + page +
           ") p\nJOIN catalog.releases r ON r.release_id = p.release_id\n"
           "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\nORDER BY " +
           qualified(order);
}

// The WHERE text between "WHERE " and the closing ")" of the WITH part.
std::string where_of(const CatalogQuery& query) {
    // The 7 skips the line break, WHERE and the space. The first match is the filter's own WHERE,
    // as the WITH part opens the statement, and subqueries on the same line are not preceded by a
    // line break.
    const auto start = query.sql.find("\nWHERE ") + 7;
    return query.sql.substr(start, query.sql.find("\n)\n", start) - start);
}

std::string joined(const std::vector<std::string>& conditions) {
    std::string out;
    for (const auto& condition : conditions) {
        out += (out.empty() ? "" : " AND ") + condition;
    }
    return out;
}

// The years of the default test filters, which stand in the statement as numbers and take no
// placeholder.
const std::string kRange = "(" + kYear + ") BETWEEN 1950 AND 2025";

TEST(CatalogStatement, DefaultFiltersWithMarketFiltersIsTheWholeStatement) {
    const auto query = build_catalog_search_query(gs::testing::catalog_filters(),
                                                  {.market_filters = true, .list_columns = true}, 250, 0);
    // Minimums of 0 are still written out. COALESCE counts a missing have or want as 0, so such
    // releases pass.
    const std::string where =
        "TRUE AND (" + kYear + ") BETWEEN 1950 AND 2025 AND COALESCE(r.have, 0) >= 0 AND COALESCE(r.want, 0) >= 0";
    EXPECT_EQ(query.sql, expected_statement(where, true, false, "year NULLS LAST, release_id", " LIMIT 250 OFFSET 0"));
    // Only filter texts travel as parameters. Years, counts, limit and offset are part of the
    // statement's text.
    EXPECT_TRUE(query.params.empty());
}

TEST(CatalogStatement, MasterModeWithoutMarketFiltersOrLists) {
    SearchFilters f = gs::testing::catalog_filters();
    // Mixed case shows that the type is compared without regard to case, unlike sort_by further
    // down.
    f.type_selected = "MaStEr";
    const auto query = build_catalog_search_query(f, {.market_filters = false, .list_columns = false}, 250, 500);
    // Master mode asks for a master id ahead of the year range, and with market filters off the
    // have and want minimums are gone.
    const std::string where = "TRUE AND r.master_id IS NOT NULL AND (" + kYear + ") BETWEEN 1950 AND 2025";
    EXPECT_EQ(query.sql,
              expected_statement(where, false, true, "year NULLS LAST, release_id", " LIMIT 250 OFFSET 500"));
}

// A run's statement has no end, starts past the rows a resumed run had, and
// orders its rows once, at the top, so that the planner can stream them in
// the year index's order.
TEST(CatalogStatement, RunStatementOrdersOnceAndReadsOnFromItsOffset) {
    SearchFilters f = gs::testing::catalog_filters();
    const std::string where = "TRUE AND (" + kYear + ") BETWEEN 1950 AND 2025";
    const std::string limited = expected_statement(where, true, false, "year NULLS LAST, release_id", " LIMIT 1");
    // The run shares everything before the batch SELECT with the paged statement. The cut falls
    // before the limit, so the LIMIT 1 used to build this text has no effect on the comparison.
    const std::string columns = limited.substr(0, limited.find("FROM (SELECT release_id, year FROM filtered"));
    EXPECT_EQ(gs::catalog::build_catalog_run_query(f, {.market_filters = false, .list_columns = true}, 0).sql,
              columns +
                  "FROM filtered p\nJOIN catalog.releases r ON r.release_id = p.release_id\n"
                  "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\n"
                  "ORDER BY p.year, p.release_id");
    // The order needs no NULLS LAST here: a year range lets no missing year through, and sin_anyo
    // lets through nothing else, so known and missing years never meet in one result.
    for (const auto& [sort_by, order] :
         std::vector<std::pair<std::string, std::string>>{{"year", "p.year DESC, p.release_id DESC"},
                                                          {"added", "p.release_id DESC"},
                                                          {"", "p.year, p.release_id"}}) {
        f.sort_by = sort_by;
        const auto sql =
            gs::catalog::build_catalog_run_query(f, {.market_filters = false, .list_columns = false}, 750).sql;
        // An offset of 750 stands last with no limit before it, while an offset of 0 is left out,
        // as the statement above shows.
        EXPECT_TRUE(sql.ends_with("\nORDER BY " + order + " OFFSET 750")) << sort_by;
        // Both searches want a space before ORDER, which the top-level one, after a line break,
        // does not have. They agree when neither finds anything, and they part as soon as two such
        // orders stand ahead of the top one.
        EXPECT_EQ(sql.find(" ORDER BY "), sql.rfind(" ORDER BY ", sql.find("\nORDER BY "))) << sort_by;
    }

    // Masters: each version is judged against the others of its master that
    // pass the same filters, with the same placeholders.
    f.type_selected = "master";
    f.countries_selected = {"UK"};
    const auto masters = gs::catalog::build_catalog_run_query(f, {.market_filters = false, .list_columns = false}, 0);
    // A window function would have to see a master's versions before giving out ranks, which would
    // work against streaming the rows. The run uses NOT EXISTS instead.
    EXPECT_EQ(masters.sql.find("ROW_NUMBER"), std::string::npos);
    // The country condition appears twice, for the release and for its rivals, yet there is one
    // value: both places refer to $1.
    EXPECT_EQ(masters.params, std::vector<std::string>{"uk"});
    const std::string own = "TRUE AND r.master_id IS NOT NULL AND (" + kYear +
                            ") BETWEEN 1950 AND 2025 AND LOWER(COALESCE(r.country, '')) IN ($1)";
    std::string other = own;
    // Rewrites the release's conditions for a rival version by changing the alias r to v. Both are
    // two characters with their dot, so positions stay valid, and the look at the character before
    // keeps longer names that end in r untouched.
    for (std::size_t at = other.find("r."); at != std::string::npos; at = other.find("r.", at + 2)) {
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(other[at - 1]))) {
            other.replace(at, 2, "v.");
        }
    }
    // A release is kept if it is its master's main release, or if no rival that passes the same
    // filters comes before it. A main release that fails the filters therefore does not push out
    // the versions that pass.
    EXPECT_NE(where_of(masters).find(own +
                                     " AND (m.main_release_id IS NOT DISTINCT FROM r.release_id OR NOT EXISTS "
                                     "(SELECT 1 FROM catalog.releases v WHERE v.master_id = r.master_id AND "
                                     "v.release_id <> r.release_id AND " +
                                     other + " AND (v.release_id = m.main_release_id OR "),
              std::string::npos)
        << where_of(masters);
}

// The version limit is the one condition on another table's columns.
TEST(CatalogStatement, VersionCountsJoinTheFilterOnlyWhenLimited) {
    SearchFilters f = gs::testing::catalog_filters();
    const std::string join = "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\n";
    // Cuts the statement at the end of the WITH part. The outer part always joins the version
    // counts, so searching the whole text would find the join in both cases.
    const auto filter_part = [](const std::string& sql) { return sql.substr(0, sql.find("\n)\n")); };
    EXPECT_EQ(filter_part(build_catalog_search_query(f, {.market_filters = true, .list_columns = true}, 250, 0).sql)
                  .find(join),
              std::string::npos);
    // A limit above 0 puts a condition on mvc into the filter, which then needs the join there as
    // well.
    f.max_versions = 3;
    EXPECT_NE(filter_part(build_catalog_search_query(f, {.market_filters = true, .list_columns = true}, 250, 0).sql)
                  .find(join),
              std::string::npos);
}

TEST(CatalogStatement, OrderFollowsSortByExactly) {
    // The match is exact: Year with a capital falls back to the default order, just like an
    // unknown or empty text.
    for (const auto& [sort_by, order] :
         std::vector<std::pair<std::string, std::string>>{{"year", "year DESC NULLS LAST, release_id DESC"},
                                                          {"added", "release_id DESC"},
                                                          {"relevance", "year NULLS LAST, release_id"},
                                                          {"Year", "year NULLS LAST, release_id"},
                                                          {"", "year NULLS LAST, release_id"}}) {
        SearchFilters f = gs::testing::catalog_filters();
        f.sort_by = sort_by;
        const auto sql = build_catalog_search_query(f, {.market_filters = true, .list_columns = true}, 250, 0).sql;
        // The order must stand in both places: inside, where it decides which rows make up the
        // batch, and at the end, where it decides how they are returned.
        EXPECT_NE(sql.find(" ORDER BY " + order + " LIMIT 250 OFFSET 0) p\n"), std::string::npos) << sort_by;
        EXPECT_TRUE(sql.ends_with("\nORDER BY " + qualified(order))) << sort_by;
    }
}

// One row of the table: a change to the default filters with the conditions and values it should
// add. The setter is a plain function pointer, so its lambdas cannot capture anything.
struct ConditionCase {
    const char* name;
    void (*set)(SearchFilters&);
    bool market;
    std::vector<std::string> conditions;  // after "TRUE" and the year range
    std::vector<std::string> params;
    // Lets a failed case show its name where GoogleTest would otherwise print the struct's bytes.
    friend void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogConditions : public testing::TestWithParam<ConditionCase> {};

TEST_P(CatalogConditions, AppendsInOrderWithPlaceholders) {
    SearchFilters f = gs::testing::catalog_filters();
    GetParam().set(f);
    const auto query =
        build_catalog_search_query(f, {.market_filters = GetParam().market, .list_columns = true}, 250, 0);
    // Each case starts from the same two conditions, so the table lists only what its setter and
    // the market flag add. The comparison is on the whole text, which fixes the order too.
    std::vector<std::string> expected = {"TRUE", kRange};
    expected.insert(expected.end(), GetParam().conditions.begin(), GetParam().conditions.end());
    EXPECT_EQ(where_of(query), joined(expected));
    EXPECT_EQ(query.params, GetParam().params);
}

// Left open after the equals sign: a case adds the placeholder and the closing bracket, as in $1).
const std::string kGenreExists =
    "EXISTS (SELECT 1 FROM catalog.release_genres rg WHERE rg.release_id = r.release_id AND LOWER(rg.genre) = ";
const std::string kStyleExists =
    "EXISTS (SELECT 1 FROM catalog.release_styles rs WHERE rs.release_id = r.release_id AND LOWER(rs.style) = ";
// Format names, descriptions and free text count alike, in lower case, so a filter value such as
// lp may match in whichever of the three it stands.
const std::string kFormatValues =
    "(SELECT LOWER(rf.format_name) AS value FROM catalog.release_formats rf WHERE rf.release_id = r.release_id "
    "UNION SELECT LOWER(rfd.description) AS value FROM catalog.release_format_descriptions rfd WHERE "
    "rfd.release_id = r.release_id UNION SELECT LOWER(rf.format_text) AS value FROM catalog.release_formats rf "
    "WHERE rf.release_id = r.release_id AND rf.format_text IS NOT NULL) format_values";

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogConditions,
    testing::Values(
        ConditionCase{"MarketOffLeavesOnlyTheYear", [](SearchFilters&) {}, false, {}, {}},
        ConditionCase{"ZeroBoundsAddNothing",
                      [](SearchFilters& f) {
                          // An upper bound of zero or less means no limit, and so does a lowest
                          // price of 0. Only the have and want minimums remain, which market
                          // filters always write.
                          f.have_max = 0;
                          f.want_max = -1;
                          f.max_copias_venta = 0;
                          f.max_versions = -3;
                          f.precio_minimo = 0;
                          f.precio_maximo = -2.5;
                      },
                      true,
                      {"COALESCE(r.have, 0) >= 0", "COALESCE(r.want, 0) >= 0"},
                      {}},
        ConditionCase{"CommunityCopiesPricesInOrder",
                      [](SearchFilters& f) {
                          // Sets nearly every number at once to fix the order: have, want,
                          // country, copies for sale, prices, versions. A minimum of -1 is written
                          // as it stands, unlike a maximum of -1.
                          f.have_min = 5;
                          f.have_max = 50;
                          f.want_min = -1;
                          f.want_max = 9;
                          f.countries_selected = {"UK"};
                          // Both sale flags together ask for more than 0 copies and for exactly 0.
                          // Neither overrides the other: both conditions are written, and no
                          // release can meet them.
                          f.solo_en_venta = true;
                          f.solo_sold_out = true;
                          f.max_copias_venta = 3;
                          // 12.0 is written as 12 and 12.5 stays 12.5. A release without a price
                          // fails either bound because of the NOT NULL test.
                          f.precio_minimo = 12.0;
                          f.precio_maximo = 12.5;
                          f.max_versions = 2;
                      },
                      true,
                      {"COALESCE(r.have, 0) >= 5", "COALESCE(r.have, 0) <= 50", "COALESCE(r.want, 0) >= -1",
                       "COALESCE(r.want, 0) <= 9", "LOWER(COALESCE(r.country, '')) IN ($1)",
                       "COALESCE(r.num_for_sale, 0) > 0", "COALESCE(r.num_for_sale, 0) = 0",
                       "COALESCE(r.num_for_sale, 0) <= 3", "r.lowest_price IS NOT NULL AND r.lowest_price >= 12",
                       "r.lowest_price IS NOT NULL AND r.lowest_price <= 12.5",
                       "COALESCE(mvc.version_count, CASE WHEN r.master_id IS NULL THEN 1 ELSE NULL END, 1) <= 2"},
                      {"uk"}},
        ConditionCase{"CountriesNormalisedSortedOnce",
                      [](SearchFilters& f) {
                          // Trimmed and lower-cased, ES and es are one value and the blank entry
                          // falls away, so four texts leave two placeholders.
                          f.countries_selected = {"ES", " es", "Fr", "  "};
                          // Nothing remains of this list once blanks are dropped, so it adds no
                          // condition instead of an empty NOT IN.
                          f.exclude_countries = {"\t", ""};
                      },
                      false,
                      {"LOWER(COALESCE(r.country, '')) IN ($1, $2)"},
                      {"es", "fr"}},
        ConditionCase{"ExcludedCountries",
                      [](SearchFilters& f) {
                          // Values are sorted before they are numbered, so Japan takes $1 although
                          // it was given second.
                          f.exclude_countries = {"US", "Japan"};
                      },
                      false,
                      {"LOWER(COALESCE(r.country, '')) NOT IN ($1, $2)"},
                      {"japan", "us"}},
        ConditionCase{"StrictGenresCountNormalisedValues",
                      [](SearchFilters& f) {
                          // Each genre gets its own EXISTS, so all of them are required. Strict
                          // mode adds that the release has no others: the list counts as 2 because
                          // Rock and rock are one value, and a release with Jazz, Rock and Pop has
                          // 3 and fails.
                          f.genres = {"Rock", "rock", "Jazz"};
                          f.strict_genre = true;
                      },
                      false,
                      {kGenreExists + "$1)", kGenreExists + "$2)",
                       "(SELECT COUNT(DISTINCT LOWER(rg.genre)) FROM catalog.release_genres rg WHERE rg.release_id = "
                       "r.release_id) = 2"},
                      {"jazz", "rock"}},
        ConditionCase{"StrictOnBlankListCountsZero",
                      [](SearchFilters& f) {
                          // The blank style leaves no value to look for, but strict mode still
                          // compares the count, now with 0, and so asks for releases without a
                          // style.
                          f.styles = {" "};
                          f.strict_style = true;
                      },
                      false,
                      {"(SELECT COUNT(DISTINCT LOWER(rs.style)) FROM catalog.release_styles rs WHERE rs.release_id = "
                       "r.release_id) = 0"},
                      {}},
        ConditionCase{"StylesExclusionsAndFormatsNumberOnwards",
                      [](SearchFilters& f) {
                          // Numbering runs on across the conditions: $1 for the country, $2 for
                          // the style, $3 and $4 for the excluded styles, $5 and $6 for the
                          // formats. The values must be added in that same order.
                          f.countries_selected = {"UK"};
                          f.styles = {"Techno"};
                          f.exclude_styles = {"Trance", "House"};
                          f.formats_selected = {"Vinyl", "LP"};
                      },
                      false,
                      {"LOWER(COALESCE(r.country, '')) IN ($1)", kStyleExists + "$2)",
                       "NOT EXISTS (SELECT 1 FROM catalog.release_styles rs WHERE rs.release_id = r.release_id AND "
                       "LOWER(rs.style) IN ($3, $4))",
                       "EXISTS (SELECT 1 FROM " + kFormatValues + " WHERE format_values.value IN ($5, $6))"},
                      {"uk", "techno", "house", "trance", "lp", "vinyl"}},
        ConditionCase{"FlagsInTheirPlaces",
                      [](SearchFilters& f) {
                          // Flags bring no values. The new releases condition comes before the
                          // market minimums and the others follow them, with No as the text that
                          // asks for releases without a video.
                          f.new_releases_only = true;
                          f.not_on_label_only = true;
                          f.exclude_white_label = true;
                          f.exclude_various = true;
                          f.youtube_status = "No";
                      },
                      true,
                      {"EXISTS (SELECT 1 FROM catalog.new_releases nr WHERE nr.release_id = r.release_id)",
                       "COALESCE(r.have, 0) >= 0", "COALESCE(r.want, 0) >= 0",
                       "EXISTS (SELECT 1 FROM catalog.release_labels rl WHERE rl.release_id = r.release_id AND "
                       "LOWER(rl.label_name) LIKE 'not on label%')",
                       "NOT EXISTS (SELECT 1 FROM " + kFormatValues + " WHERE format_values.value = 'white label')",
                       "NOT (LOWER(COALESCE(r.artists_sort, '')) = 'various' OR EXISTS (SELECT 1 FROM "
                       "catalog.release_artists ra WHERE ra.release_id = r.release_id AND LOWER(ra.artist_name) = "
                       "'various'))",
                       "NOT EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id)"},
                      {}},
        ConditionCase{
            "VideoOnlyWithMarketAndExactText", [](SearchFilters& f) { f.youtube_status = "Si"; }, false, {}, {}},
        ConditionCase{"LowerCaseSiIsNoVideoCondition",
                      [](SearchFilters& f) { f.youtube_status = "si"; },
                      true,
                      {"COALESCE(r.have, 0) >= 0", "COALESCE(r.want, 0) >= 0"},
                      {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CatalogStatement, SinAnyoReplacesTheRange) {
    SearchFilters f = gs::testing::catalog_filters();
    // The range of the default filters is dropped, not combined with this: a missing year is never
    // BETWEEN two numbers, so both together would match nothing.
    f.sin_anyo = true;
    EXPECT_EQ(where_of(build_catalog_search_query(f, {.market_filters = false, .list_columns = false}, 250, 0)),
              "TRUE AND (" + kYear + ") IS NULL");
}

TEST(CatalogStatement, NoPhotoConditionReadsTheThumbChain) {
    SearchFilters f = gs::testing::catalog_filters();
    f.exclude_no_photo = true;
    // The condition repeats the chain that fills the thumb column, so a release is judged by the
    // picture its row would show. It must be present and must not have a placeholder's name.
    const std::string thumb =
        "COALESCE(NULLIF(BTRIM(r.thumb), ''), NULLIF(BTRIM(r.images_json->0->>'uri150'), ''), "
        "NULLIF(BTRIM(r.images_json->0->>'uri'), ''))";
    EXPECT_EQ(where_of(build_catalog_search_query(f, {.market_filters = false, .list_columns = false}, 250, 0)),
              joined({"TRUE", kRange,
                      thumb + " IS NOT NULL AND LOWER(" + thumb +
                          ") !~ '(spacer\\.gif|placeholder|no[_-]?image|image[_-]?missing|default[_-]?release)'"}));
}

// Whatever a filter text holds, it travels as a value: the statement is the
// same as for a harmless text, and the value arrives unchanged but normalised.
TEST(CatalogStatement, FilterTextsNeverReachTheStatement) {
    // Quotes, backslashes, comments and a text that looks like a placeholder, each of which would
    // change the statement if it were pasted into it.
    const std::vector<std::string> hostile = {"x' OR '1'='1",
                                              "a\\' OR TRUE --",
                                              "x'); DROP TABLE catalog.releases; --",
                                              "/* c */ x",
                                              "$1",
                                              "x\\",
                                              "nul\0inside",
                                              "'' ''"};
    // One value in each of the six text filters gives the reference its six placeholders. The
    // hostile texts fill the same filters singly, so the numbering must match too.
    SearchFilters plain = gs::testing::catalog_filters();
    plain.countries_selected = {"a"};
    plain.exclude_countries = {"b"};
    plain.genres = {"c"};
    plain.styles = {"d"};
    plain.exclude_styles = {"e"};
    plain.formats_selected = {"f"};
    const auto reference =
        build_catalog_search_query(plain, {.market_filters = true, .list_columns = true}, 250, 0).sql;
    // Taken by copy because the entry with the zero byte is replaced below.
    for (std::string text : hostile) {
        if (text.starts_with("nul")) {
            // The literal in the list ends at its zero byte when it becomes a string, leaving only
            // nul. Giving the length, 3 + 1 + 6 = 10, keeps the byte and what follows it.
            text = std::string("nul\0inside", 10);
        }
        SearchFilters f = plain;
        f.countries_selected = {text};
        f.exclude_countries = {text};
        f.genres = {text};
        f.styles = {text};
        f.exclude_styles = {text};
        f.formats_selected = {text};
        const auto query = build_catalog_search_query(f, {.market_filters = true, .list_columns = true}, 250, 0);
        EXPECT_EQ(query.sql, reference) << text;
        // All six values are the same normalised text: x' OR '1'='1 arrives as x' or '1'='1, with
        // its quotes neither doubled nor removed.
        EXPECT_EQ(query.params, std::vector<std::string>(6, gs::catalog::normalized_values({text}).front())) << text;
    }
}

// Values as SQL string literals, for reading statements in these tests:
// trimmed, lower-cased, quotes doubled.
std::string sql_quote(std::string_view text) {
    std::string out = "'";
    // Blank text normalises to an empty list, so that is tested before front() is called. The
    // conditional yields a string of its own, which the loop keeps alive after the temporary list
    // is gone.
    for (char c : gs::catalog::normalized_values({std::string(text)}).empty()
                      ? std::string()
                      : gs::catalog::normalized_values({std::string(text)}).front()) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    return out + "'";
}
std::vector<std::string> normalized_sql_values(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    // The values come back sorted and without repeats or blanks, so the literals do not follow the
    // order of the input.
    for (const auto& value : gs::catalog::normalized_values(values)) {
        out.push_back(sql_quote(value));
    }
    return out;
}
std::string sql_list(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : normalized_sql_values(values)) {
        out += (out.empty() ? "" : ", ") + value;
    }
    return out;
}

TEST(SqlLiterals, QuoteTrimsLowersAndDoublesQuotes) {
    EXPECT_EQ(sql_quote("Rock 'n' Roll "), "'rock ''n'' roll'");
    // Trimming covers Unicode spaces, here a no-break space and an em space, and lower-casing
    // reaches letters outside ASCII.
    EXPECT_EQ(sql_quote("\u00a0ÉCOLE\u2003"), "'école'");
    EXPECT_EQ(sql_quote(""), "''");
    // The literal for b' ends in three quotes: the doubled one from the text and the closing one.
    EXPECT_EQ(normalized_sql_values({"Fr", " es", "ES", " ", "B'"}),
              (std::vector<std::string>{"'b'''", "'es'", "'fr'"}));
    EXPECT_EQ(sql_list({"Fr", " es", "ES"}), "'es', 'fr'");
    // A list of blanks gives empty text, not an empty literal.
    EXPECT_EQ(sql_list({" "}), "");
}

TEST(SqlLiterals, PriceBoundsInShortestPlainDecimal) {
    EXPECT_EQ(gs::catalog::sql_number(12.0), "12");
    EXPECT_EQ(gs::catalog::sql_number(12.5), "12.5");
    EXPECT_EQ(gs::catalog::sql_number(0.1), "0.1");
    // Neither large nor small numbers may fall into exponent form: 1e21 is written with its 21
    // zeros, and 1.5e-7 with its leading ones.
    EXPECT_EQ(gs::catalog::sql_number(1e21), "1000000000000000000000");
    EXPECT_EQ(gs::catalog::sql_number(1.5e-7), "0.00000015");
}

TEST(CatalogQueryError, ShowsTheServerDetailThenTheFilters) {
    SearchFilters f = gs::testing::catalog_filters();
    f.genres = {"Rock", "Jazz"};
    f.countries_selected = {" uk"};
    f.strict_style = true;
    f.have_max = 40;
    const std::string summary =
        " | filtros: year=1950..2025 sin_anyo=false type=release countries= uk exclude_countries=ninguno "
        "formats=todos genres=Rock/Jazz styles=todos exclude_styles=ninguno strict_genre=false strict_style=true "
        "have=0..40 want=0..0 solo_en_venta=false solo_sold_out=false youtube=Todos not_on_label=false "
        "exclude_various=false exclude_white_label=false exclude_no_photo=false";
    // The server's detail is preferred. Without one the report's message is used, boom without the
    // ERROR prefix, and an error raised on the client side, with no server report, shows its own
    // text.
    const PgError with_detail{"ERROR:  boom", PgServerReport{"ERROR", "XX000", "boom", "the detail"}};
    const PgError without_detail{"ERROR:  boom", PgServerReport{"ERROR", "XX000", "boom", std::nullopt}};
    EXPECT_EQ(gs::catalog::format_catalog_query_error("P", f, with_detail), "P: the detail" + summary);
    EXPECT_EQ(gs::catalog::format_catalog_query_error("P", f, without_detail), "P: boom" + summary);
    EXPECT_EQ(gs::catalog::format_catalog_query_error("P", f, PgError::client("server closed the connection")),
              "P: server closed the connection" + summary);
}

}  // namespace
