/*
 * Converts a release to and from the JSON used for events and the cache. Writing goes key by key,
 * while reading goes through the field table, so a new field must be added in both places to
 * survive a round trip.
 */
#include "bandcamp/bandcamp_release.hpp"

#include <array>
#include <cmath>

#include "base/json_record.hpp"

namespace gs::bandcamp {

namespace {

using base::Presence;
using R = BandcampRelease;

// The order is part of the format, as the array form is read by position: a field inserted in the
// middle would shift the ones after it. Being defaulted, a missing key does not fail the read.
constexpr std::array kFields{
    base::field<&R::title>("title", Presence::defaulted),
    base::field<&R::artist>("artist", Presence::defaulted),
    base::field<&R::uri>("uri", Presence::defaulted),
    base::field<&R::release_type>("releaseType", Presence::defaulted),
    base::field<&R::tags>("tags", Presence::defaulted),
    base::field<&R::matched_tags>("matchedTags", Presence::defaulted),
    base::field<&R::release_date>("releaseDate", Presence::defaulted),
    base::field<&R::year>("year", Presence::defaulted),
    base::field<&R::label>("label", Presence::defaulted),
    base::field<&R::location>("location", Presence::defaulted),
    base::field<&R::price>("price", Presence::defaulted),
    base::field<&R::currency>("currency", Presence::defaulted),
    base::field<&R::track_count>("trackCount", Presence::defaulted),
    base::field<&R::thumb>("thumb", Presence::defaulted),
    base::field<&R::description>("description", Presence::defaulted),
    base::field<&R::supporters_count>("supportersCount", Presence::defaulted),
    base::field<&R::supporters_count_type>("supportersCountType", Presence::defaulted),
    base::field<&R::source_position>("sourcePosition", Presence::defaulted),
    base::field<&R::error>("error", Presence::defaulted),
};

// Keeps the key present with null when there is no value, so a reader can tell an unknown count
// from 0.
template <class T>
base::Json or_null(const std::optional<T>& value) {
    return value ? base::Json(*value) : base::Json(nullptr);
}

}  // namespace

base::Json BandcampRelease::to_json() const {
    base::Json out = base::Json::object();
    out["title"] = title;
    out["artist"] = artist;
    out["uri"] = uri;
    out["releaseType"] = release_type;
    out["tags"] = tags;
    out["matchedTags"] = matched_tags;
    out["releaseDate"] = release_date;
    out["year"] = or_null(year);
    out["label"] = label;
    out["location"] = location;
    // JSON has no notation for infinity or NaN, so such a price is written like a missing one.
    out["price"] = price && std::isfinite(*price) ? base::Json(*price) : base::Json(nullptr);
    out["currency"] = currency;
    out["trackCount"] = or_null(track_count);
    out["thumb"] = thumb;
    out["description"] = description;
    out["supportersCount"] = or_null(supporters_count);
    out["supportersCountType"] = supporters_count_type;
    out["sourcePosition"] = source_position;
    out["error"] = error;
    return out;
}

// The keys in the table must match those to_json writes, since stored releases are read back
// through here.
std::expected<BandcampRelease, std::string> BandcampRelease::deserialize(const base::Json& value) {
    return base::read_record(value, "BandcampRelease", kFields);
}

}  // namespace gs::bandcamp
