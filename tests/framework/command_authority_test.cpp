/*
 * Checks the rules that decide which commands a page may call and which URLs it may have opened.
 * GlobPattern is the base of both: UrlScope holds lists of patterns to allow and to deny, and
 * CommandAuthority names its windows by pattern beside a set of granted commands. Splitting a
 * command name yields the plugin and command that such a grant consists of.
 */
#include "framework/command_authority.hpp"

#include <gtest/gtest.h>

namespace gs::framework {
namespace {

TEST(GlobPattern, Matches) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A pattern must cover the whole text, so `main` does not match `main2`. In `a*b*c` against
    // `axxbyyc` the stars take `xx` and `yy`; without the final `c` nothing is left for the last
    // letter. A backslash makes the next character literal.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"*", "", true},
        {"https://*", "https://a/b?c", true},
        {"https://*", "http://a", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"?ain", "main", true},
        {"m\\*", "m*", true},
        {"m\\*", "mx", false},
        {"**x", "abx", true},
    };
    for (const auto& c : cases) {
        auto glob = GlobPattern::parse(c.pattern);
        ASSERT_TRUE(glob.has_value());
        EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // A backslash at the end has nothing to escape, so parsing yields no pattern.
    EXPECT_FALSE(GlobPattern::parse("bad\\").has_value());
}

UrlScope opener_scope() {
    UrlScope scope;
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        // The result is dereferenced unchecked, which holds because none of the four literals ends
        // in a backslash.
        scope.allow.push_back(*GlobPattern::parse(p));
    }
    return scope;
}

TEST(UrlScope, AllowsOnlyItsPatterns) {
    const auto scope = opener_scope();
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://www.discogs.com/release/1", true},
        {"HTTPS://www.discogs.com/", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+34600000000", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"grooveseek://localhost/index.html", false},
        {"/relative/path", false},
        {"https://a b.com/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
    }
    // The denied URL also matches an allowed pattern: deny wins over allow.
    auto denying = scope;
    denying.deny.push_back(*GlobPattern::parse("https://evil.example/*"));
    EXPECT_FALSE(denying.allows("https://evil.example/x"));
    EXPECT_TRUE(denying.allows("https://good.example/x"));
}

class Authority : public ::testing::Test {
protected:
    CommandAuthority authority = [] {
        CommandAuthority a;
        a.grants = {{"window", "title"}, {"event", "listen"}};
        a.windows.push_back(*GlobPattern::parse("main"));
        return a;
    }();
};

TEST_F(Authority, AllowsAGrantInTheMainWindowForOwnPages) {
    EXPECT_TRUE(authority.check("window", "title", "main", true).has_value());
    EXPECT_TRUE(authority.check("event", "listen", "main", true).has_value());
}

TEST_F(Authority, RefusesWithTheReason) {
    // Each of these calls departs from a granted one in a single respect: the command, the plugin,
    // the window, or the last argument, which says whether the page is the application's own.
    EXPECT_EQ(authority.check("window", "set_title", "main", true).error(),
              "Command plugin:window|set_title is not allowed: it is not granted to the application's pages");
    EXPECT_EQ(authority.check("updater", "check", "main", true).error(),
              "Command plugin:updater|check is not allowed: it is not granted to the application's pages");
    EXPECT_EQ(authority.check("window", "title", "settings", true).error(),
              "Command plugin:window|title is not allowed in the window `settings`");
    EXPECT_EQ(authority.check("window", "title", "main", false).error(),
              "Command plugin:window|title is not allowed for a page outside the application");
}

TEST(SplitPluginCommand, ReadsPluginAndCommand) {
    auto name = split_plugin_command("plugin:event|listen");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->plugin, "event");
    EXPECT_EQ(name->command, "listen");
    // Without a bar the rest of the name is the plugin and the command is empty; that is not a
    // failure.
    auto bare = split_plugin_command("plugin:event");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->command, "");
    EXPECT_FALSE(split_plugin_command("start_discogs_search").has_value());
    EXPECT_FALSE(split_plugin_command("plugins:event|listen").has_value());
}

}  // namespace
}  // namespace gs::framework
