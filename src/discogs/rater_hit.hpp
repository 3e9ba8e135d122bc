#pragma once
// One trusted rater's rating of a release, as answered to the pages.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace gs::discogs {

struct RaterHit {
    std::string username;
    std::uint32_t rating = 0;  // never 0 in an answer

    friend bool operator==(const RaterHit&, const RaterHit&) = default;
};

// {"username":..,"rating":..} in that order.
[[nodiscard]] base::OrderedJson to_json(const RaterHit& hit);
// The lookup's answer: a JSON array of hits, possibly empty.
[[nodiscard]] base::OrderedJson to_json(const std::vector<RaterHit>& hits);

}  // namespace gs::discogs
