/*
 * Turns the user's search filters into PostgreSQL statements over the catalog tables, and reads
 * from a returned row the position where the next batch starts. The public builders differ only in
 * the form they ask of one shared function, so the same filters select the same releases in each
 * form. Conditions gather in a list while their text values go to the statement's parameters; the
 * list becomes the WHERE of a first step that yields only release ids and years. Unless just a
 * year is wanted, a second step joins those ids back to the releases for the full columns.
 */
#include "catalog/catalog_query.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "base/unicode.hpp"

namespace gs::catalog {

namespace {

// The year column wins unless it is NULL or 0; then the first four characters of `released` are
// used if they are digits. Year 0 with released "1987-05-00" gives 1987, and a release with
// neither gives NULL. The release must be written as `r.` here, because as_other_version rewrites
// that alias.
constexpr std::string_view kYear =
    "CASE WHEN r.year IS NOT NULL AND r.year <> 0 THEN r.year WHEN COALESCE(r.released, '') ~ '^[0-9]{4}' "
    "THEN SUBSTRING(r.released FROM 1 FOR 4)::integer ELSE NULL END";

// NULLIF over BTRIM turns a blank text into NULL, so COALESCE passes on from the thumb to the
// first image's small address and then to its full one. The result is NULL when all three are
// blank or absent.
constexpr std::string_view kThumb =
    "COALESCE(NULLIF(BTRIM(r.thumb), ''), NULLIF(BTRIM(r.images_json->0->>'uri150'), ''), "
    "NULLIF(BTRIM(r.images_json->0->>'uri'), ''))";

// Reads the alias `mvc`, so a SELECT that uses it must join master_version_counts. A release
// without a count row counts as one version.
constexpr std::string_view kVersionCount =
    "COALESCE(mvc.version_count, CASE WHEN r.master_id IS NULL THEN 1 ELSE NULL END, 1)";

// A derived table with its alias, to be placed after FROM. Its values are lower-cased because they
// are compared with the output of normalized_values.
constexpr std::string_view kFormatValues =
    "(SELECT LOWER(rf.format_name) AS value FROM catalog.release_formats rf WHERE rf.release_id = r.release_id "
    "UNION SELECT LOWER(rfd.description) AS value FROM catalog.release_format_descriptions rfd WHERE "
    "rfd.release_id = r.release_id UNION SELECT LOWER(rf.format_text) AS value FROM catalog.release_formats rf "
    "WHERE rf.release_id = r.release_id AND rf.format_text IS NOT NULL) format_values";

bool is_master(const search::SearchFilters& filters) {
    return base::equal_ignoring_ascii_case(filters.type_selected, "master");
}

std::string normalize(std::string_view text) { return base::to_lower(base::trim(text)); }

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
    explicit Conditions(std::vector<std::string>& params) : params_(params) {}

    void add(std::string condition) { items_.push_back(std::move(condition)); }

    // "$n" for one value.
    std::string bind(std::string value) {
        // The value is stored before the number is taken, so the vector's new size is the
        // placeholder's number: the first value gets $1, as PostgreSQL counts from 1.
        params_.push_back(std::move(value));
        return "$" + std::to_string(params_.size());
    }
    // "$n, $n+1, ..." for a list of values.
    std::string bind_all(const std::vector<std::string>& values) {
        // With three values bound earlier, "france" and "japan" give "$4, $5". An empty list would
        // leave `IN ()`, which is not valid SQL, so callers test for an empty list first.
        std::vector<std::string> placeholders;
        for (const auto& value : values) {
            placeholders.push_back(bind(value));
        }
        return join(placeholders, ", ");
    }

