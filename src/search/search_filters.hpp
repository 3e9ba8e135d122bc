#pragma once
// The criteria of every Discogs-based search.
//
// Read from the pages' `filters` argument (an object, or an array of the 32
// values in declaration order), written as compact text in declaration order
// (the catalog server's request body) and as a JSON value with sorted keys
// (the resume state of a saved search).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"

namespace gs::search {

struct SearchFilters {
    std::int64_t year_start = 0;
    std::int64_t year_end = 0;
    std::int64_t have_min = 0;
    std::int64_t have_max = 0;
    std::int64_t want_min = 0;
    std::int64_t want_max = 0;
    std::int64_t max_versions = 0;
    std::vector<std::string> countries_selected;
    std::vector<std::string> exclude_countries;
    std::vector<std::string> formats_selected;
    std::string type_selected;
    std::vector<std::string> genres;
    std::vector<std::string> styles;
    std::vector<std::string> exclude_styles;
    bool strict_genre = false;
    bool strict_style = false;
    bool sin_anyo = false;
    bool solo_en_venta = false;
    bool solo_sold_out = false;
    double precio_minimo = 0.0;
    double precio_maximo = 0.0;
    std::int64_t max_copias_venta = 0;
    std::int64_t tope_resultados = 0;
    std::string youtube_status;
    bool new_releases_only = false;  // the only field that may be left out
    bool not_on_label_only = false;
    bool exclude_various = false;
    bool exclude_white_label = false;
    bool exclude_no_photo = false;
    double rating_min = 0.0;
    double rating_max = 0.0;
    std::string sort_by;

    // From an object (keys in the value's sorted order; unknown keys skipped)
    // or a positional array. The reader's text on failure, such as
    // "missing field `year_start`".
    [[nodiscard]] static std::expected<SearchFilters, std::string> deserialize(const base::Json& value);

    // Compact JSON text, keys in declaration order, non-finite floats as null.
    [[nodiscard]] std::string serialize() const;
    // JSON object value (sorted keys), non-finite floats as null.
    [[nodiscard]] base::Json serialize_value() const;

    [[nodiscard]] SearchFilters clone() const { return *this; }

    friend bool operator==(const SearchFilters&, const SearchFilters&) = default;
};

}  // namespace gs::search
