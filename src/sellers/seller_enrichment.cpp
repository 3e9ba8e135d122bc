/*
 * Fetches catalog data for a seller's releases and decides which of them pass the search filters.
 * The data comes either straight from PostgreSQL, through one statement and read_row, or from the
 * catalog server as JSON, through deserialize. Both routes fill the same kind of map keyed by
 * release id, where the last of two equal ids wins; an id without a result has no entry, so
 * callers must allow for that. Names of countries, genres, styles and formats are compared through
 * normalized(), so case and outer spaces do not count.
 */
#include "sellers/seller_enrichment.hpp"

#include <algorithm>
#include <array>

#include "base/json_record.hpp"
#include "base/unicode.hpp"

namespace gs::sellers {

namespace {

using base::OrderedJson;
using base::Presence;
using R = CatalogSellerRelease;

constexpr std::string_view kCannotAsk = "No se pudo consultar el catalogo para el vendedor: ";

// Fields marked optional here are the ones that read_row also accepts as NULL, so both routes
// agree on what may be missing.
constexpr std::array kReleaseFields{
    base::field<&R::release_id, OrderedJson>("release_id"),
    base::field<&R::master_id, OrderedJson>("master_id", Presence::optional),
    base::field<&R::title, OrderedJson>("title"),
    base::field<&R::artist, OrderedJson>("artist"),
    base::field<&R::year, OrderedJson>("year", Presence::optional),
    base::field<&R::country, OrderedJson>("country"),
    base::field<&R::thumb, OrderedJson>("thumb"),
    base::field<&R::uri, OrderedJson>("uri"),
    base::field<&R::have, OrderedJson>("have", Presence::optional),
    base::field<&R::want, OrderedJson>("want", Presence::optional),
    base::field<&R::rating, OrderedJson>("rating", Presence::optional),
    base::field<&R::version_count, OrderedJson>("version_count"),
    base::field<&R::has_youtube, OrderedJson>("has_youtube"),
    base::field<&R::is_not_on_label, OrderedJson>("is_not_on_label"),
    base::field<&R::genres, OrderedJson>("genres"),
    base::field<&R::styles, OrderedJson>("styles"),
    base::field<&R::formats, OrderedJson>("formats"),
};

// The year column wins unless it is NULL or 0; then the first four digits of `released` are taken,
// so year 0 with "1987-05-00" gives 1987. COALESCE turns a missing artist, country, thumb or uri
// into '' because read_row rejects NULL there. The left join keeps releases without a version
// count row, and they count as one version. NULLIF guards the rating cast, which would fail on an
// empty string. UNION merges format names, descriptions and free texts into one list without
// duplicates, so a format filter can match any of them.
constexpr std::string_view kStatement = R"sql(SELECT
    r.release_id::bigint AS release_id,
    r.master_id::bigint AS master_id,
    r.title AS title,
    COALESCE(r.artists_sort, '') AS artist,
    CASE
        WHEN r.year IS NOT NULL AND r.year <> 0 THEN r.year::bigint
        WHEN COALESCE(r.released, '') ~ '^[0-9]{4}' THEN substr(r.released, 1, 4)::bigint
        ELSE NULL
    END AS year,
    COALESCE(r.country, '') AS country,
    COALESCE(r.thumb, '') AS thumb,
    COALESCE(r.uri, '') AS uri,
    r.have::bigint AS have,
    r.want::bigint AS want,
    NULLIF(r.community_json -> 'rating' ->> 'average', '')::double precision AS rating,
    COALESCE(mvc.version_count, 1)::bigint AS version_count,
    EXISTS (SELECT 1 FROM catalog.release_videos v WHERE v.release_id = r.release_id) AS has_youtube,
    EXISTS (SELECT 1 FROM catalog.release_labels l
            WHERE l.release_id = r.release_id AND lower(l.label_name) LIKE 'not on label%') AS is_not_on_label,
    ARRAY(SELECT DISTINCT g.genre FROM catalog.release_genres g
          WHERE g.release_id = r.release_id ORDER BY g.genre)::text[] AS genres,
    ARRAY(SELECT DISTINCT s.style FROM catalog.release_styles s
          WHERE s.release_id = r.release_id ORDER BY s.style)::text[] AS styles,
    ARRAY(SELECT u.value FROM (
              SELECT f.format_name AS value FROM catalog.release_formats f WHERE f.release_id = r.release_id
              UNION
              SELECT d.description FROM catalog.release_format_descriptions d WHERE d.release_id = r.release_id
              UNION
              SELECT f.format_text FROM catalog.release_formats f
              WHERE f.release_id = r.release_id AND f.format_text IS NOT NULL
          ) u ORDER BY u.value)::text[] AS formats
FROM catalog.releases r
LEFT JOIN catalog.master_version_counts mvc ON mvc.master_id = r.master_id
WHERE r.release_id = ANY($1::bigint[]))sql";

// Separates three outcomes of a cell: a read error is passed on, a NULL becomes an error naming
// the column, and a value is unwrapped from both layers.
template <class T>
std::expected<T, std::string> required(std::expected<std::optional<T>, std::string> cell, std::string_view column) {
    if (!cell) {
        return std::unexpected(std::move(cell.error()));
    }
    if (!*cell) {
        return std::unexpected("column `" + std::string(column) + "` is NULL");
    }
    return std::move(**cell);
}

std::expected<CatalogSellerRelease, std::string> read_row(const catalog::PgRow& row) {
    CatalogSellerRelease out;
    std::string failure;
    // Only the first failure is kept. Later columns are still read from the row, but their results
    // are dropped, so `out` is partly filled and must not be used once `failure` is set.
    auto take = [&failure](auto cell, auto& into) {
        if (!failure.empty()) {
            return;
        }
        if (cell) {
            into = std::move(*cell);
        } else {
            failure = std::move(cell.error());
        }
    };
    take(required(row.int64("release_id"), "release_id"), out.release_id);
    take(row.int64("master_id"), out.master_id);
    take(required(row.text("title"), "title"), out.title);
    take(required(row.text("artist"), "artist"), out.artist);
    take(row.int64("year"), out.year);
    take(required(row.text("country"), "country"), out.country);
    take(required(row.text("thumb"), "thumb"), out.thumb);
    take(required(row.text("uri"), "uri"), out.uri);
    take(row.int64("have"), out.have);
    take(row.int64("want"), out.want);
    take(row.float64("rating"), out.rating);
    take(required(row.int64("version_count"), "version_count"), out.version_count);
    take(required(row.boolean("has_youtube"), "has_youtube"), out.has_youtube);
    take(required(row.boolean("is_not_on_label"), "is_not_on_label"), out.is_not_on_label);
    take(required(row.text_array("genres"), "genres"), out.genres);
    take(required(row.text_array("styles"), "styles"), out.styles);
    take(required(row.text_array("formats"), "formats"), out.formats);
    if (!failure.empty()) {
        return std::unexpected(std::move(failure));
    }
    return out;
}

std::string normalized(std::string_view text) { return base::to_lower(base::trim(text)); }

std::vector<std::string> normalized_all(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        out.push_back(normalized(text));
    }
    return out;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// An empty wanted list gives true, so an unset filter lets each release through.
bool holds_all(const std::vector<std::string>& wanted, const std::vector<std::string>& have) {
    const auto present = normalized_all(have);
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& entry) { return contains(present, normalized(entry)); });
}

