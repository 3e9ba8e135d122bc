/*
 * Builds the fixed settings the application starts with, from the header's constants and a few
 * build settings. One routine writes the content-security policy as text, and the production,
 * run-time-host and development forms differ only in the arguments they pass to it. The
 * configuration takes in that policy, the main window and the updater settings, while the package
 * information is made separately from the same name and version. Nothing here keeps state between
 * calls.
 */
#include "shell/app_config.hpp"

#include <initializer_list>

namespace gs::shell {
namespace {

// Puts a space before each source, so "font-src" with 'self' and data: gives "font-src 'self'
// data:". The single quotes around keywords such as 'self' belong to the policy syntax, so callers
// must write them inside the strings.
std::string directive(std::string_view name, std::initializer_list<std::string_view> sources) {
    std::string text(name);
    for (auto source : sources) {
        text += " ";
        text += source;
    }
    return text;
}

std::string join(std::initializer_list<std::string> directives) {
    std::string text;
    for (const auto& d : directives) {
        // The separator goes before every directive but the first, so the policy neither starts
        // nor ends with a semicolon.
        text += (text.empty() ? "" : "; ") + d;
    }
    return text;
}

std::string policy(bool development, std::string_view account, std::string_view catalog) {
    using namespace hosts;
    // The script and connection directives are held as strings because sources may still be
    // appended to them; that has to happen before the join below copies them.
    std::string scripts = directive("script-src", {"'self'", "'unsafe-inline'"});
    // A build without a catalog server lets the pages reach none.
    std::string connect = directive("connect-src", {"'self'", command_origin, account_service, account, product_api});
    if (!catalog.empty()) {
        connect += " " + std::string(catalog);
    }
    connect += " " + std::string(discogs) + " " + std::string(discogs_api);
    // Both spellings of the development address are listed because a policy matches hosts by their
    // text: localhost does not cover 127.0.0.1.
    if (development) {
        scripts += " 'unsafe-eval'";
        connect += " " + std::string(dev_server) + " " + std::string(dev_server_loopback);
    }
    return join({
        directive("default-src", {"'self'", asset_scheme, command_origin}),
        scripts,
        directive("style-src", {"'self'", "'unsafe-inline'"}),
        directive("img-src", {"'self'", asset_scheme, "data:", "blob:", discogs, account_service, account,
                              bandcamp_images, bandcamp}),
        directive("font-src", {"'self'", "data:"}),
        connect,
        directive("object-src", {"'none'"}),
        directive("base-uri", {"'self'"}),
        directive("form-action", {"'self'"}),
        directive("frame-ancestors", {"'none'"}),
    });
}

}  // namespace

std::string_view hosts::own_account_host() { return GROOVESEEK_ACCOUNT_HOST; }

std::string_view hosts::catalog_server() { return GROOVESEEK_CATALOG_SERVER; }

std::string main_window_csp() { return policy(false, hosts::own_account_host(), hosts::catalog_server()); }

std::string main_window_csp(std::string_view account_host, std::string_view catalog_host) {
    // An empty catalog host means the build's own one, which may be empty too; the policy then
    // names no catalog server.
    return policy(false, account_host, catalog_host.empty() ? hosts::catalog_server() : catalog_host);
}

#if GROOVESEEK_DEV_BUILD
std::string development_csp() { return policy(true, hosts::own_account_host(), hosts::catalog_server()); }
#endif

base::Json updater_settings() {
    return {
        {"endpoints", base::Json::array({std::string(hosts::update_manifest)})},
        {"pubkey", std::string(updater_pubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
}

std::expected<framework::AppConfig, std::string> app_config() {
    framework::AppConfig config;
    config.product_name = std::string(product_name);
    config.version = std::string(app_version);
    config.identifier = std::string(app_identifier);

    framework::WindowConfig main;
    main.label = std::string(main_window_label);
    main.url = "index.html";
    main.title = "Grooveseek";  // the start-up hook sets the shown title
    main.size = {1440, 960};
    main.min_size = framework::LogicalSize{1200, 760};
    main.background = page_background;
    // The window is moved away here, so its settings must all be made above this line.
    config.windows.push_back(std::move(main));

    config.security.csp = main_window_csp();
#if GROOVESEEK_DEV_BUILD
    config.security.dev_csp = development_csp();
#endif
    config.security.asset_protocol = false;

    config.build.frontend_dist = "../out";
    // Parsed in every build, not only a development one, so a malformed constant makes the whole
    // configuration fail.
    auto dev = base::parse_url(hosts::dev_server);
    if (!dev) {
        return std::unexpected("the development address does not parse: " + dev.error());
    }
    config.build.dev_url = *dev;
    config.bundle_icon = "icons/icon.ico";
    config.plugins = {{"updater", updater_settings()}};
    return config;
}

std::expected<framework::PackageInfo, std::string> package_info() {
    // The version constant must stay a semantic version: "0.1.16" parses, free text would end in
    // the error below.
    auto version = base::SemanticVersion::parse(app_version);
    if (!version) {
        return std::unexpected(version.error());
    }
    return framework::PackageInfo{
        .name = std::string(product_name),
        .version = *version,
        .authors = "Grooveseek",
        .description = "Desktop shell for Grooveseek",
        .package_name = "grooveseek_desktop",
    };
}

}  // namespace gs::shell
