/*
 * Checks which built-in commands are granted and how the authority built for the pages decides on
 * a call. The first test counts the grants per plugin. The others use a fixture that builds its
 * own authority for each test, then ask check() about a plugin, command, window and page origin,
 * or scope() about the addresses a plugin may open.
 */
#include "shell/command_permissions.hpp"

#include <map>

#include <gtest/gtest.h>

namespace gs::shell {
namespace {

TEST(GrantedCommands, Are90InTheirPlugins) {
    std::map<std::string, int> per_plugin;
    for (const auto& grant : granted_builtin_commands()) {
        ++per_plugin[std::string(grant.plugin)];
    }
    EXPECT_EQ(granted_builtin_commands().size(), 90u);
    // The counts add up to the 90 above. Comparing whole maps also fails when a plugin is added or
    // disappears, so a new grant needs both numbers changed.
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 2},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 11},
                                                      {"webview", 4},
                                                      {"window", 26}}));
}

class PageAuthority : public ::testing::Test {
protected:
    framework::CommandAuthority authority = *page_command_authority();
};

TEST_F(PageAuthority, LetsTheMainWindowsPagesCallTheirCommands) {
    for (const auto& [plugin, command] : std::vector<std::pair<const char*, const char*>>{{"event", "listen"},
                                                                                          {"event", "unlisten"},
                                                                                          {"opener", "open_url"},
                                                                                          {"window", "title"},
                                                                                          {"app", "version"}}) {
        // A result with a value means the call is allowed. The last argument says that the page is
        // the application's own.
        EXPECT_TRUE(authority.check(plugin, command, "main", true).has_value()) << plugin << "|" << command;
    }
    // Vectors compare in order, so swapping the two sets fails as well.
    EXPECT_EQ(authority.permission_sets, (std::vector<std::string>{"core:default", "opener:default"}));
}

TEST_F(PageAuthority, RefusesTheRest) {
    struct Case {
        const char* plugin;
        const char* command;
        const char* window;
        bool own_page;
    };
    // A granted plugin does not open all its commands: opener may call open_url but not open_path.
    // The updater and shell plugins have no grants at all. The last two rows take event listen,
    // which is allowed above, and change only the window or the page origin, so that one change
    // must cause the refusal.
    const Case cases[] = {
        {"window", "set_title", "main", true},       {"window", "set_size", "main", true},
        {"window", "close", "main", true},           {"window", "show", "main", true},
        {"webview", "create_webview", "main", true}, {"webview", "set_webview_zoom", "main", true},
        {"updater", "check", "main", true},          {"updater", "download_and_install", "main", true},
        {"opener", "open_path", "main", true},       {"shell", "execute", "main", true},
        {"event", "listen", "other", true},          {"event", "listen", "main", false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(authority.check(c.plugin, c.command, c.window, c.own_page).has_value())
            << c.plugin << "|" << c.command << " in " << c.window;
    }
}

TEST_F(PageAuthority, ScopesTheOpenerToWebMailAndPhoneAddresses) {
    const auto* scope = authority.scope("opener");
    // Stops the test before the pointer is used, since scope() returns null for a plugin without a
    // scope.
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->allows("https://www.discogs.com/release/249504"));
    EXPECT_TRUE(scope->allows("http://example.com/"));
    EXPECT_TRUE(scope->allows("mailto:hola@grooveseek.app"));
    EXPECT_TRUE(scope->allows("tel:+34600000000"));
    EXPECT_FALSE(scope->allows("file:///etc/passwd"));
    // With no deny rules, the file address above is refused because no allow rule covers it.
    EXPECT_TRUE(scope->deny.empty());
    // A missing scope is not a refusal: window title passes check() in the first fixture test.
    EXPECT_EQ(authority.scope("window"), nullptr);
}

}  // namespace
}  // namespace gs::shell
