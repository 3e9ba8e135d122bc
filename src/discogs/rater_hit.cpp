/*
 * Turns raters' ratings into ordered JSON for the pages; the list form builds each element through
 * the single form and keeps the input order.
 */
#include "discogs/rater_hit.hpp"

namespace gs::discogs {

base::OrderedJson to_json(const RaterHit& hit) {
    base::OrderedJson out = base::OrderedJson::object();
    out["username"] = hit.username;
    out["rating"] = hit.rating;
    return out;
}

base::OrderedJson to_json(const std::vector<RaterHit>& hits) {
    // Starting from array() makes an empty list come out as [] and not as null.
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& hit : hits) {
        out.push_back(to_json(hit));
    }
    return out;
}

}  // namespace gs::discogs
