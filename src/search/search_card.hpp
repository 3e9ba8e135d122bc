#pragma once
// One result card of a Discogs-based search, as the pages show it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"

namespace gs::search {

struct SearchCard {
    std::string title;
    std::string artist;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> have;
    std::optional<std::int64_t> want;
    std::vector<std::string> genres;
    std::vector<std::string> styles;
    std::vector<std::string> formats;
    std::string country;
    bool has_youtube = false;
    std::int64_t num_for_sale = 0;
    std::optional<double> lowest_price;
    std::optional<double> rating;
    std::string uri;
    std::string thumb;
    std::optional<std::int64_t> listing_id;
    std::optional<std::int64_t> release_id;
    std::optional<std::string> condition;
    std::optional<std::int64_t> version_count;
    bool unchanged = false;  // only the seller inventory search sets it

    friend bool operator==(const SearchCard&, const SearchCard&) = default;
};

// The card as a JSON object value: all 20 keys, absent values and
// non-finite floats as null.
[[nodiscard]] base::Json to_json(const SearchCard& card);
// The same, its texts and lists moved into the value.
[[nodiscard]] base::Json to_json(SearchCard&& card);

}  // namespace gs::search
