#pragma once
// The update check of the pages: the updater component's check, told as an
// `AppUpdateState`. What the check found is kept for the install.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "framework/app.hpp"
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
    // The version this process installed; it runs from the next start.
    std::optional<std::string> installed_version;

    // camelCase keys in declaration order, absent values as null.
    [[nodiscard]] base::OrderedJson to_json() const;
};

// The running version of the registration; empty when there is none.
[[nodiscard]] std::string running_version(const framework::AppHandle& app);

[[nodiscard]] AppUpdateState updater_not_configured_state(const framework::AppHandle& app);

// One check of the component, each endpoint asked at most once: an update is
// available exactly when the component found one to install here. That update
// is kept for the install that follows (see `accepted_update`). After an
// install in this process, nothing is asked: the answer is the installed
// version, which runs from the next start, and nothing available.
[[nodiscard]] std::expected<AppUpdateState, std::string> check_app_update(const framework::AppHandle& app);

// The update the last check of this application found for this system; none
// before any check, and after a check that found none or failed.
[[nodiscard]] std::optional<ComponentUpdate> accepted_update(const framework::AppHandle& app);

// The update installed by this process, for the rest of it; none before.
[[nodiscard]] std::optional<ComponentUpdate> installed_update(const framework::AppHandle& app);
void remember_installed(const framework::AppHandle& app, const ComponentUpdate& update);

// What a check and an install say once `update` is installed.
[[nodiscard]] std::string already_installed_text(const ComponentUpdate& update);

}  // namespace gs::updater