    [[nodiscard]] std::string where() const { return join(items_, " AND "); }

private:
    // Starting with TRUE keeps the joined text a valid condition even before anything is added.
    std::vector<std::string> items_{"TRUE"};
    // Refers to the vector of the query being built, which must outlive this object; values land
    // there directly and are not copied at the end.
    std::vector<std::string>& params_;
};

std::string year_expression() { return std::string(kYear); }

// A NULL count is read as 0, and an upper bound of 0 means no upper bound. The numbers are written
// into the text and bind nothing, so switching the market filters on or off leaves the placeholder
// numbers of the other conditions unchanged.
void add_market_conditions_before_countries(Conditions& where, const search::SearchFilters& f) {
    where.add("COALESCE(r.have, 0) >= " + std::to_string(f.have_min));
    if (f.have_max > 0) {
        where.add("COALESCE(r.have, 0) <= " + std::to_string(f.have_max));
    }
    where.add("COALESCE(r.want, 0) >= " + std::to_string(f.want_min));
    if (f.want_max > 0) {
        where.add("COALESCE(r.want, 0) <= " + std::to_string(f.want_max));
    }
}

// Zero again means no bound for the copies and the prices. An unknown number of copies counts as
// none for sale, so such a release passes the sold-out test and a maximum of copies, while a
// release without a price fails either price bound.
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
    if (f.precio_minimo > 0) {
        where.add("r.lowest_price IS NOT NULL AND r.lowest_price >= " + sql_number(f.precio_minimo));
    }
    if (f.precio_maximo > 0) {
        where.add("r.lowest_price IS NOT NULL AND r.lowest_price <= " + sql_number(f.precio_maximo));
    }
}

std::string list_columns(bool with_list_columns) {
    // The empty arrays keep the three columns, with their names and types, so a row has the same
    // shape either way.
    if (!with_list_columns) {
        return "ARRAY[]::TEXT[] AS genres,\n"
               "ARRAY[]::TEXT[] AS styles,\n"
               "ARRAY[]::TEXT[] AS formats\n";
    }
    // ARRAY_AGG over no rows gives NULL, which COALESCE turns into an empty array. Values keep
    // their own letter case here, unlike in the filters.
    return "COALESCE((SELECT ARRAY_AGG(DISTINCT rg.genre ORDER BY rg.genre) FROM catalog.release_genres rg WHERE "
           "rg.release_id = p.release_id), ARRAY[]::TEXT[]) AS genres,\n"
           "COALESCE((SELECT ARRAY_AGG(DISTINCT rs.style ORDER BY rs.style) FROM catalog.release_styles rs WHERE "
           "rs.release_id = p.release_id), ARRAY[]::TEXT[]) AS styles,\n"
           "COALESCE((SELECT ARRAY_AGG(DISTINCT format_value ORDER BY format_value) FROM (SELECT rf.format_name AS "
           "format_value FROM catalog.release_formats rf WHERE rf.release_id = p.release_id UNION SELECT "
           "rfd.description AS format_value FROM catalog.release_format_descriptions rfd WHERE rfd.release_id = "
           "p.release_id UNION SELECT rf.format_text AS format_value FROM catalog.release_formats rf WHERE "
           "rf.release_id = p.release_id AND rf.format_text IS NOT NULL) all_formats), ARRAY[]::TEXT[]) AS "
           "formats\n";
}

// The order of the rows, a total one: the release id breaks every tie.
std::string order_by(std::string_view sort_by, const std::string& table) {
    // A sort other than "year" and "added" falls through to the oldest year first. `table` is a
    // prefix with its dot, such as "p.", or empty where only one table is in reach.
    if (sort_by == "year") {
        return table + "year DESC NULLS LAST, " + table + "release_id DESC";
    }
    if (sort_by == "added") {
        return table + "release_id DESC";
    }
    return table + "year NULLS LAST, " + table + "release_id";
}

// The same order for a run's statement, in the terms the year index sorts by.
std::string run_order_by(std::string_view sort_by) {
    // No NULLS clause is written, which is harmless only while a statement's rows all have a year
    // or all lack one. The directions must match those of after_position_with, or a batch would
    // skip or repeat rows.
    if (sort_by == "year") {
        return "p.year DESC, p.release_id DESC";
    }
    if (sort_by == "added") {
        return "p.release_id DESC";
    }
    return "p.year, p.release_id";
}

