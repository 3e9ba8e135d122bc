/*
 * Writes search summaries as JSON in two ways: as a tree of ordered values, or straight into a
 * string. Both must give the same keys in the same order, so a new member has to be added to both.
 * The text route joins two runs of members, and the caller closes the object.
 */
#include "search_cache/saved_search_summary.hpp"

#include "base/json.hpp"

#include <algorithm>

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

namespace gs::search_cache {

void append_json_string(std::string& out, std::string_view text) {
    // Plain text needs no escapes; anything else is written by the JSON writer.
    const bool plain = std::ranges::all_of(text, [](char c) {
        // Compared as an unsigned byte so that UTF-8 bytes count as 0x80 or more: "é" is 0xC3 0xA9
        // and goes to the JSON writer. An empty text passes as plain and becomes `""`.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += base::dump(base::Json(std::string(text)));
    }
}

void append_json_names(std::string& out, const SavedSearchSummary& summary) {
    out += "{\"id\":";
    append_json_string(out, summary.id);
    out += ",\"source\":";
    append_json_string(out, summary.source);
    out += ",\"label\":";
    append_json_string(out, summary.label);
    out += ",\"status\":";
    append_json_string(out, summary.status);
}

void append_json_counts_and_times(std::string& out, const SavedSearchSummary& summary) {
    // Starts with a comma, so it must follow a member already written in the open object.
    out += ",\"resultCount\":" + std::to_string(summary.result_count);
    out += summary.favorite ? ",\"favorite\":true" : ",\"favorite\":false";
    out += ",\"createdAt\":";
    append_json_string(out, summary.created_at);
    out += ",\"updatedAt\":";
    append_json_string(out, summary.updated_at);
}

std::string to_json_text(const std::vector<SavedSearchSummary>& summaries) {
    std::string out = "[";
    for (const auto& summary : summaries) {
        // The opening bracket is one character, so a larger size means an element is already there
        // and a comma is due.
        if (out.size() > 1) {
            out += ',';
        }
        append_json_names(out, summary);
        append_json_counts_and_times(out, summary);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace gs::search_cache
