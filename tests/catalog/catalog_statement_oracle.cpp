// The catalog statement in the form it had before it was narrowed: every
// column, the lists and the video flag computed for each filtered row, then
// sorted, ranked and cut. Kept only to check that today's statement returns
// exactly its rows, columns and order.
#include "catalog/catalog_statement_oracle.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace gs::testing {

namespace {

// A year of 0 counts as missing. The text in released is then used if it starts with four digits:
// '1998-05' gives 1998 and '199' gives NULL. The pattern is tested before the cast, which would
// fail on other text.
constexpr std::string_view kYear =
    "CASE WHEN r.year IS NOT NULL AND r.year <> 0 THEN r.year WHEN COALESCE(r.released, '') ~ '^[0-9]{4}' "
    "THEN SUBSTRING(r.released FROM 1 FOR 4)::integer ELSE NULL END";

// Takes the first that is not blank: the thumb column, then the first image's small address, then
// its full one. Blank texts become NULL so that COALESCE moves on, and a release without images
// ends as NULL.
constexpr std::string_view kThumb =
    "COALESCE(NULLIF(BTRIM(r.thumb), ''), NULLIF(BTRIM(r.images_json->0->>'uri150'), ''), "
    "NULLIF(BTRIM(r.images_json->0->>'uri'), ''))";

// Never NULL: a release without a master, or whose master has no stored count, counts as one
// version.
constexpr std::string_view kVersionCount =
    "COALESCE(mvc.version_count, CASE WHEN r.master_id IS NULL THEN 1 ELSE NULL END, 1)";

// A subquery to be put after FROM, tied to the outer row r. It gathers format names, descriptions
// and free text in lower case, so that one filter value can match any of the three.
constexpr std::string_view kFormatValues =
    "(SELECT LOWER(rf.format_name) AS value FROM catalog.release_formats rf WHERE rf.release_id = r.release_id "
    "UNION SELECT LOWER(rfd.description) AS value FROM catalog.release_format_descriptions rfd WHERE "
    "rfd.release_id = r.release_id UNION SELECT LOWER(rf.format_text) AS value FROM catalog.release_formats rf "
    "WHERE rf.release_id = r.release_id AND rf.format_text IS NOT NULL) format_values";

// Letter case does not matter: the tests use both "Master" and "master".
bool is_master(const search::SearchFilters& filters) {
    return base::equal_ignoring_ascii_case(filters.type_selected, "master");
}

// Puts the separator between parts only; an empty list gives an empty text.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// The condition list and the values its placeholders stand for.
class Conditions {
public:
    // Keeps a reference to the caller's list, which must outlive this object. Values bound here
    // land directly in the query that is returned.
    explicit Conditions(std::vector<std::string>& params) : params_(params) {}

    // The condition becomes part of the SQL as it stands, so texts from the filters go through
    // bind or bind_all instead.
    void add(std::string condition) { items_.push_back(std::move(condition)); }

    // "$n" for one value.
    std::string bind(std::string value) {
        // The value is stored first, so the new size is its number, counted from 1: the first
        // value bound is $1.
        params_.push_back(std::move(value));
        return "$" + std::to_string(params_.size());
    }
    // "$n, $n+1, ..." for a list of values.
    std::string bind_all(const std::vector<std::string>& values) {
        // An empty list would give IN (), which is not valid SQL, so the callers check for values
        // first.
        std::vector<std::string> placeholders;
        for (const auto& value : values) {
            placeholders.push_back(bind(value));
        }
        return join(placeholders, ", ");
    }