// A master's version is shown when no other version of it that passes the
// same filters ranks before it: the main release first, then by year (none
// last), then by release id. `where` is the filter of release `r`, read
// again for each other version `v`.
// `text` with the release alias `r.` read as `v.` (a whole alias only, not
// the end of another one such as `nr.`).
std::string as_other_version(const std::string& text) {
    // Only one letter changes, so "$3" and the rest of the text stay as they are and both copies
    // of a condition share the same parameters. "rg.release_id = r.release_id" becomes
    // "rg.release_id = v.release_id". User texts are not in the string, so a genre containing "r."
    // is not altered.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool alias =
            text.compare(i, 2, "r.") == 0 &&
            (i == 0 || (std::isalnum(static_cast<unsigned char>(text[i - 1])) == 0 && text[i - 1] != '_'));
        out += alias ? 'v' : text[i];
    }
    return out;
}

// The main release passes at once; another version passes only if no rival `v` that meets the
// filters comes before it. Say main release 10 fails the filters, while 20 (1990) and 30 (1985)
// pass them: 20 is dropped because 30 is older, and 30 stays. Needs the joined `m` row, whose main
// release may be NULL; then year and id alone decide. The ranking must agree with the master_rank
// order in catalog_statement.
std::string no_better_version(const std::string& where) {
    const std::string other = as_other_version(where);
    const std::string year = year_expression();
    const std::string other_year = as_other_version(year);
    return "(m.main_release_id IS NOT DISTINCT FROM r.release_id OR NOT EXISTS (SELECT 1 FROM catalog.releases v "
           "WHERE v.master_id = r.master_id AND v.release_id <> r.release_id AND " +
           other + " AND (v.release_id = m.main_release_id OR ((" + other_year + ") IS NOT NULL AND (" + year +
           ") IS NULL) OR (" + other_year + ") < (" + year + ") OR (((" + other_year + ") = (" + year + ") OR ((" +
           other_year + ") IS NULL AND (" + year + ") IS NULL)) AND v.release_id < r.release_id))))";
}

// The rows after `after` in the run order, written so that the year index
// serves it as a range. A statement's rows all have a year or none has.
template <class Bind>
std::string after_position_with(std::string_view sort_by, const CatalogPosition& after, Bind bind) {
    // The id is bound before the year, so it takes the lower number although it comes later in the
    // text. The values travel as text, and the casts make the comparisons numeric.
    const std::string id = bind(std::to_string(after.release_id)) + "::bigint";
    const bool descending = sort_by == "year" || sort_by == "added";
    const std::string later = descending ? " < " : " > ";
    // The "added" order ignores the year, and a year-less position has none to compare, so the id
    // alone marks the place.
    if (sort_by == "added" || !after.year) {
        return "p.release_id" + later + id;
    }
    const std::string year = bind(std::to_string(*after.year)) + "::integer";
    // After year 1987 and id 500 in ascending order, with no earlier values, this reads p.year >=
    // $2 AND (p.year > $2 OR p.release_id > $1), casts aside. The first test gives the index its
    // range; the second removes the rows of 1987 up to id 500.
    return "p.year" + std::string(descending ? " <= " : " >= ") + year + " AND (p.year" + later + year +
           " OR p.release_id" + later + id + ")";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string summary_list(const std::vector<std::string>& values, std::string_view when_empty) {
    return values.empty() ? std::string(when_empty) : join(values, "/");
}

}  // namespace

// Repeats such as "Rock" and " rock " become one entry, which the strict genre and style counts
// rely on. Sorting comes first because std::unique only removes neighbours that are equal. Lists
// of blank texts come out empty, so the IN conditions are then left out.
std::vector<std::string> normalized_values(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        std::string normalized = normalize(value);
        if (!normalized.empty()) {
            out.push_back(std::move(normalized));
        }
    }
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string sql_number(double value) {
    // Fixed notation writes no exponent, so 12.5 gives "12.5" and very large or small values
    // become long. The longest finite double needs fewer than 400 characters in this form, so the
    // buffer is wide enough.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) {
        return "0";
    }
    return std::string(buffer.data(), end);
}

