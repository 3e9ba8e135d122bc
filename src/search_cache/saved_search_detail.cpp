#include "search_cache/saved_search_detail.hpp"

namespace gs::search_cache {

json::OrderedJson SavedSearchDetail::to_json() const {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = id;
    out["source"] = source;
    out["label"] = label;
    out["status"] = status;
    out["resumeState"] = json::OrderedJson(resume_state);
    out["resultCount"] = result_count;
    out["favorite"] = favorite;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& item : items) {
        list.push_back(json::OrderedJson(item));
    }
    out["items"] = std::move(list);
    return out;
}

}  // namespace gs::search_cache