    [[nodiscard]] std::string where() const { return join(items_, " AND "); }

private:
    // Starting with TRUE means the joined clause is never empty, whatever is added.
    std::vector<std::string> items_{"TRUE"};
    std::vector<std::string>& params_;
};

// Returns a string rather than the view, so that it can be joined to literals with +.
std::string year_expression() { return std::string(kYear); }

// The minimums are always added, with NULL counted as 0, so a minimum of 0 lets releases without a
// count through. None of these conditions binds a value, so they do not shift any placeholder
// number.
void add_market_conditions_before_countries(Conditions& where, const search::SearchFilters& f) {
    where.add("COALESCE(r.have, 0) >= " + std::to_string(f.have_min));
    // A maximum of 0 means no upper limit.
    if (f.have_max > 0) {
        where.add("COALESCE(r.have, 0) <= " + std::to_string(f.have_max));
    }
    where.add("COALESCE(r.want, 0) >= " + std::to_string(f.want_min));
    if (f.want_max > 0) {
        where.add("COALESCE(r.want, 0) <= " + std::to_string(f.want_max));
    }
}

// Missing stock counts as 0 copies, so a release with no stock figure is sold out and also passes
// a limit on copies. Asking for both on sale and sold out finds nothing.
void add_market_conditions_after_countries(Conditions& where, const search::SearchFilters& f) {
    if (f.solo_en_venta) {
        where.add("COALESCE(r.num_for_sale, 0) > 0");
    }
    if (f.solo_sold_out) {
        where.add("COALESCE(r.num_for_sale, 0) = 0");
    }
    if (f.max_copias_venta > 0) {
        where.add("COALESCE(r.num_for_sale, 0) <= " + std::to_string(f.max_copias_venta));
    }
    // A missing price is not taken as 0: a release without one fails both price limits. This
    // differs from the counts above.
    if (f.precio_minimo > 0) {
        where.add("r.lowest_price IS NOT NULL AND r.lowest_price >= " + catalog::sql_number(f.precio_minimo));
    }
    if (f.precio_maximo > 0) {
        where.add("r.lowest_price IS NOT NULL AND r.lowest_price <= " + catalog::sql_number(f.precio_maximo));
    }
}

// Both forms give the same three columns of the same type, so the outer SELECT does not depend on
// the mode.
std::string list_columns(bool with_list_columns) {
    if (!with_list_columns) {
        return "ARRAY[]::TEXT[] AS genres,\n"
               "ARRAY[]::TEXT[] AS styles,\n"
               "ARRAY[]::TEXT[] AS formats,\n";
    }
    // ARRAY_AGG over no rows gives NULL, which COALESCE turns into an empty array. DISTINCT with
    // ORDER BY gives sorted values without repeats, and here formats keep their letter case,
    // unlike the values used for filtering.
    return "COALESCE((SELECT ARRAY_AGG(DISTINCT rg.genre ORDER BY rg.genre) FROM catalog.release_genres rg WHERE "
           "rg.release_id = r.release_id), ARRAY[]::TEXT[]) AS genres,\n"
           "COALESCE((SELECT ARRAY_AGG(DISTINCT rs.style ORDER BY rs.style) FROM catalog.release_styles rs WHERE "
           "rs.release_id = r.release_id), ARRAY[]::TEXT[]) AS styles,\n"
           "COALESCE((SELECT ARRAY_AGG(DISTINCT format_value ORDER BY format_value) FROM (SELECT rf.format_name AS "
           "format_value FROM catalog.release_formats rf WHERE rf.release_id = r.release_id UNION SELECT "
           "rfd.description AS format_value FROM catalog.release_format_descriptions rfd WHERE rfd.release_id = "
           "r.release_id UNION SELECT rf.format_text AS format_value FROM catalog.release_formats rf WHERE "
           "rf.release_id = r.release_id AND rf.format_text IS NOT NULL) all_formats), ARRAY[]::TEXT[]) AS "
           "formats,\n";
}

// Every order ends in release_id, which is unique per row, so batches cut by OFFSET fit together.
// Any other sort name, "relevance" included, gets the default at the end.
std::string order_by(std::string_view sort_by) {
    if (sort_by == "year") {
        // PostgreSQL puts NULLs first in a descending sort unless told otherwise.
        return "year DESC NULLS LAST, release_id DESC";
    }
    if (sort_by == "added") {
        return "release_id DESC";
    }
    return "year NULLS LAST, release_id";
}

}  // namespace