namespace {

// All forms but one_batch are built as a run: the masters are chosen by no_better_version and the
// first step has no limit of its own.
enum class Form {
    one_batch,  // LIMIT and OFFSET of the ranked rows
    run,        // every row from OFFSET on, for a cursor
    keyset,     // LIMIT rows after a position
    year_part,  // LIMIT rows of one year after a release id, in release id order
    next_year,  // the year of the first row after a year
};

// What a year part or a next-year statement asks beyond the filters.
struct YearBounds {
    // For a year part, the year whose rows are wanted; for a next-year statement, the year to go
    // beyond. Without it neither compares years.
    std::optional<std::int64_t> year;
    // Read by the year part only; the next-year form ignores it.
    std::optional<std::int64_t> after_id;
};

// Builds the conditions first, then the `filtered` step, then the ending that the form asks for.
// Each form reads only its own arguments: `limit` serves one_batch, keyset and year_part, `offset`
// one_batch and run, `after` keyset, and `bounds` the two year forms. The filters' values are
// bound before those of the position, so a given set of filters has the same leading parameters in
// each form.
CatalogQuery catalog_statement(const search::SearchFilters& f, CatalogStatementOptions options, Form form,
                               std::int64_t limit, std::int64_t offset, const std::optional<CatalogPosition>& after,
                               YearBounds bounds = {}) {
    const bool include_market_filters = options.market_filters;
    const bool with_list_columns = options.list_columns;
    CatalogQuery query;
    Conditions where(query.params);
    const bool master = is_master(f);

    if (master) {
        where.add("r.master_id IS NOT NULL");
    }
    // The two branches exclude each other. A NULL year never satisfies BETWEEN, so a year range
    // leaves out the releases without a year; this is what lets the orders and positions below
    // ignore mixed rows.
    if (f.sin_anyo) {
        where.add("(" + year_expression() + ") IS NULL");
    } else {
        where.add("(" + year_expression() + ") BETWEEN " + std::to_string(f.year_start) + " AND " +
                  std::to_string(f.year_end));
    }
    if (f.new_releases_only) {
        where.add("EXISTS (SELECT 1 FROM catalog.new_releases nr WHERE nr.release_id = r.release_id)");
    }
    if (include_market_filters) {
        add_market_conditions_before_countries(where, f);
    }
    if (auto countries = normalized_values(f.countries_selected); !countries.empty()) {
        where.add("LOWER(COALESCE(r.country, '')) IN (" + where.bind_all(countries) + ")");
    }
    // COALESCE matters here: NULL NOT IN (...) is NULL, which would drop the releases without a
    // country even though none of the excluded ones matches.
    if (auto excluded = normalized_values(f.exclude_countries); !excluded.empty()) {
        where.add("LOWER(COALESCE(r.country, '')) NOT IN (" + where.bind_all(excluded) + ")");
    }
    if (include_market_filters) {
        add_market_conditions_after_countries(where, f);
    }
    // Uses the `mvc` alias, which the first step joins under this same test; the two tests must
    // stay alike. Zero means no limit.
    if (f.max_versions > 0) {
        where.add(std::string(kVersionCount) + " <= " + std::to_string(f.max_versions));
    }
    // One label whose name starts this way is enough, so "Not On Label (Self-released)" matches,
    // and further labels on the release do not matter.
    if (f.not_on_label_only) {
        where.add(
            "EXISTS (SELECT 1 FROM catalog.release_labels rl WHERE rl.release_id = r.release_id AND "
            "LOWER(rl.label_name) LIKE 'not on label%')");
    }
    // The whole value must be equal, in a format's name, description or free text; a longer text
    // that merely contains the words does not exclude the release.
    if (f.exclude_white_label) {
        where.add("NOT EXISTS (SELECT 1 FROM " + std::string(kFormatValues) +
                  " WHERE format_values.value = 'white label')");
    }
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
    // The comparison is exact, so a status other than "Si" and "No" adds no condition.
    if (include_market_filters && f.youtube_status == "Si") {
        where.add("EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id)");
    } else if (include_market_filters && f.youtube_status == "No") {
        where.add("NOT EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = r.release_id)");
    }
    const auto genres = normalized_values(f.genres);
    // Each genre gets its own EXISTS, and the conditions are joined by AND, so a release must
    // carry all the chosen genres, not just one of them.
    for (const auto& genre : genres) {
        where.add(
            "EXISTS (SELECT 1 FROM catalog.release_genres rg WHERE rg.release_id = r.release_id AND "
            "LOWER(rg.genre) = " +
            where.bind(genre) + ")");
    }
    // Together with the conditions above, an equal count means exactly these genres. For "Rock",
    // "rock " and "Jazz" the count asked is 2, so a release that also has Funk, with 3, is
    // dropped.
    if (f.strict_genre && !f.genres.empty()) {
        where.add(
            "(SELECT COUNT(DISTINCT LOWER(rg.genre)) FROM catalog.release_genres rg WHERE rg.release_id = "
            "r.release_id) = " +
            std::to_string(genres.size()));
    }
    const auto styles = normalized_values(f.styles);
    // Styles follow the genre rule: all of them are required, and the strict flag then forbids
    // others.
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
    // A single excluded style is enough to drop the release.
    if (auto excluded = normalized_values(f.exclude_styles); !excluded.empty()) {
        where.add(
            "NOT EXISTS (SELECT 1 FROM catalog.release_styles rs WHERE rs.release_id = r.release_id AND "
            "LOWER(rs.style) IN (" +
            where.bind_all(excluded) + "))");
    }
    // Unlike genres and styles, one matching format is enough. A format's name, its descriptions
    // and its free text all count, so "vinyl" and "lp" can both match the same release.
    if (auto formats = normalized_values(f.formats_selected); !formats.empty()) {
        where.add("EXISTS (SELECT 1 FROM " + std::string(kFormatValues) + " WHERE format_values.value IN (" +
                  where.bind_all(formats) + "))");
    }

    // Filtering and ranking read the releases' keys only; the columns, the
    // lists and the video flag are computed for the rows of the page alone.
    //
    // A run's statement (no limit) has no order of its own below the outer
    // one, so that the planner can read the rows in the order's index order
    // and give the first batch at once; its masters are each chosen by the
    // absence of a better version, not by a ranking of every release.
    const bool run = form != Form::one_batch;
    std::string sql = "WITH filtered AS (\nSELECT\n";
    sql += "r.release_id,\n";
    sql += year_expression() + " AS year";
    // Ranks the versions of a master that passed the filters, the best getting 1. The order is the
    // one no_better_version spells out: main release, then year with NULL last, then id. Changing
    // one without the other would make pages and runs show different versions.
    if (master && !run) {
        sql +=
            ",\nROW_NUMBER() OVER (PARTITION BY COALESCE(r.master_id, -r.release_id) ORDER BY CASE WHEN "
            "m.main_release_id = r.release_id THEN 0 ELSE 1 END, (" +
            year_expression() + ") NULLS LAST, r.release_id) AS master_rank";
    }
    sql += "\nFROM catalog.releases r\n";
    // A left join, so a release whose master has no row of its own is still kept.
    if (master) {
        sql += "LEFT JOIN catalog.masters m ON m.master_id = r.master_id\n";
    }
    if (f.max_versions > 0) {
        sql += "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\n";
    }
    sql += "WHERE " + where.where();
    // The condition text appears twice, once for the release and once for its rivals, but its
    // values are bound only once. It must be complete by this point, since both copies are taken
    // here.
    if (master && run) {
        sql += " AND " + no_better_version(where.where());
    }
    sql += "\n)\n";
    // Used by the year part and the next year only, where "added" would count as ascending; the
    // keyset form works out its own direction.
    const bool descending = f.sort_by == "year";
    // Ends before the column list, as only the year is needed. After 1987 in ascending order it
    // finds the lowest later year with a matching row, so years without matches are passed over.
    // On a year-less statement without a bound, the row found holds a NULL year.
    if (form == Form::next_year) {
        sql += "SELECT p.year FROM filtered p";
        if (bounds.year) {
            sql += " WHERE p.year" + std::string(descending ? " < " : " > ") +
                   where.bind(std::to_string(*bounds.year)) + "::integer";
        }
        sql += std::string(" ORDER BY p.year") + (descending ? " DESC" : "") + " LIMIT 1";
        query.sql = std::move(sql);
        return query;
    }
    sql += "SELECT\n";
    sql += "r.release_id,\n";
    sql += "r.master_id,\n";
    sql += "r.title,\n";
    sql += "r.artists_sort,\n";
    sql += "p.year,\n";
    sql += "r.country,\n";
    // From here on `r` is the release joined back by id, so the same expressions serve as columns
    // and as filters.
    sql += std::string(kThumb) + " AS thumb,\n";
    sql += "r.images_json::text AS images_json,\n";
    sql += "r.uri,\n";
    sql += "r.have,\n";
    sql += "r.want,\n";
    sql += "r.num_for_sale,\n";
    sql += "CASE WHEN r.lowest_price IS NULL THEN NULL ELSE r.lowest_price::double precision END AS lowest_price,\n";
    sql += std::string(kVersionCount) + " AS version_count,\n";
    sql += "EXISTS (SELECT 1 FROM catalog.release_videos rv WHERE rv.release_id = p.release_id) AS has_youtube,\n";
    sql += list_columns(with_list_columns);
    if (run) {
        sql += "FROM filtered p\n";
    } else {
        // LIMIT and OFFSET apply inside the subquery, before the columns and lists are computed,
        // and after the masters are reduced to one version each; otherwise a page would count
        // hidden versions.
        sql += "FROM (SELECT release_id, year FROM filtered WHERE ";
        sql += master ? "master_rank = 1" : "TRUE";
        sql += " ORDER BY " + order_by(f.sort_by, "");
        sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
        sql += ") p\n";
    }
    sql += "JOIN catalog.releases r ON r.release_id = p.release_id\n";
    // Joined whatever the filters are, because version_count is a column of each row; the join in
    // the first step serves the max_versions filter alone.
    sql += "LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id\n";
    // Every row of one statement has a year or none has (the year range or
    // the year-less filter), so where the NULLs sort changes nothing; the
    // index's own NULL order lets it serve a descending order too.
    if (form == Form::keyset && after) {
        // The position's values go through the same binder, so their numbers continue after those
        // of the filters. Without a position the batch starts at the first row.
        sql += "WHERE " +
               after_position_with(f.sort_by, *after, [&](std::string value) { return where.bind(std::move(value)); }) +
               "\n";
    }
    if (form == Form::year_part) {
        // One year's rows in release id order: the primary key serves it,
        // reading about as many rows as the year's share of the catalog
        // asks for, whatever the catalog's size.
        std::vector<std::string> conditions;
        // A year-less statement passes no year: its filter already leaves only rows without one.
        if (bounds.year) {
            conditions.push_back("p.year = " + where.bind(std::to_string(*bounds.year)) + "::integer");
        }
        // The comparison and the ORDER BY below take their direction from the same flag. With year
        // 1987 and id 500, ascending, the rows of 1987 from the next higher id on are read.
        if (bounds.after_id) {
            conditions.push_back("p.release_id" + std::string(descending ? " < " : " > ") +
                                 where.bind(std::to_string(*bounds.after_id)) + "::bigint");
        }
        if (!conditions.empty()) {
            sql += "WHERE " + join(conditions, " AND ") + "\n";
        }
        sql += std::string("ORDER BY p.release_id") + (descending ? " DESC" : "") + " LIMIT " + std::to_string(limit);
        query.sql = std::move(sql);
        return query;
    }
    // The order is stated again outside, since a join does not promise to keep the subquery's
    // order.
    sql += "ORDER BY " + (run ? run_order_by(f.sort_by) : order_by(f.sort_by, "p."));
    if (form == Form::run && offset > 0) {
        sql += " OFFSET " + std::to_string(offset);
    }
    if (form == Form::keyset) {
        sql += " LIMIT " + std::to_string(limit);
    }
    query.sql = std::move(sql);
    return query;
}

}  // namespace

