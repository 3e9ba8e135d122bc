#pragma once
// One recent search as listed to the pages.
#include <cstdint>
#include <string>
#include <string_view>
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
// The same array written straight as text, as `base::dump(to_json(summaries))`.
[[nodiscard]] std::string to_json_text(const std::vector<SavedSearchSummary>& summaries);

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text);

// The two runs of a summary's members in its JSON text, for texts that hold
// more between them: `{"id":…,"source":…,"label":…,"status":…` (the object
// left open), and `,"resultCount":…,"favorite":…,"createdAt":…,"updatedAt":…`.
void append_json_names(std::string& out, const SavedSearchSummary& summary);
void append_json_counts_and_times(std::string& out, const SavedSearchSummary& summary);

}  // namespace gs::search_cache
