#include "search_cache/saved_search_summary.hpp"

#include "base/json.hpp"

namespace gs::search_cache {

base::OrderedJson SavedSearchSummary::to_json() const {
    base::OrderedJson out = base::OrderedJson::object();
    out["id"] = id;
    out["source"] = source;
    out["label"] = label;
    out["status"] = status;
    out["resultCount"] = result_count;
    out["favorite"] = favorite;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

base::OrderedJson to_json(const std::vector<SavedSearchSummary>& summaries) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& summary : summaries) {
        list.push_back(summary.to_json());
    }
    return list;
}

}  // namespace gs::search_cache