CatalogQuery build_catalog_search_query(const search::SearchFilters& filters, CatalogStatementOptions options,
                                        std::int64_t limit, std::int64_t offset) {
    return catalog_statement(filters, options, Form::one_batch, limit, offset, std::nullopt);
}

CatalogQuery build_catalog_run_query(const search::SearchFilters& filters, CatalogStatementOptions options,
                                     std::int64_t offset) {
    // The limit of 0 is not used: this form writes no LIMIT, and the caller stops reading when it
    // wants.
    return catalog_statement(filters, options, Form::run, 0, offset, std::nullopt);
}

CatalogQuery build_catalog_batch_query(const search::SearchFilters& filters, CatalogStatementOptions options,
                                       const std::optional<CatalogPosition>& after, std::int64_t limit) {
    return catalog_statement(filters, options, Form::keyset, limit, 0, after);
}

CatalogQuery build_catalog_year_part_query(const search::SearchFilters& filters, CatalogStatementOptions options,
                                           std::optional<std::int64_t> year, std::optional<std::int64_t> after_id,
                                           std::int64_t limit) {
    return catalog_statement(filters, options, Form::year_part, limit, 0, std::nullopt, {year, after_id});
}

CatalogQuery build_catalog_next_year_query(const search::SearchFilters& filters, CatalogStatementOptions options,
                                           std::optional<std::int64_t> after_year) {
    // The 1 is likewise unused, as the form writes its own LIMIT 1.
    return catalog_statement(filters, options, Form::next_year, 1, 0, std::nullopt, {after_year, std::nullopt});
}

