/*
 * Turns a reopened saved search into an ordered JSON object; the members appear in the order they
 * are assigned, so moving an assignment changes the output.
 */
#include "search_cache/saved_search_detail.hpp"

namespace gs::search_cache {

base::OrderedJson SavedSearchDetail::to_json() const {
    base::OrderedJson out = base::OrderedJson::object();
    out["id"] = id;
    out["source"] = source;
    out["label"] = label;
    out["status"] = status;
    out["resumeState"] = base::OrderedJson(resume_state);
    out["resultCount"] = result_count;
    out["favorite"] = favorite;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    // Built even when there are no items, so `items` is then an empty array.
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& item : items) {
        list.push_back(base::OrderedJson(item));
    }
    out["items"] = std::move(list);
    return out;
}

}  // namespace gs::search_cache
