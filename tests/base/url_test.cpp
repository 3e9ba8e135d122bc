/*
 * Checks parse_url, which splits an absolute URL into its parts, and resolve_url, which turns a
 * reference into an absolute URL against a base. Both report bad input as an error result.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace gs::base {
namespace {

TEST(ParseUrl, ReadsTheParts) {
    auto url = parse_url("HTTP://LocalHost:3000/a/b?x=1#top");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->port, 3000);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");

    // A URL without an authority still parses, with an empty host and -1 as the mark for no port.
    auto mail = parse_url("mailto:someone@example.com");
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->scheme, "mailto");
    EXPECT_EQ(mail->host, "");
    EXPECT_EQ(mail->port, -1);
}

// A bare "b" replaces the last segment of /album/a, "../" climbs one level, and
// "//other.example/x" keeps just the scheme of the base.
TEST(ResolveUrl, ReferencesAgainstABase) {
    struct Case {
        const char* reference;
        const char* resolved;
    };
    const Case cases[] = {
        {"/album/moved", "https://a.example.com/album/moved"},   {"b", "https://a.example.com/album/b"},
        {"../track/t?x=1", "https://a.example.com/track/t?x=1"}, {"//other.example/x", "https://other.example/x"},
        {"https://b.example/y", "https://b.example/y"},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_url("https://a.example.com/album/a", c.reference);
        ASSERT_TRUE(resolved.has_value()) << c.reference << ": " << resolved.error();
        EXPECT_EQ(*resolved, c.resolved) << c.reference;
    }
    // A line break fails the call instead of being carried into the result.
    EXPECT_FALSE(resolve_url("https://a.example.com/", "/x\r\nSet-Cookie: y").has_value());
    EXPECT_FALSE(resolve_url("not absolute", "/x").has_value());
}

// A trailing newline or tab is refused, not stripped.
TEST(ParseUrl, RefusesRelativeBlankAndControlText) {
    for (const char* text : {"/just/a/path", "", "https://a b.com/", "https://a.com/\n", "https://a.com/\t"}) {
        EXPECT_FALSE(parse_url(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace gs::base
