/*
 * Pins the JSON text of rater hits: list order is kept, username precedes rating, and 4294967295
 * is written without a sign.
 */
#include "discogs/rater_hit.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RaterHitJson, UsernameBeforeRating) {
    EXPECT_EQ(gs::base::dump(gs::discogs::to_json(std::vector<gs::discogs::RaterHit>{})), "[]");
    EXPECT_EQ(
        gs::base::dump(gs::discogs::to_json(std::vector<gs::discogs::RaterHit>{{"zed", 5}, {"amy", 4294967295u}})),
        R"([{"username":"zed","rating":5},{"username":"amy","rating":4294967295}])");
}

}  // namespace
