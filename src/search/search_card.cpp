#include "search/search_card.hpp"

#include <cmath>

#include "base/json.hpp"

namespace gs::search {

namespace {

template <class T>
base::Json optional_value(const std::optional<T>& v) {
    return v ? base::Json(*v) : base::Json(nullptr);
}

base::Json finite_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? base::Json(*v) : base::Json(nullptr);
}

}  // namespace

base::Json to_json(const SearchCard& card) {
    base::Json out = base::Json::object();
    out["title"] = card.title;
    out["artist"] = card.artist;
    out["year"] = optional_value(card.year);
    out["have"] = optional_value(card.have);
    out["want"] = optional_value(card.want);
    out["genres"] = card.genres;
    out["styles"] = card.styles;
    out["formats"] = card.formats;
    out["country"] = card.country;
    out["has_youtube"] = card.has_youtube;
    out["num_for_sale"] = card.num_for_sale;
    out["lowest_price"] = finite_or_null(card.lowest_price);
    out["rating"] = finite_or_null(card.rating);
    out["uri"] = card.uri;
    out["thumb"] = card.thumb;
    out["listing_id"] = optional_value(card.listing_id);
    out["release_id"] = optional_value(card.release_id);
    out["condition"] = optional_value(card.condition);
    out["version_count"] = optional_value(card.version_count);
    out["unchanged"] = card.unchanged;
    return out;
}

}  // namespace gs::search
