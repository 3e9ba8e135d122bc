#pragma once
// What the Bandcamp page searches for: tags and an optional result cap.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace gs::bandcamp {

struct BandcampSearchFilters {
    std::vector<std::string> tags;             // as the user typed them
    std::optional<std::uint64_t> max_results;  // none and 0: no cap

    friend bool operator==(const BandcampSearchFilters&, const BandcampSearchFilters&) = default;

    // From an object ("tags" required, "maxResults" optional or null, other
    // keys ignored) or an array [tags, maxResults]; the reader's text otherwise.
    [[nodiscard]] static std::expected<BandcampSearchFilters, std::string> deserialize(const base::Json& value);
    // The same from text, where a key given twice is refused.
    [[nodiscard]] static std::expected<BandcampSearchFilters, std::string> deserialize(const base::OrderedJson& value);
};

// Trimmed, lower-cased, words joined by '-', only ASCII letters, digits, '-'
// and '_' kept, no '-' at either end. May be empty.
[[nodiscard]] std::string normalize_tag(std::string_view tag);

// The tags a run searches: each normalised, the empty ones dropped; one to
// five of them, else the text shown to the user.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> prepare_tags(const std::vector<std::string>& tags);

}  // namespace gs::bandcamp