// The year and the id come from the row's own columns, so the result can be passed as the `after`
// of the next batch. A failed read of either column is returned as its error text.
std::expected<CatalogPosition, std::string> catalog_position(const PgRow& row) {
    auto id = row.int64("release_id");
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    // The outer test covers a failed read, this one a NULL. Without an id no next batch could be
    // placed, so it is an error, whereas a NULL year is kept as an absent year.
    if (!*id) {
        return std::unexpected(std::string("column `release_id` is NULL"));
    }
    auto year = row.int64("year");
    if (!year) {
        return std::unexpected(std::move(year.error()));
    }
    return CatalogPosition{*year, **id};
}

std::string format_catalog_query_error(std::string_view prefix, const search::SearchFilters& f, const PgError& error) {
    std::string head = std::string(prefix) + ": ";
    // A server error gives its detail when it has one, otherwise its message; an error without a
    // server part gives the client's text.
    if (error.server) {
        head += error.server->detail.value_or(error.server->message);
    } else {
        head += error.text;
    }
    const std::string summary =
        "year=" + std::to_string(f.year_start) + ".." + std::to_string(f.year_end) +
        " sin_anyo=" + bool_text(f.sin_anyo) + " type=" + f.type_selected +
        " countries=" + summary_list(f.countries_selected, "todos") +
        " exclude_countries=" + summary_list(f.exclude_countries, "ninguno") +
        " formats=" + summary_list(f.formats_selected, "todos") + " genres=" + summary_list(f.genres, "todos") +
        " styles=" + summary_list(f.styles, "todos") + " exclude_styles=" + summary_list(f.exclude_styles, "ninguno") +
        " strict_genre=" + bool_text(f.strict_genre) + " strict_style=" + bool_text(f.strict_style) +
        " have=" + std::to_string(f.have_min) + ".." + std::to_string(f.have_max) +
        " want=" + std::to_string(f.want_min) + ".." + std::to_string(f.want_max) +
        " solo_en_venta=" + bool_text(f.solo_en_venta) + " solo_sold_out=" + bool_text(f.solo_sold_out) +
        " youtube=" + f.youtube_status + " not_on_label=" + bool_text(f.not_on_label_only) +
        " exclude_various=" + bool_text(f.exclude_various) +
        " exclude_white_label=" + bool_text(f.exclude_white_label) +
        " exclude_no_photo=" + bool_text(f.exclude_no_photo);
    return head + " | filtros: " + summary;
}

}  // namespace gs::catalog