// An empty wanted list gives false, the reverse of holds_all; that suits exclusions, while an
// inclusion filter has to test for an empty list first.
bool holds_any(const std::vector<std::string>& wanted, const std::vector<std::string>& have) {
    const auto present = normalized_all(have);
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& entry) { return contains(present, normalized(entry)); });
}

}  // namespace

std::expected<CatalogSellerRelease, std::string> CatalogSellerRelease::deserialize(const OrderedJson& value) {
    return base::read_record(value, "CatalogSellerRelease", kReleaseFields);
}

std::string_view seller_releases_statement() { return kStatement; }

std::expected<CatalogSellerReleases, catalog::PgError> fetch_local_catalog_seller_releases(
    catalog::PgConnection& connection, std::span<const std::int64_t> release_ids) {
    CatalogSellerReleases releases;
    if (release_ids.empty()) {
        return releases;
    }
    std::vector<std::string> ids;
    ids.reserve(release_ids.size());
    for (const std::int64_t id : release_ids) {
        // The parameter is sent as a text array; the statement casts it to bigint[].
        ids.push_back(std::to_string(id));
    }
    const std::array params{catalog::PgParam::text_array(ids)};
    auto result = connection.query(kStatement, params);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    for (int i = 0; i < result->rows(); ++i) {
        auto release = read_row(result->row(i));
        if (!release) {
            return std::unexpected(catalog::PgError::client(std::move(release.error())));
        }
        // The id is copied first, so the key does not depend on a release that is being moved
        // from.
        const std::int64_t id = release->release_id;
        releases.insert_or_assign(id, std::move(*release));
    }
    return releases;
}

