#pragma once
// The update check of the pages: the program's own reading of the update
// manifest combined with the updater component's check.
#include <compare>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.hpp"
#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "updater/update_component.hpp"

namespace gs::updater {

struct UpdaterEnv {
    std::string pubkey;
    std::vector<std::string> endpoints;  // absolute addresses, in order
};

// The built-in settings (none when the component is not registered) replaced
// by UPDATER_PUBKEY and UPDATER_ENDPOINTS; none when an endpoint does not parse.
[[nodiscard]] std::optional<UpdaterEnv> updater_env(const framework::AppHandle& app);

// The updater component with these settings' key and endpoints.
[[nodiscard]] std::expected<Updater, std::string> configured_updater(const framework::AppHandle& app,
                                                                     const UpdaterEnv& env);

// Trimmed of surrounding white space; a blank or absent text gives none.
[[nodiscard]] std::optional<std::string> trim_option(const std::optional<std::string>& text);

// 20-second time-out per request, no User-Agent.
[[nodiscard]] std::expected<http::Client, std::string> updater_client();

struct UpdaterManifestPlatform {
    std::optional<std::string> url;
};

struct UpdaterManifest {
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<bool> required;
    std::optional<std::string> minimum_version;
    std::optional<std::string> download_path;
    std::optional<std::map<std::string, UpdaterManifestPlatform>> platforms;
};

// The manifest read from its text; the reader's failure text otherwise.
[[nodiscard]] std::expected<UpdaterManifest, std::string> read_updater_manifest(std::string_view text);

struct FetchedManifest {
    UpdaterManifest manifest;
    std::string url;           // the endpoint asked
    std::string response_url;  // where the answer came from, after any redirect
    std::string text;          // the manifest as it arrived
};

// The first endpoint that answers a readable manifest, each asked once, in order.
[[nodiscard]] std::expected<FetchedManifest, std::string> fetch_updater_manifest(
    const http::Client& client, const std::vector<std::string>& endpoints);

// Dotted signed integers, piece by piece; unreadable pieces count as 0.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// This platform's entry, else `download_path`, resolved against the manifest's address.
[[nodiscard]] std::optional<std::string> pick_manifest_download_url(std::string_view manifest_url,
                                                                    const UpdaterManifest& manifest);

struct AppUpdateState {
    bool configured = false;
    bool available = false;
    bool required = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> minimum_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::string> download_url;
    std::optional<std::string> target;
    std::optional<std::string> manifest_url;
    std::optional<std::string> diagnostic;
    std::optional<std::string> message;

    // camelCase keys in declaration order, absent values as null.
    [[nodiscard]] base::OrderedJson to_json() const;
};

// The running version of the registration; empty when there is none.
[[nodiscard]] std::string running_version(const framework::AppHandle& app);

[[nodiscard]] AppUpdateState updater_not_configured_state(const framework::AppHandle& app);

// Asks each endpoint at most once: the component reads the manifest the
// program's own reading accepted. What the component found there is kept for
// the install that follows (see `accepted_update`).
[[nodiscard]] std::expected<AppUpdateState, std::string> check_app_update(const framework::AppHandle& app);

// The update the last check of this application found for this system; none
// before any check, and after a check that found none or failed.
[[nodiscard]] std::optional<ComponentUpdate> accepted_update(const framework::AppHandle& app);

}  // namespace gs::updater
