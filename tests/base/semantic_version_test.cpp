/*
 * Checks SemanticVersion as a round trip from text to parts and back, as a strict parser whose
 * error quotes the input, and as an ordering.
 */
#include "base/semantic_version.hpp"

#include <gtest/gtest.h>

namespace gs::base {
namespace {

TEST(SemanticVersion, ParsesAndWritesBack) {
    for (const char* text : {"0.1.16", "1.2.3-beta.1", "1.0.0+build.7", "10.20.30-rc.1+x"}) {
        auto version = SemanticVersion::parse(text);
        ASSERT_TRUE(version.has_value()) << text;
        EXPECT_EQ(version->to_string(), text);
    }
    auto version = SemanticVersion::parse("0.1.16");
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 1u);
    EXPECT_EQ(version->patch, 16u);
}

TEST(SemanticVersion, RefusesOtherText) {
    // Leading zeros are refused in the core ("01.2.3") and in a numeric pre-release part
    // ("1.2.3-01"), as are an empty suffix and a "v" prefix.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3+"}) {
        auto version = SemanticVersion::parse(text);
        ASSERT_FALSE(version.has_value()) << text;
        EXPECT_EQ(version.error(), "invalid semantic version `" + std::string(text) + "`");
    }
}

TEST(SemanticVersion, OrdersByPrecedence) {
    // Neighbours are compared pairwise. Numbers compare by value, so 9 < 16 and beta.2 < beta.11,
    // and a release ranks above its pre-releases.
    const char* ascending[] = {"0.1.9",      "0.1.16",       "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*SemanticVersion::parse(ascending[i]), *SemanticVersion::parse(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
    // Build metadata takes no part in equality.
    EXPECT_EQ(*SemanticVersion::parse("1.0.0+a"), *SemanticVersion::parse("1.0.0+b"));
}

}  // namespace
}  // namespace gs::base