std::expected<CatalogSellerReleases, std::string> fetch_catalog_seller_releases(
    const catalog::CatalogServerClient& server, std::string_view token, std::span<const std::int64_t> release_ids) {
    CatalogSellerReleases releases;
    if (release_ids.empty()) {
        return releases;
    }
    OrderedJson body = OrderedJson::object();
    body["release_ids"] = OrderedJson(std::vector<std::int64_t>(release_ids.begin(), release_ids.end()));
    auto response = server.post("/catalog/releases/by-ids", token, base::dump(body));
    if (!response) {
        return std::unexpected(std::string(kCannotAsk) + response.error().message());
    }
    const int status = response->status();
    if (status < 200 || status > 299) {
        return std::unexpected("El catalogo no pudo enriquecer el inventario (HTTP " + std::to_string(status) + ").");
    }
    auto bytes = response->bytes();
    if (!bytes) {
        return std::unexpected(std::string(kCannotAsk) + catalog::catalog_answer_failure(bytes.error()));
    }
    auto document = base::parse_keeping_duplicates(*bytes);
    if (!document) {
        // The client's own wording of a body that is not JSON.
        auto as_json = response->json();
        return std::unexpected(as_json ? document.error() : as_json.error().message());
    }
    // A JSON answer that is not an object, or has no `items` array, counts as no results and not
    // as an error; a bad element inside the array does fail the call.
    if (!document->is_object()) {
        return releases;
    }
    auto items = document->find("items");
    if (items == document->end() || !items->is_array()) {
        return releases;
    }
    for (const auto& element : *items) {
        auto release = CatalogSellerRelease::deserialize(element);
        if (!release) {
            return std::unexpected("El catalogo devolvio datos de vendedor invalidos: " + release.error());
        }
        const std::int64_t id = release->release_id;
        releases.insert_or_assign(id, std::move(*release));
    }
    return releases;
}

// Runs through the filters and stops at the first that fails. Apart from the years, 0 as an upper
// limit means no limit, and an empty selection list means no restriction. The price is that of the
// listing, passed apart from the release; `price` is looked at only when `has_price` is true.
bool seller_catalog_release_passes(const CatalogSellerRelease& release, const search::SearchFilters& filters,
                                   bool has_price, double price) {
    // Year.
    if (filters.year_start > 0 || filters.year_end < 9999) {
        // Years are checked only if the range is narrowed at either end. With 1990 to 1999, a
        // release from 1985 or without a year fails; with sin_anyo set, it is the releases that
        // have a year that fail.
        if (filters.sin_anyo) {
            if (release.year) {
                return false;
            }
        } else if (!release.year || *release.year < filters.year_start || *release.year > filters.year_end) {
            return false;
        }
    }
    // Community counts.
    const std::int64_t have = release.have.value_or(0);
    // A missing count is taken as 0: it passes a minimum of 0 and fails a minimum of 1.
    const std::int64_t want = release.want.value_or(0);
    if (have < filters.have_min || (filters.have_max > 0 && have > filters.have_max)) {
        return false;
    }
    if (want < filters.want_min || (filters.want_max > 0 && want > filters.want_max)) {
        return false;
    }
    if (filters.max_versions > 0 && release.version_count > filters.max_versions) {
        return false;
    }
    if (base::to_ascii_lower(filters.type_selected) == "master" && !release.master_id) {
        return false;
    }
    // Countries.
    const std::string country = normalized(release.country);
    if (!filters.countries_selected.empty() && !contains(normalized_all(filters.countries_selected), country)) {
        return false;
    }
    if (contains(normalized_all(filters.exclude_countries), country)) {
        return false;
    }
    // Genres and styles.
    if (!holds_all(filters.genres, release.genres) || !holds_all(filters.styles, release.styles)) {
        return false;
    }
    // The release is known to hold each wanted genre by now, so equal sizes mean it has no others,
    // as long as neither list repeats an entry. Wanting Rock alone rejects a release with Rock and
    // Pop, as 2 differs from 1.
    if (filters.strict_genre && !filters.genres.empty() && release.genres.size() != filters.genres.size()) {
        return false;
    }
    if (filters.strict_style && !filters.styles.empty() && release.styles.size() != filters.styles.size()) {
        return false;
    }
    if (holds_any(filters.exclude_styles, release.styles)) {
        return false;
    }
    // Formats.
    const auto formats = normalized_all(release.formats);
    if (!filters.formats_selected.empty() && !holds_any(filters.formats_selected, release.formats)) {
        return false;
    }
    if (filters.exclude_various && normalized(release.artist) == "various") {
        return false;
    }
    if (filters.not_on_label_only && !release.is_not_on_label) {
        return false;
    }
    if (filters.exclude_white_label && contains(formats, "white label")) {
        return false;
    }
    if (filters.exclude_no_photo && base::trim(release.thumb).empty()) {
        return false;
    }
    // Video, compared as the pages send it.
    if ((filters.youtube_status == "Si" && !release.has_youtube) ||
        (filters.youtube_status == "No" && release.has_youtube)) {
        return false;
    }
    // Price of the listing.
    if (filters.precio_minimo > 0 && (!has_price || price < filters.precio_minimo)) {
        return false;
    }
    // A listing without a price fails as soon as either price limit is set. With a maximum of 20,
    // a price of 20 passes and 20.5 fails.
    if (filters.precio_maximo > 0 && (!has_price || price > filters.precio_maximo)) {
        return false;
    }
    // With this filter set, no release passes, whatever the checks above found.
    if (filters.solo_sold_out) {
        return false;
    }
    // An unrated release counts as 0.0, so it fails a rating_min above 0 but stays below a
    // rating_max of, say, 3.5.
    const double rating = release.rating.value_or(0.0);
    return rating >= filters.rating_min && !(filters.rating_max > 0 && rating > filters.rating_max);
}

}  // namespace gs::sellers
