/*
 * Pins the shell's fixed settings: the content security policies, the application configuration
 * with its one window, the updater settings and the package details. Most expected values are
 * written out as literals, so changing a setting needs a matching edit here. Other checks compare
 * two sources that must agree, such as the window colour and the style sheet. The development
 * policy is tested only when GROOVESEEK_DEV_BUILD is nonzero. The tests share no state and can run
 * in any order.
 */
#include "shell/app_config.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "updater/updater_plugin.hpp"

namespace gs::shell {
namespace {

TEST(MainWindowCsp, IsTheProductionPolicy) {
    // The catalog server is a build setting: a build without one names none.
    const std::string catalog =
        hosts::catalog_server().empty() ? std::string() : std::string(hosts::catalog_server()) + " ";
    // The policy is compared as one string, so the order of directives and sources and every space
    // count. The catalog part brings its own trailing space, so an empty one leaves no double
    // space between its neighbours.
    const std::string expected =
        "default-src 'self' asset: http://ipc.localhost; "
        "script-src 'self' 'unsafe-inline'; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' asset: data: blob: https://*.discogs.com https://*.supabase.co https://auth.grooveseek.app "
        "https://*.bcbits.com https://*.bandcamp.com; "
        "font-src 'self' data:; "
        "connect-src 'self' http://ipc.localhost https://*.supabase.co https://auth.grooveseek.app "
        "https://api.grooveseek.app " +
        catalog +
        "https://*.discogs.com https://api.discogs.com; "
        "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
    EXPECT_EQ(main_window_csp(), expected);
    // The catalog address comes from the build and enters both sides of the comparison above. A
    // server on port 3000 would therefore pass there and is caught only by these searches.
    EXPECT_EQ(main_window_csp().find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(main_window_csp().find("3000"), std::string::npos);
}

#if GROOVESEEK_DEV_BUILD
TEST(DevelopmentCsp, AddsEvalAndTheDevelopmentServer) {
    std::string expected = main_window_csp();
    // find() returns the first match, which is in script-src; the same token in style-src must
    // stay as it is. The 15 is the token's length, 13 letters and hyphen plus two quotes. If the
    // token is missing, replace() gets npos and throws, which fails the test.
    expected.replace(expected.find("'unsafe-inline'"), 15, "'unsafe-inline' 'unsafe-eval'");
    // The full address is 23 characters and does not match the wildcard entry before it, so the
    // two local servers land at the end of connect-src.
    expected.replace(expected.find("https://api.discogs.com"), 23,
                     "https://api.discogs.com http://localhost:3000 http://127.0.0.1:3000");
    EXPECT_EQ(development_csp(), expected);
}
#endif

TEST(AppConfig, HoldsTheFixedValues) {
    auto config = app_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->product_name, "Grooveseek");
    EXPECT_EQ(config->version, "0.1.16");
    EXPECT_EQ(config->identifier, "com.grooveseek.desktop");
    // This must stop the test on failure, because the first window is read right after it.
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& main = config->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Grooveseek");
    EXPECT_EQ(main.size.width, 1440u);
    EXPECT_EQ(main.size.height, 960u);
    ASSERT_TRUE(main.min_size.has_value());
    EXPECT_EQ(main.min_size->width, 1200u);
    EXPECT_EQ(main.min_size->height, 760u);
    EXPECT_FALSE(main.max_size.has_value());
    EXPECT_TRUE(main.resizable && main.visible && main.focus && main.decorations);
    EXPECT_EQ(main.background, page_background);
    EXPECT_EQ(config->security.csp, main_window_csp());
    EXPECT_FALSE(config->security.asset_protocol);
#if !GROOVESEEK_DEV_BUILD
    EXPECT_FALSE(config->security.dev_csp.has_value()) << "the development policy exists only in a development build";
#endif
    EXPECT_EQ(config->build.frontend_dist, "../out");
    ASSERT_TRUE(config->build.dev_url.has_value());
    EXPECT_EQ(config->build.dev_url->scheme, "http");
    EXPECT_EQ(config->build.dev_url->host, "localhost");
    EXPECT_EQ(config->build.dev_url->port, 3000);
    EXPECT_EQ(config->bundle_icon, "icons/icon.ico");
    // Only agreement is checked here; the content of these settings is covered by the
    // UpdaterSettings test.
    EXPECT_EQ(config->plugins["updater"], updater_settings());
}

// The window's colour is the pages' own, so that it cannot drift from their style sheet.
TEST(AppConfig, BackgroundIsThePagesBackground) {
    std::ifstream in(GS_PAGE_STYLES);
    ASSERT_TRUE(in) << GS_PAGE_STYLES;
    const std::string styles{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::smatch found;
    // The first --bg with exactly six hex digits is used; a three-digit colour or an rgb() value
    // does not match and fails the test. The match points into styles, so that string must outlive
    // it.
    ASSERT_TRUE(std::regex_search(styles, found, std::regex(R"(--bg:\s*#([0-9a-fA-F]{6})\s*;)")));
    const auto value = std::stoul(found[1].str(), nullptr, 16);
    // Each cast keeps the low eight bits. For #1a2b3c, the shift by 16 gives 0x1a, the shift by 8
    // gives 0x1a2b, which is cut to 0x2b, and the plain cast leaves 0x3c.
    EXPECT_EQ(page_background,
              (framework::RgbColor{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)}));
}

TEST(UpdaterSettings, AreAcceptedByTheUpdaterComponent) {
    EXPECT_EQ(updater_pubkey.size(), 152u);
    const auto settings = updater_settings();
    EXPECT_EQ(settings["endpoints"], base::Json::array({"https://grooveseek.app/updates/latest.json"}));
    EXPECT_EQ(settings["windows"], (base::Json{{"installMode", "passive"}}));
    // Running the settings through the updater's own reader catches a shape it would reject, and
    // prints its error.
    auto read = updater::read_updater_settings(settings);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->pubkey, updater_pubkey);
}

TEST(PackageInfo, NamesTheProduct) {
    auto package = package_info();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->name, "Grooveseek");
    // The same version is also expected by the AppConfig test and by the command line tests, so a
    // new version must be entered in all of them.
    EXPECT_EQ(package->version.to_string(), "0.1.16");
    EXPECT_EQ(package->description, "Desktop shell for Grooveseek");
    EXPECT_EQ(package->package_name, "grooveseek_desktop");
    EXPECT_FALSE(package->authors.empty());
}

}  // namespace
}  // namespace gs::shell
