/*
 * Converts search filters from and to JSON. Reading is driven by the `kFields` table, which ties
 * each key to a member, while writing goes through one template used with two JSON types: the
 * ordered one for text and the sorted one for a value. Table and writer name the members
 * separately, so a new filter has to be added to both, at the same place and with the same key.
 */
#include "search/search_filters.hpp"

#include <array>
#include <cmath>

#include "base/json_record.hpp"

namespace gs::search {

namespace {

using base::field;
using base::Json;
using base::Presence;
using F = SearchFilters;

// Declaration order: the positional form and the text writing follow it.
constexpr std::array kFields{
    field<&F::year_start>("year_start"),
    field<&F::year_end>("year_end"),
    field<&F::have_min>("have_min"),
    field<&F::have_max>("have_max"),
    field<&F::want_min>("want_min"),
    field<&F::want_max>("want_max"),
    field<&F::max_versions>("max_versions"),
    field<&F::countries_selected>("countries_selected"),
    field<&F::exclude_countries>("exclude_countries"),
    field<&F::formats_selected>("formats_selected"),
    field<&F::type_selected>("type_selected"),
    field<&F::genres>("genres"),
    field<&F::styles>("styles"),
    field<&F::exclude_styles>("exclude_styles"),
    field<&F::strict_genre>("strict_genre"),
    field<&F::strict_style>("strict_style"),
    field<&F::sin_anyo>("sin_anyo"),
    field<&F::solo_en_venta>("solo_en_venta"),
    field<&F::solo_sold_out>("solo_sold_out"),
    field<&F::precio_minimo>("precio_minimo"),
    field<&F::precio_maximo>("precio_maximo"),
    field<&F::max_copias_venta>("max_copias_venta"),
    field<&F::tope_resultados>("tope_resultados"),
    field<&F::youtube_status>("youtube_status"),
    field<&F::new_releases_only>("new_releases_only", Presence::defaulted),
    field<&F::not_on_label_only>("not_on_label_only"),
    field<&F::exclude_various>("exclude_various"),
    field<&F::exclude_white_label>("exclude_white_label"),
    field<&F::exclude_no_photo>("exclude_no_photo"),
    field<&F::rating_min>("rating_min"),
    field<&F::rating_max>("rating_max"),
    field<&F::sort_by>("sort_by"),
};
// Catches an entry added or dropped by accident, but not a changed order. Swapping two entries of
// the same type, such as `have_min` and `have_max`, still compiles and makes a positional array
// fill the wrong members.
static_assert(kFields.size() == 32);

// JSON has no notation for infinity or NaN, so those become null while 1.5 stays 1.5. `J` appears
// only in the return type and cannot be deduced, hence the explicit `number<J>` at the calls.
template <class J>
J number(double v) {
    return std::isfinite(v) ? J(v) : J(nullptr);
}

// Members in declaration order; a sorted `Json` object re-sorts them.
template <class J>
J write(const SearchFilters& f) {
    J out = J::object();
    // The order of these assignments is the key order of the text form, so moving a line changes
    // what `serialize` produces.
    out["year_start"] = f.year_start;
    out["year_end"] = f.year_end;
    out["have_min"] = f.have_min;
    out["have_max"] = f.have_max;
    out["want_min"] = f.want_min;
    out["want_max"] = f.want_max;
    out["max_versions"] = f.max_versions;
    out["countries_selected"] = f.countries_selected;
    out["exclude_countries"] = f.exclude_countries;
    out["formats_selected"] = f.formats_selected;
    out["type_selected"] = f.type_selected;
    out["genres"] = f.genres;
    out["styles"] = f.styles;
    out["exclude_styles"] = f.exclude_styles;
    out["strict_genre"] = f.strict_genre;
    out["strict_style"] = f.strict_style;
    out["sin_anyo"] = f.sin_anyo;
    out["solo_en_venta"] = f.solo_en_venta;
    out["solo_sold_out"] = f.solo_sold_out;
    out["precio_minimo"] = number<J>(f.precio_minimo);
    out["precio_maximo"] = number<J>(f.precio_maximo);
    out["max_copias_venta"] = f.max_copias_venta;
    out["tope_resultados"] = f.tope_resultados;
    out["youtube_status"] = f.youtube_status;
    out["new_releases_only"] = f.new_releases_only;
    out["not_on_label_only"] = f.not_on_label_only;
    out["exclude_various"] = f.exclude_various;
    out["exclude_white_label"] = f.exclude_white_label;
    out["exclude_no_photo"] = f.exclude_no_photo;
    out["rating_min"] = number<J>(f.rating_min);
    out["rating_max"] = number<J>(f.rating_max);
    out["sort_by"] = f.sort_by;
    return out;
}

}  // namespace

// Adds no check of its own on how values relate, such as `year_start` against `year_end`.
std::expected<SearchFilters, std::string> SearchFilters::deserialize(const Json& value) {
    return base::read_record(value, "SearchFilters", kFields);
}

// The ordered type keeps insertion order, so `year_start` comes first in the text; in the sorted
// value `countries_selected` does.
std::string SearchFilters::serialize() const { return base::dump(write<base::OrderedJson>(*this)); }

Json SearchFilters::serialize_value() const { return write<Json>(*this); }

}  // namespace gs::search
