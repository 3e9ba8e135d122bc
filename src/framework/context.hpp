#pragma once
// Everything the window layer needs to know about the application before it
// starts. Built once, then moved into `Builder::run`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/semantic_version.hpp"
#include "base/url.hpp"
#include "framework/asset_provider.hpp"
#include "framework/command_authority.hpp"

namespace gs::framework {

struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

struct WindowConfig {
    std::string label;
    std::string url;  // an app page, relative to the app's root ("index.html")
    std::string title;
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    // Painted by the window and under the page until the page paints its own;
    // none: the toolkit's (white).
    std::optional<RgbColor> background;
};

struct SecurityConfig {
    std::string csp;                     // production policy, without the page hashes
    std::optional<std::string> dev_csp;  // only development builds carry it
    bool asset_protocol = false;         // serving files from the disk stays off
};

struct BuildConfig {
    std::string frontend_dist;         // where the pages came from when the program was built
    std::optional<base::Url> dev_url;  // only development builds load the pages from it
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    std::string bundle_icon;
    base::Json plugins = base::Json::object();  // settings by plugin name
};

struct PackageInfo {
    std::string name;
    base::SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Raw 8-bit RGBA pixels, row by row.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string_view rgba;
};

struct Context {
    AppConfig config;
    PackageInfo package;
    std::shared_ptr<const AssetProvider> assets;
    Icon default_window_icon;
    CommandAuthority authority;
    bool development = false;  // a development build: dev policy, pages from the dev server
};

}  // namespace gs::framework
