/*
 * Draws 1000 ids from uuid_v4 and checks the layout, with version digit 4 and variant digit 8, 9,
 * a or b, and that none repeats.
 */
#include "base/uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace gs::base {
namespace {

TEST(UuidV4, CanonicalLowercaseFormWithVersionAndVariantBits) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = uuid_v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace gs::base
