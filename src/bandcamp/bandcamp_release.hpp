#pragma once
// One Bandcamp release as the Bandcamp search streams it to the pages and
// keeps it in the cache: first from a discover result, then completed from
// the release's own page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace gs::bandcamp {

struct BandcampRelease {
    std::string title;
    std::string artist;
    std::string uri;           // "https://" + lower-case host + path without trailing '/'
    std::string release_type;  // "album" or "track"
    std::vector<std::string> tags;
    std::vector<std::string> matched_tags;
    std::string release_date;
    std::optional<std::int64_t> year;
    std::string label;
    std::string location;
    std::optional<double> price;
    std::string currency;
    std::optional<std::int64_t> track_count;
    std::string thumb;
    std::string description;
    std::optional<std::int64_t> supporters_count;
    std::string supporters_count_type;  // "unavailable", "visible_lower_bound", "public_collectors_exact"
    std::uint64_t source_position = 0;
    std::string error;  // why the page was not read, or empty

    friend bool operator==(const BandcampRelease&, const BandcampRelease&) = default;

    // A JSON object with every key (camelCase), sorted: none and a
    // non-finite price as null.
    [[nodiscard]] base::Json to_json() const;

    // From an object (every key optional, others ignored) or an array of at
    // most nineteen fields in declaration order; the reader's text otherwise.
    [[nodiscard]] static std::expected<BandcampRelease, std::string> deserialize(const base::Json& value);
};

}  // namespace gs::bandcamp
