#pragma once
// One saved search reopened by the pages: its resume state and the items
// whose detail is final.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace gs::search_cache {

struct SavedSearchDetail {
    std::string id;
    std::string source;
    std::string label;
    std::string status;
    base::Json resume_state;
    std::int64_t result_count = 0;
    bool favorite = false;
    std::string created_at;
    std::string updated_at;
    std::vector<base::Json> items;

    // Keys in this order: id, source, label, status, resumeState,
    // resultCount, favorite, createdAt, updatedAt, items. Objects inside the
    // resume state and the items keep their sorted keys.
    [[nodiscard]] base::OrderedJson to_json() const;
};

}  // namespace gs::search_cache