catalog::CatalogQuery oracle_catalog_query(const search::SearchFilters& f, bool include_market_filters, std::int64_t limit,
                                           std::int64_t offset, bool with_list_columns) {
    catalog::CatalogQuery query;
    // The query must be declared before this, since the conditions write into its params.
    // Placeholders are numbered as the values are bound, so the order of the blocks below sets the
    // numbers.
    Conditions where(query.params);
    const bool master = is_master(f);

    if (master) {
        where.add("r.master_id IS NOT NULL");
    }
    // Asking for releases without a year replaces the range; year_start and year_end are then not
    // used.
    if (f.sin_anyo) {
        where.add("(" + year_expression() + ") IS NULL");
    } else {
        where.add("(" + year_expression() + ") BETWEEN " + std::to_string(f.year_start) + " AND " +
                  std::to_string(f.year_end));
    }
    if (f.new_releases_only) {
        where.add("EXISTS (SELECT 1 FROM catalog.new_releases nr WHERE nr.release_id = r.release_id)");
    }
    // The market conditions come in two parts around the countries only to keep the order of the
    // clause.
    if (include_market_filters) {
        add_market_conditions_before_countries(where, f);
    }
    // The values are normalized so that they can be compared with LOWER: " uk " and "GERMANY"
    // match UK and Germany. If none remain, no condition is added.
    if (auto countries = catalog::normalized_values(f.countries_selected); !countries.empty()) {
        where.add("LOWER(COALESCE(r.country, '')) IN (" + where.bind_all(countries) + ")");
    }
    // A missing country becomes an empty text and so passes. Without COALESCE, NULL NOT IN (...)
    // would be NULL and the release would be dropped.
    if (auto excluded = catalog::normalized_values(f.exclude_countries); !excluded.empty()) {
        where.add("LOWER(COALESCE(r.country, '')) NOT IN (" + where.bind_all(excluded) + ")");
    }
    if (include_market_filters) {
        add_market_conditions_after_countries(where, f);
    }
    // Outside the market switch, so it holds in both modes; 0 means no limit.
    if (f.max_versions > 0) {
        where.add(std::string(kVersionCount) + " <= " + std::to_string(f.max_versions));
    }
    if (f.not_on_label_only) {
        where.add(
            "EXISTS (SELECT 1 FROM catalog.release_labels rl WHERE rl.release_id = r.release_id AND "
            "LOWER(rl.label_name) LIKE 'not on label%')");
    }
    // Compares whole values: a format text that merely contains these words does not count.
    if (f.exclude_white_label) {
        where.add("NOT EXISTS (SELECT 1 FROM " + std::string(kFormatValues) +
                  " WHERE format_values.value = 'white label')");
    }
    // Either the sort name or any single artist is enough to exclude the release.
    if (f.exclude_various) {
        where.add(
            "NOT (LOWER(COALESCE(r.artists_sort, '')) = 'various' OR EXISTS (SELECT 1 FROM "
            "catalog.release_artists ra WHERE ra.release_id = r.release_id AND LOWER(ra.artist_name) = "
            "'various'))");
    }
    if (f.exclude_no_photo) {
        where.add(std::string(kThumb) + " IS NOT NULL AND LOWER(" + std::string(kThumb) +
                  ") !~ '(spacer\\.gif|placeholder|no[_-]?image|image[_-]?missing|default[_-]?release)'");
    }
    // The two texts are matched exactly; anything else, such as "si", adds no condition.
    if (include_market_filters && f.youtube_status == "Si") {
        where.add("EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id)");
    } else if (include_market_filters && f.youtube_status == "No") {
        where.add("NOT EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id)");
    }
    const auto genres = catalog::normalized_values(f.genres);
    // One condition per genre, joined with AND: a release must have all of them.
    for (const auto& genre : genres) {
        where.add(
            "EXISTS (SELECT 1 FROM catalog.release_genres rg WHERE rg.release_id = r.release_id AND "
            "LOWER(rg.genre) = " +
            where.bind(genre) + ")");
    }
    // Together with the conditions above, an equal count means exactly these genres and no others.
    // The number is taken after normalizing, so {"Rock", "rock", "Jazz"} asks for 2.
    if (f.strict_genre && !f.genres.empty()) {
        where.add(
            "(SELECT COUNT(DISTINCT LOWER(rg.genre)) FROM catalog.release_genres rg WHERE rg.release_id = "
            "r.release_id) = " +
            std::to_string(genres.size()));
    }
    const auto styles = catalog::normalized_values(f.styles);
    // Styles follow the same rules as genres: all of them are required.
    for (const auto& style : styles) {
        where.add(
            "EXISTS (SELECT 1 FROM catalog.release_styles rs WHERE rs.release_id = r.release_id AND "
            "LOWER(rs.style) = " +
            where.bind(style) + ")");
    }
    if (f.strict_style && !f.styles.empty()) {
        where.add(
            "(SELECT COUNT(DISTINCT LOWER(rs.style)) FROM catalog.release_styles rs WHERE rs.release_id = "
            "r.release_id) = " +
            std::to_string(styles.size()));
    }
    // Having any one of the excluded styles is enough to drop the release.
    if (auto excluded = catalog::normalized_values(f.exclude_styles); !excluded.empty()) {
        where.add(
            "NOT EXISTS (SELECT 1 FROM catalog.release_styles rs WHERE rs.release_id = r.release_id AND "
            "LOWER(rs.style) IN (" +
            where.bind_all(excluded) + "))");
    }
    // Any one of the formats is enough, unlike genres and styles. The values share a single IN
    // list.
    if (auto formats = catalog::normalized_values(f.formats_selected); !formats.empty()) {
        where.add("EXISTS (SELECT 1 FROM " + std::string(kFormatValues) + " WHERE format_values.value IN (" +
                  where.bind_all(formats) + "))");
    }

    // The inner query filters and computes every column; the outer one picks per master, sorts and
    // cuts. This order matters because LIMIT must count the rows left after the choice per master.
    std::string sql = "WITH filtered AS (\nSELECT\n";
    sql += "r.release_id,\n";
    sql += "r.master_id,\n";
    sql += "r.title,\n";
    sql += "r.artists_sort,\n";
    sql += year_expression() + " AS year,\n";
    sql += "r.country,\n";
    sql += std::string(kThumb) + " AS thumb,\n";
    // Returned as text, so it is compared as the characters the server prints.
    sql += "r.images_json::text AS images_json,\n";
    sql += "r.uri,\n";
    sql += "r.have,\n";
    sql += "r.want,\n";
    sql += "r.num_for_sale,\n";
    sql += "CASE WHEN r.lowest_price IS NULL THEN NULL ELSE r.lowest_price::double precision END AS lowest_price,\n";
    sql += std::string(kVersionCount) + " AS version_count,\n";
    sql += "EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id) AS has_youtube,\n";
    sql += list_columns(with_list_columns);
    // Ranks the releases of one master: the main release first, then the earliest year, then the
    // lowest id. A release without a master gets its own group through its negated id. Window
    // functions run after WHERE, so only filtered rows are ranked and another release can take the
    // place of a main one filtered out.
    sql +=
        "ROW_NUMBER() OVER (PARTITION BY COALESCE(r.master_id, -r.release_id) ORDER BY CASE WHEN "
        "m.main_release_id = r.release_id THEN 0 ELSE 1 END, (" +
        year_expression() + ") NULLS LAST, r.release_id) AS master_rank\n";
    sql += "FROM catalog.releases r\n";
    // Left joins keep releases that have no master or no stored version count.
    sql += "LEFT JOIN catalog.masters m ON m.master_id = r.master_id\n";
    sql += "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\n";
    sql += "WHERE " + where.where() + "\n";
    sql += ")\n";
    sql += "SELECT\n";
    // Names the columns instead of using *, which leaves master_rank out. The comparing test reads
    // release_id from the first place.
    sql +=
        "release_id, master_id, title, artists_sort, year, country, thumb, images_json, uri, have, want, "
        "num_for_sale, lowest_price, version_count, has_youtube, genres, styles, formats\n";
    sql += "FROM filtered\n";
    // Without the master type, every filtered row stays and the rank has no effect.
    sql += std::string("WHERE ") + (master ? "master_rank = 1" : "TRUE") + "\n";
    sql += "ORDER BY " + order_by(f.sort_by);
    // Limit and offset are written as numbers, so params holds filter values only.
    query.sql = sql + " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    return query;
}

}  // namespace gs::testing
