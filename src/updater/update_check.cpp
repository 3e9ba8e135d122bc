/*
 * Finds out whether a newer release is on offer and remembers the answer for a later installation.
 * check_app_update collects the settings through updater_env, builds an updater from them, runs
 * its check and turns the result into an AppUpdateState for the user interface. The update found
 * and the one installed by this process live in one AcceptedUpdate in the application's state,
 * read and written under its mutex. Once remember_installed has been called, further checks answer
 * from that record without building an updater.
 */
#include "updater/update_check.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/json.hpp"
#include "base/semantic_version.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"

namespace gs::updater {

using base::OrderedJson;

namespace {

constexpr std::string_view not_configured_message =
    "El actualizador no esta configurado en este build. Define UPDATER_PUBKEY y UPDATER_ENDPOINTS al compilar la app.";

// An unset variable has to be caught first, since a std::string cannot be built from a null
// pointer.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return trim_option(std::string(value));
}

OrderedJson optional_json(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// What the last check found, and what this process installed, in the application's state.
struct AcceptedUpdate {
    // Guards both fields below. The functions here hold it only while they copy or assign, not
    // during the check itself.
    std::mutex mutex;
    std::optional<ComponentUpdate> update;
    std::optional<ComponentUpdate> installed;
};

// The object is offered on each call, so no set-up step is needed beforehand. This relies on
// `manage` keeping an object that is already there: a fresh one each time would lose what
// remember_update stored.
std::shared_ptr<AcceptedUpdate> accepted_slot(const framework::AppHandle& app) {
    app.state().manage(std::make_shared<AcceptedUpdate>());
    return app.try_state<AcceptedUpdate>();
}

void remember_update(const framework::AppHandle& app, std::optional<ComponentUpdate> update) {
    const auto slot = accepted_slot(app);
    std::lock_guard lock(slot->mutex);
    slot->update = std::move(update);
}

}  // namespace

// Each environment variable takes precedence over the registered setting on its own, so a key from
// one source can be combined with endpoints from the other. The result is nullopt when no source
// gives endpoints, and also when a single endpoint is not a valid URL: the rest of the list is
// then not used either.
std::optional<UpdaterEnv> updater_env(const framework::AppHandle& app) {
    const auto registration = app.try_state<UpdaterRegistration>();
    UpdaterEnv env;
    std::string endpoint_text;
    if (auto key = env_text("UPDATER_PUBKEY")) {
        env.pubkey = std::move(*key);
    } else if (registration) {
        env.pubkey = registration->settings.pubkey;
    }
    if (auto text = env_text("UPDATER_ENDPOINTS")) {
        endpoint_text = std::move(*text);
    } else if (registration) {
        for (const auto& endpoint : registration->settings.endpoints) {
            // Joined with newlines so that registered endpoints pass through the same splitting
            // and URL check as those from the environment. The newline after the last one only
            // yields an empty piece, which is skipped.
            endpoint_text += endpoint + "\n";
        }
    } else {
        return std::nullopt;  // nothing built in and nothing given
    }

    std::size_t start = 0;
    // The last piece sets `end` to the size and so `start` to one past it, which ends the loop.
    // For "a,b" `start` goes 0, 2, 4 with a size of 3. The case start == size, after a final
    // separator, is still a valid substr and gives an empty piece.
    while (start <= endpoint_text.size()) {
        auto end = endpoint_text.find_first_of(",;\n", start);
        if (end == std::string::npos) {
            end = endpoint_text.size();
        }
        const auto piece = base::trim(std::string_view(endpoint_text).substr(start, end - start));
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        if (!base::parse_url(piece)) {
            return std::nullopt;
        }
        env.endpoints.emplace_back(piece);
    }
    // The list may be empty here, for instance when the text holds only separators;
    // check_app_update reports that as an error of its own.
    return env;
}

std::expected<Updater, std::string> configured_updater(const framework::AppHandle& app, const UpdaterEnv& env) {
    auto builder = updater_builder(app);
    if (!builder) {
        return std::unexpected(std::move(builder.error()));
    }
    builder->pubkey(env.pubkey);
    if (auto set = builder->endpoints(env.endpoints); !set) {
        return std::unexpected(std::move(set.error()));
    }
    return builder->build();
}

// Every key is written in every state, with null for an absent value, so a reader need not test
// whether a key exists.
OrderedJson AppUpdateState::to_json() const {
    OrderedJson out = OrderedJson::object();
    out["configured"] = configured;
    out["available"] = available;
    out["required"] = required;
    out["currentVersion"] = current_version;
    out["version"] = optional_json(version);
    out["minimumVersion"] = optional_json(minimum_version);
    out["notes"] = optional_json(notes);
    out["pubDate"] = optional_json(pub_date);
    out["downloadUrl"] = optional_json(download_url);
    out["target"] = optional_json(target);
    out["manifestUrl"] = optional_json(manifest_url);
    out["diagnostic"] = optional_json(diagnostic);
    out["message"] = optional_json(message);
    out["installedVersion"] = optional_json(installed_version);
    return out;
}

std::string running_version(const framework::AppHandle& app) {
    const auto registration = app.try_state<UpdaterRegistration>();
    return registration ? registration->current_version : std::string();
}

AppUpdateState updater_not_configured_state(const framework::AppHandle& app) {
    AppUpdateState state;
    state.current_version = running_version(app);
    state.message = std::string(not_configured_message);
    return state;
}

// Returns a copy made under the lock, so the caller can go on using it while another check
// replaces the stored one.
std::optional<ComponentUpdate> accepted_update(const framework::AppHandle& app) {
    const auto slot = accepted_slot(app);
    std::lock_guard lock(slot->mutex);
    return slot->update;
}

std::optional<ComponentUpdate> installed_update(const framework::AppHandle& app) {
    const auto slot = accepted_slot(app);
    std::lock_guard lock(slot->mutex);
    return slot->installed;
}

// Both changes are made under one lock, so nobody finds the update installed and still waiting to
// be installed.
void remember_installed(const framework::AppHandle& app, const ComponentUpdate& update) {
    const auto slot = accepted_slot(app);
    std::lock_guard lock(slot->mutex);
    slot->installed = update;
    slot->update.reset();
}

std::string already_installed_text(const ComponentUpdate& update) {
    return "Grooveseek " + update.version + " ya esta instalada y se usara desde el proximo inicio de la app.";
}

// An unexpected result means the check could not be carried out. A missing configuration or the
// lack of a newer version is a normal state with a message.
std::expected<AppUpdateState, std::string> check_app_update(const framework::AppHandle& app) {
    if (auto installed = installed_update(app)) {
        AppUpdateState state;
        state.configured = true;
        state.current_version = running_version(app);
        state.version = installed->version;
        state.notes = installed->notes;
        state.pub_date = installed->date;
        state.download_url = installed->download_url;
        state.target = installed->target;
        state.message = already_installed_text(*installed);
        state.installed_version = installed->version;
        return state;
    }
    // Cleared before anything can fail, so that after an unsuccessful check accepted_update does
    // not return the find of an earlier one.
    remember_update(app, std::nullopt);
    auto env = updater_env(app);
    if (!env) {
        return updater_not_configured_state(app);
    }
    if (env->endpoints.empty()) {
        return std::unexpected(std::string(no_manifest_text));
    }
    const std::string current = running_version(app);
    auto updater = configured_updater(app, *env);
    if (!updater) {
        return std::unexpected(std::move(updater.error()));
    }
    auto checked = updater->check();
    if (!checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // These refer into `checked`, which therefore has to stay alive and unmoved until the state is
    // filled.
    const auto& manifest = checked->fetched.manifest;
    const auto& update = checked->update;
    // Also stores the empty result when there is nothing newer.
    remember_update(app, update);

    const auto minimum = trim_option(manifest.minimum_version);
    bool below_minimum = false;
    if (minimum) {
        const auto least = base::SemanticVersion::parse(*minimum);
        const auto running = base::SemanticVersion::parse(current);
        // Both versions must parse for the minimum to count; an unreadable one never makes an
        // update mandatory. Running 1.4.0 against a minimum of 1.5.0 is below it, running 1.5.0 is
        // not.
        below_minimum = least && running && *running < *least;
    }
    const bool manifest_required = manifest.required.value_or(false);

    AppUpdateState state;
    state.configured = true;
    state.current_version = current;
    state.minimum_version = minimum;
    state.manifest_url = checked->fetched.response_url;
    state.notes = trim_option(manifest.notes);
    state.pub_date = trim_option(manifest.pub_date);
    if (update) {
        state.available = true;
        state.version = update->version;
        state.current_version = update->current_version;
        state.download_url = update->download_url;
        state.target = update->target;
    }
    // Needs an update that can be installed. With 1.4.0 running, a minimum of 1.5.0 and nothing on
    // offer, `required` stays false, but the diagnostic below still names the shortfall.
    state.required = state.available && (manifest_required || below_minimum);
    // The minimum is the more specific reason and wins when both apply. Reading *minimum is valid
    // here because below_minimum is only set when a minimum exists.
    if (below_minimum) {
        state.diagnostic =
            "Este build (" + current + ") esta por debajo del minimo exigido por latest.json (" + *minimum + ").";
    } else if (manifest_required) {
        state.diagnostic = std::string("latest.json marca esta release como obligatoria.");
    }
    // `required` implies `available`, and `version` is set together with `available`, so
    // *state.version holds a value in both branches that read it.
    if (state.required) {
        state.message = "Hay una actualizacion obligatoria disponible: " + *state.version +
                        ". Debes instalarla para seguir usando la app.";
    } else if (state.available) {
        state.message = "Hay una nueva version disponible: " + *state.version + ". Puedes instalarla cuando quieras.";
    } else {
        state.message = std::string("Ya tienes la ultima version disponible.");
    }
    return state;
}

}  // namespace gs::updater
