/*
 * Judges one release's JSON against a search's filters through a chain of tests, where the first
 * failed test drops the release. The helpers read loosely typed members: an absent count is taken
 * as 0, while an absent rating or price fails once a bound on it is set. Genres, styles, formats
 * and countries are compared trimmed and lower-cased on both sides, so case and outer blanks make
 * no difference. No state is kept between calls.
 */
#include "discogs/release_filter.hpp"

#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "discogs/release_readers.hpp"

namespace gs::discogs {

namespace {

using base::Json;
using base::member;
using base::string_member;

bool has_not_on_label(const Json& release) {
    const Json* labels = member(release, "labels");
    if (labels == nullptr || !labels->is_array() || labels->empty()) {
        return false;
    }
    // One matching label is enough, even beside others. The test is on the start of the name, so
    // "Not On Label (Self-released)" counts too.
    return std::any_of(labels->begin(), labels->end(), [](const Json& label) {
        const auto* name = string_member(label, "name");
        return name != nullptr && base::to_lower(base::trim(*name)).starts_with("not on label");
    });
}

bool is_various(std::string_view name) { return base::equal_ignoring_ascii_case(base::trim(name), "various"); }

// The three places are asked in turn and one match is enough. In the "artists" list only the first
// entry counts, so "Various" as a second artist does not match. The whole trimmed name must be
// equal: "Various Artists" is not a match.
bool credited_to_various(const Json& release) {
    if (const auto* sort = string_member(release, "artists_sort"); sort != nullptr && is_various(*sort)) {
        return true;
    }
    if (const auto* artist = string_member(release, "artist"); artist != nullptr && is_various(*artist)) {
        return true;
    }
    const Json* artists = member(release, "artists");
    if (artists != nullptr && artists->is_array() && !artists->empty()) {
        const auto* name = string_member(artists->front(), "name");
        return name != nullptr && is_various(*name);
    }
    return false;
}

// The fallback goes through the same placeholder test as the release's own images, so a
// "spacer.gif" address does not pass for a photo.
bool has_photo(const Json& release, std::optional<std::string_view> fallback_thumb) {
    return extract_thumb(release).has_value() ||
           (fallback_thumb.has_value() && is_real_release_image_url(*fallback_thumb));
}

// Lower bound always applied; the upper one only when above 0.
bool within_count(std::int64_t count, std::int64_t min, std::int64_t max) {
    // With min 5 and max 0, 5 and everything above pass; with min 5 and max 10, 5 to 10 pass, both
    // ends included.
    return count >= min && (max <= 0 || count <= max);
}

bool contains_all(const std::unordered_set<std::string>& haystack, const std::unordered_set<std::string>& needles) {
    return std::all_of(needles.begin(), needles.end(), [&](const std::string& n) { return haystack.contains(n); });
}

bool shares_any(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return b.contains(x); });
}

// The selected entries must all be present in the release, not just one of them. Strict mode then
// asks for equal sets; as containment has already held, it can only reject extra entries. With
// "House" selected, a release of House and Techno passes normally and fails under strict_style.
bool genres_and_styles_pass(const Json& release, const search::SearchFilters& filters,
                            const std::unordered_set<std::string>& release_styles) {
    const auto release_genres = normalize_set(string_array(member(release, "genres")));
    const auto selected_genres = normalize_set(filters.genres);
    const auto selected_styles = normalize_set(filters.styles);
    if (!selected_genres.empty() && !contains_all(release_genres, selected_genres)) {
        return false;
    }
    if (!selected_styles.empty() && !contains_all(release_styles, selected_styles)) {
        return false;
    }
    if (!selected_genres.empty() && filters.strict_genre && release_genres != selected_genres) {
        return false;
    }
    if (!selected_styles.empty() && filters.strict_style && release_styles != selected_styles) {
        return false;
    }
    return true;
}

// An absent country becomes an empty text. Since normalize_set holds no empty entry, such a
// release fails a list of selected countries and passes a list of excluded ones.
std::string release_country(const Json& release) {
    const auto* country = string_member(release, "country");
    return country != nullptr ? base::to_lower(base::trim(*country)) : std::string();
}

}  // namespace

std::unordered_set<std::string> normalize_set(const std::vector<std::string>& texts) {
    std::unordered_set<std::string> set;
    for (const auto& text : texts) {
        auto normalized = base::to_lower(base::trim(text));
        // An empty entry would match the empty text that release_country gives for a release
        // without a country, so it must stay out.
        if (!normalized.empty()) {
            set.insert(std::move(normalized));
        }
    }
    return set;
}

