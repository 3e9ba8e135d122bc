/*
 * Supplies one shared, read-only list of key names, so that tests which need the whole set or its
 * order compare against the same strings.
 */
#pragma once
// The 32 keys of the search filters, in the order they are written.
#include <string>
#include <vector>

namespace gs::testing {

[[nodiscard]] inline const std::vector<std::string>& search_filter_keys() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid; the language makes this initialisation happen once even when threads race to it.
    static const std::vector<std::string> keys{
        "year_start",
        "year_end",
        "have_min",
        "have_max",
        "want_min",
        "want_max",
        "max_versions",
        "countries_selected",
        "exclude_countries",
        "formats_selected",
        "type_selected",
        "genres",
        "styles",
        "exclude_styles",
        "strict_genre",
        "strict_style",
        "sin_anyo",
        "solo_en_venta",
        "solo_sold_out",
        "precio_minimo",
        "precio_maximo",
        "max_copias_venta",
        "tope_resultados",
        "youtube_status",
        "new_releases_only",
        "not_on_label_only",
        "exclude_various",
        "exclude_white_label",
        "exclude_no_photo",
        "rating_min",
        "rating_max",
        "sort_by",
    };
    return keys;
}

}  // namespace gs::testing
