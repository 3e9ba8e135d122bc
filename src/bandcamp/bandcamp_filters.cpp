/*
 * Reads the search filters from JSON and turns typed tags into the form a search sends. Both
 * readers share one field table, and prepare_tags applies normalize_tag to each tag before
 * counting.
 */
#include "bandcamp/bandcamp_filters.hpp"

#include <array>

#include "base/json_record.hpp"
#include "base/unicode.hpp"

namespace gs::bandcamp {

namespace {

using F = BandcampSearchFilters;
using base::Presence;

// A template because the two JSON types need their own field readers; the order here is also the
// order of the array form.
template <class Value>
constexpr std::array kFields{
    base::field<&F::tags, Value>("tags"),
    base::field<&F::max_results, Value>("maxResults", Presence::optional),
};

constexpr std::size_t kMaxTags = 5;

bool is_kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<BandcampSearchFilters, std::string> BandcampSearchFilters::deserialize(const base::Json& value) {
    return base::read_record(value, "BandcampSearchFilters", kFields<base::Json>);
}

std::expected<BandcampSearchFilters, std::string> BandcampSearchFilters::deserialize(const base::OrderedJson& value) {
    return base::read_record(value, "BandcampSearchFilters", kFields<base::OrderedJson>);
}

std::string normalize_tag(std::string_view tag) {
    // Kept in a variable: the words are views into it.
    const std::string lowered = base::to_lower(base::trim(tag));
    std::string joined;
    for (auto word : base::split_white_space(lowered)) {
        if (!joined.empty()) {
            joined += '-';
        }
        joined += word;
    }
    // Filtering after joining can leave double hyphens inside: "Drum & Bass" becomes
    // "drum-&-bass", then "drum--bass".
    std::string kept;
    for (char c : joined) {
        if (is_kept(c)) {
            kept += c;
        }
    }
    const auto first = kept.find_first_not_of('-');
    if (first == std::string::npos) {
        return {};
    }
    // For "--a-b-" the first kept index is 2 and the last is 4, so 3 characters remain: "a-b".
    return kept.substr(first, kept.find_last_not_of('-') - first + 1);
}

std::expected<std::vector<std::string>, std::string> prepare_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> prepared;
    for (const auto& tag : tags) {
        if (std::string normalized = normalize_tag(tag); !normalized.empty()) {
            prepared.push_back(std::move(normalized));
        }
    }
    if (prepared.empty()) {
        return std::unexpected(std::string("Introduce al menos un tag de Bandcamp."));
    }
    // The limit applies to what is left after empty tags are dropped; repeated tags are not merged
    // and count separately.
    if (prepared.size() > kMaxTags) {
        return std::unexpected(std::string("Bandcamp permite combinar hasta 5 tags por búsqueda."));
    }
    return prepared;
}

}  // namespace gs::bandcamp
