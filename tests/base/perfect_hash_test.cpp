/*
 * Builds perfect hash layouts for key sets of several sizes and looks keys up through
 * PerfectHashIndex. The index answers with a position in the original key list, which is a
 * candidate that the caller still has to compare.
 */
#include "base/perfect_hash.hpp"

#include <gtest/gtest.h>

namespace gs::base {
namespace {

// The index i keeps the keys distinct: 0 gives "/route0/index.html", 1 gives
// "/_next/static/chunks/7919.js".
std::vector<std::string> export_like_paths(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back(i % 3 == 0 ? "/route" + std::to_string(i) + "/index.html"
                                  : "/_next/static/chunks/" + std::to_string(i * 7919) + ".js");
    }
    return keys;
}

TEST(PerfectHash, GivesEveryKeyItsOwnSlot) {
    for (std::size_t n : {0u, 1u, 2u, 17u, 178u, 1000u}) {
        const auto keys = export_like_paths(n);
        auto layout = build_perfect_hash(keys);
        ASSERT_TRUE(layout.has_value()) << n;
        PerfectHashIndex index{layout->displacements, layout->slots};
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(index.candidate(keys[i]), i) << keys[i];
        }
        // A key of no entry lands on an empty slot or on another key.
        for (const char* other : {"/nope.html", "", "/index.htm"}) {
            auto candidate = index.candidate(other);
            EXPECT_TRUE(!candidate || keys[*candidate] != other);
        }
    }
}

// Equal keys hash alike, so no layout could give both "/a" entries their own slot.
TEST(PerfectHash, RefusesRepeatedKeys) {
    const std::vector<std::string> keys{"/a", "/b", "/a"};
    EXPECT_FALSE(build_perfect_hash(keys).has_value());
}

TEST(PerfectHash, AnEmptyIndexFindsNothing) { EXPECT_FALSE(PerfectHashIndex{}.candidate("/index.html").has_value()); }

}  // namespace
}  // namespace gs::base
