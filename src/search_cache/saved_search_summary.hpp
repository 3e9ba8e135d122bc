#pragma once
// One recent search as listed to the pages.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"

namespace gs::search_cache {

struct SavedSearchSummary {
    std::string id;
    std::string source;
    std::string label;
    std::string status;
    std::int64_t result_count = 0;
    bool favorite = false;
    std::string created_at;
    std::string updated_at;

    // Keys in this order: id, source, label, status, resultCount, favorite,
    // createdAt, updatedAt.
    [[nodiscard]] base::OrderedJson to_json() const;
    friend bool operator==(const SavedSearchSummary&, const SavedSearchSummary&) = default;
};

// A JSON array of the summaries, each in its key order.
[[nodiscard]] base::OrderedJson to_json(const std::vector<SavedSearchSummary>& summaries);

}  // namespace gs::search_cache
