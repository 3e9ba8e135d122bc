/*
 * Writes a rater hit as a JSON object with username before rating, since the ordered type keeps
 * insertion order.
 */
#include "search/rater_hit.hpp"

namespace gs::search {

json::OrderedJson to_json(const RaterHit& hit) {
    json::OrderedJson out = json::OrderedJson::object();
    out["username"] = hit.username;
    out["rating"] = hit.rating;
    return out;
}

json::OrderedJson to_json(const std::vector<RaterHit>& hits) {
    // Makes an empty list [] instead of null.
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& hit : hits) {
        out.push_back(to_json(hit));
    }
    return out;
}

}  // namespace gs::search