std::optional<double> extract_rating(const Json& release) {
    const Json* average = member(release, {"community", "rating", "average"});
    if (average == nullptr || !average->is_number()) {
        return std::nullopt;
    }
    const double value = average->get<double>();
    // An average of 0 is answered as no rating, so passes_details drops such a release as soon as
    // a rating bound is set.
    return value > 0 ? std::optional<double>(value) : std::nullopt;
}

bool passes_details(const Json& release, const search::SearchFilters& filters,
                    std::optional<std::string_view> fallback_thumb) {
    if (filters.not_on_label_only && !has_not_on_label(release)) {
        return false;
    }
    if (filters.exclude_white_label && extract_formats(release).contains("white label")) {
        return false;
    }
    if (filters.exclude_various && credited_to_various(release)) {
        return false;
    }
    if (filters.exclude_no_photo && !has_photo(release, fallback_thumb)) {
        return false;
    }

    // A release without the count is judged as having 0: it passes a minimum of 0 and fails a
    // minimum of 1.
    const auto have = value_as_i64(member(release, {"community", "have"})).value_or(0);
    if (!within_count(have, filters.have_min, filters.have_max)) {
        return false;
    }
    const auto want = value_as_i64(member(release, {"community", "want"})).value_or(0);
    if (!within_count(want, filters.want_min, filters.want_max)) {
        return false;
    }

    // Each bound is active only above 0. With one active, an unrated release is dropped, even if
    // only the maximum is set.
    if (filters.rating_min > 0 || filters.rating_max > 0) {
        const auto rating = extract_rating(release);
        if (!rating || (filters.rating_min > 0 && *rating < filters.rating_min) ||
            (filters.rating_max > 0 && *rating > filters.rating_max)) {
            return false;
        }
    }

    const auto year = value_as_i64(member(release, "year"));
    // A year of 0 is treated like an absent one. With sin_anyo only releases without a usable year
    // stay, and the year range is not looked at. Otherwise the range includes both ends and has no
    // value that switches it off, so a release without a year is dropped: for 1990 to 1995, 1995
    // passes and 0 does not.
    const bool usable_year = year.has_value() && *year != 0;
    if (filters.sin_anyo) {
        if (usable_year) {
            return false;
        }
    } else if (!usable_year || *year < filters.year_start || *year > filters.year_end) {
        return false;
    }

    const auto release_styles = normalize_set(string_array(member(release, "styles")));
    if (!genres_and_styles_pass(release, filters, release_styles)) {
        return false;
    }
    // One excluded style is enough to drop the release, even when it also carries all the selected
    // ones.
    if (const auto excluded = normalize_set(filters.exclude_styles);
        !excluded.empty() && shares_any(excluded, release_styles)) {
        return false;
    }

    // Unlike genres and styles, one shared format is enough: with "Vinyl" and "CD" selected, a
    // vinyl-only release passes.
    if (!filters.formats_selected.empty() &&
        !shares_any(normalize_set(filters.formats_selected), extract_formats(release))) {
        return false;
    }
    if (!filters.countries_selected.empty() || !filters.exclude_countries.empty()) {
        const auto country = release_country(release);
        if (!filters.countries_selected.empty() && !normalize_set(filters.countries_selected).contains(country)) {
            return false;
        }
        if (!filters.exclude_countries.empty() && normalize_set(filters.exclude_countries).contains(country)) {
            return false;
        }
    }

    const Json* videos = member(release, "videos");
    const bool has_videos = videos != nullptr && videos->is_array() && !videos->empty();
    // A status other than "Si" and "No" leaves this test without effect.
    if ((filters.youtube_status == "Si" && !has_videos) || (filters.youtube_status == "No" && has_videos)) {
        return false;
    }

    // An unreadable number of copies counts as 0, so it passes solo_sold_out and fails
    // solo_en_venta.
    const auto copies = value_as_i64(member(release, "num_for_sale")).value_or(0);
    if ((filters.solo_en_venta && copies <= 0) || (filters.solo_sold_out && copies > 0) ||
        (filters.max_copias_venta > 0 && copies > filters.max_copias_venta)) {
        return false;
    }

    if (filters.precio_minimo > 0 || filters.precio_maximo > 0) {
        // The price may be a number or a numeric text. Comparisons with NaN are false, so without
        // the isnan test it would slip past both bounds.
        const auto price = value_as_f64(member(release, "lowest_price"));
        // A price read from the text "nan" meets no bound.
        if (!price || std::isnan(*price) || (filters.precio_minimo > 0 && *price < filters.precio_minimo) ||
            (filters.precio_maximo > 0 && *price > filters.precio_maximo)) {
            return false;
        }
    }
    return true;
}

}  // namespace gs::discogs
