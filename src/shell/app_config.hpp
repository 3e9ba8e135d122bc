#pragma once
// The application configuration: identity, the main window, the pages'
// content-security policy, the updater settings and the package information.
#include <expected>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "framework/context.hpp"

namespace gs::shell {

inline constexpr std::string_view product_name = "Grooveseek";
inline constexpr std::string_view app_version = "0.1.16";
// Also names the per-user data directory.
inline constexpr std::string_view app_identifier = "com.grooveseek.desktop";

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_title = "GROOVESEEK";
// The pages' own background (`--bg` of their style sheet): the window shows
// it from its first frame, before the first page paints.
inline constexpr framework::RgbColor page_background{0x0b, 0x10, 0x20};

// The hosts the pages reach, by kind.
namespace hosts {
inline constexpr std::string_view asset_scheme = "asset:";
inline constexpr std::string_view command_origin = "http://ipc.localhost";
inline constexpr std::string_view discogs = "https://*.discogs.com";
inline constexpr std::string_view discogs_api = "https://api.discogs.com";
inline constexpr std::string_view account_service = "https://*.supabase.co";
inline constexpr std::string_view product_api = "https://api.grooveseek.app";
inline constexpr std::string_view bandcamp_images = "https://*.bcbits.com";
inline constexpr std::string_view bandcamp = "https://*.bandcamp.com";
inline constexpr std::string_view product_site = "https://grooveseek.app";
inline constexpr std::string_view update_manifest = "https://grooveseek.app/updates/latest.json";
inline constexpr std::string_view dev_server = "http://localhost:3000";
inline constexpr std::string_view dev_server_loopback = "http://127.0.0.1:3000";
// The product's own account-service host: a build setting
// (GROOVESEEK_ACCOUNT_HOST), so that a test build can point the pages at a
// fake service; "https://auth.grooveseek.app" by default.
[[nodiscard]] std::string_view own_account_host();
// The catalog streaming server of this build (GROOVESEEK_CATALOG_SERVER, as
// the pages' NEXT_PUBLIC_CATALOG_SERVER_URL); empty when the build has none.
[[nodiscard]] std::string_view catalog_server();
}  // namespace hosts

// The updater's public key: base64 of our minisign key file (152 characters),
// a build setting (GROOVESEEK_UPDATER_PUBKEY).
inline constexpr std::string_view updater_pubkey = GROOVESEEK_UPDATER_PUBKEY;

// The production content-security policy of the main window's pages.
[[nodiscard]] std::string main_window_csp();
// The same with another account-service host in place of the product's own
// and, when not empty, another catalog server in place of the build's (a test
// build pointed at loopback fakes at run time).
[[nodiscard]] std::string main_window_csp(std::string_view account_host, std::string_view catalog_host = {});
#if GROOVESEEK_DEV_BUILD
// The development variant: 'unsafe-eval' for scripts, the development server
// for connections. Exists only in a development build.
[[nodiscard]] std::string development_csp();
#endif

// {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}
[[nodiscard]] base::Json updater_settings();

// Fails only if one of its fixed values does not parse.
[[nodiscard]] std::expected<framework::AppConfig, std::string> app_config();
[[nodiscard]] std::expected<framework::PackageInfo, std::string> package_info();

}  // namespace gs::shell
