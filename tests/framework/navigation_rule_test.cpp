/*
 * Checks the verdict on an address about to be loaded: the application's own origins load, some
 * foreign schemes are handed outside when the user followed a link, and the rest is refused. The
 * verdict depends on the address, the user_link flag and the list of origins together. The later
 * tests pin down what counts as an origin and when two of them match.
 */
#include "framework/navigation_rule.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

TEST(Navigation, OnlyTheAppsPagesLoad) {
    const PageOrigins origins{{"grooveseek://localhost"}};
    struct Case {
        const char* url;
        bool user_link;
        NavigationVerdict verdict;
    };
    // The same web address appears with user_link true and false to show that the flag alone turns
    // open_externally into refuse. It does not help the file, data and javascript schemes, and an
    // own page loads with either value. The upper-case row shows that scheme and host match
    // without regard to case.
    const Case cases[] = {
        {"grooveseek://localhost/index.html", false, NavigationVerdict::load},
        {"grooveseek://localhost/search/?q=1", true, NavigationVerdict::load},
        {"GROOVESEEK://LOCALHOST/x", false, NavigationVerdict::load},
        {"grooveseek://elsewhere/index.html", false, NavigationVerdict::refuse},
        {"https://www.discogs.com/release/1", true, NavigationVerdict::open_externally},
        {"http://example.com/", true, NavigationVerdict::open_externally},
        {"mailto:a@example.com", true, NavigationVerdict::open_externally},
        {"tel:+34600000000", true, NavigationVerdict::open_externally},
        // A frame's own load, or a script's, is never handed on.
        {"https://www.discogs.com/release/1", false, NavigationVerdict::refuse},
        {"http://127.0.0.1:8080/", false, NavigationVerdict::refuse},
        // A dropped file or another local scheme goes nowhere.
        {"file:///home/u/record.flac", true, NavigationVerdict::refuse},
        {"file:///etc/passwd", false, NavigationVerdict::refuse},
        {"data:text/html,<script>1</script>", true, NavigationVerdict::refuse},
        {"javascript:alert(1)", true, NavigationVerdict::refuse},
        {"about:blank", false, NavigationVerdict::refuse},
        {"", false, NavigationVerdict::refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation(c.url, c.user_link, origins), c.verdict) << c.url;
    }
}

TEST(Navigation, ADevelopmentBuildAlsoTrustsItsServer) {
    const PageOrigins origins{{"grooveseek://localhost", "http://localhost:3000"}};
    // The whole origin must match: another port or https in place of http makes it a foreign page.
    EXPECT_TRUE(origins.is_own_page("http://localhost:3000/search/"));
    EXPECT_FALSE(origins.is_own_page("http://localhost:3001/"));
    EXPECT_FALSE(origins.is_own_page("https://localhost:3000/"));
}

TEST(Navigation, OriginsNameSchemeHostAndPort) {
    EXPECT_EQ(origin_of("grooveseek://localhost/index.html"), "grooveseek://localhost");
    EXPECT_EQ(origin_of("http://LOCALHOST:3000/x"), "http://localhost:3000");
    // Without a scheme and a host there is no origin, so the result is empty.
    EXPECT_FALSE(origin_of("mailto:a@b.c").has_value());
    EXPECT_FALSE(origin_of("/relative").has_value());
}

}  // namespace
}  // namespace gs::framework
