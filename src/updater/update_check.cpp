#include "updater/update_check.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/json_record.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"

namespace gs::base {

template <>
struct ValueReader<updater::UpdaterManifestPlatform, OrderedJson> {
    static std::expected<updater::UpdaterManifestPlatform, std::string> read(const OrderedJson& value);
};

// A map of records: every member read in text order, a repeated key keeping its later value.
template <class T>
struct ValueReader<std::map<std::string, T>, OrderedJson> {
    static std::expected<std::map<std::string, T>, std::string> read(const OrderedJson& value) {
        if (!value.is_object()) {
            return std::unexpected(invalid_type(value, "a map"));
        }
        std::map<std::string, T> out;
        for (const auto& [key, member] : value.items()) {
            auto item = ValueReader<T, OrderedJson>::read(member);
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.insert_or_assign(key, std::move(*item));
        }
        return out;
    }
};

}  // namespace gs::base

namespace gs::updater {

using base::OrderedJson;
using base::Presence;

namespace {

constexpr std::string_view not_configured_message =
    "El actualizador no esta configurado en este build. Define UPDATER_PUBKEY y UPDATER_ENDPOINTS al compilar la app.";

constexpr std::array kPlatformFields{
    base::field<&UpdaterManifestPlatform::url, OrderedJson>("url", Presence::optional),
};

constexpr std::array kManifestFields{
    base::field<&UpdaterManifest::version, OrderedJson>("version", Presence::optional),
    base::field<&UpdaterManifest::notes, OrderedJson>("notes", Presence::optional),
    base::field<&UpdaterManifest::pub_date, OrderedJson>("pub_date", Presence::optional),
    base::field<&UpdaterManifest::required, OrderedJson>("required", Presence::optional),
    base::field<&UpdaterManifest::minimum_version, OrderedJson>("minimum_version", Presence::optional),
    base::field<&UpdaterManifest::download_path, OrderedJson>("download_path", Presence::optional),
    base::field<&UpdaterManifest::platforms, OrderedJson>("platforms", Presence::optional),
};

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return trim_option(std::string(value));
}

// One piece of a version: a signed decimal, 0 when it is anything else.
std::int64_t version_piece(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return 0;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    // Read with the sign so that the most negative value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

OrderedJson optional_json(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// What the last check found, in the application's state.
struct AcceptedUpdate {
    std::mutex mutex;
    std::optional<ComponentUpdate> update;
};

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

}  // namespace gs::updater

namespace gs::base {

std::expected<updater::UpdaterManifestPlatform, std::string>
ValueReader<updater::UpdaterManifestPlatform, OrderedJson>::read(const OrderedJson& value) {
    return read_record(value, "UpdaterManifestPlatform",
                       std::span<const Field<updater::UpdaterManifestPlatform, OrderedJson>>(updater::kPlatformFields));
}

}  // namespace gs::base

namespace gs::updater {

std::optional<std::string> trim_option(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto trimmed = base::trim(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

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
            endpoint_text += endpoint + "\n";
        }
    } else {
        return std::nullopt;  // nothing built in and nothing given
    }

    std::size_t start = 0;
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

std::expected<http::Client, std::string> updater_client() {
    auto client = http::Client::build({.timeout = std::chrono::seconds(20)});
    if (!client) {
        return std::unexpected(client.error().message());
    }
    return std::move(*client);
}

std::expected<UpdaterManifest, std::string> read_updater_manifest(std::string_view text) {
    auto document = base::parse_keeping_duplicates(text);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return base::read_record(*document, "UpdaterManifest",
                             std::span<const base::Field<UpdaterManifest, OrderedJson>>(kManifestFields));
}

std::expected<FetchedManifest, std::string> fetch_updater_manifest(const http::Client& client,
                                                                   const std::vector<std::string>& endpoints) {
    std::string error = "No se pudo leer latest.json del updater.";
    for (const auto& url : endpoints) {
        auto request = http::Request::get(url);
        request.header("Cache-Control", "no-store").header("Pragma", "no-cache");
        auto response = client.send(request);
        if (!response) {
            error = "No se pudo consultar " + url + ": " + response.error().message();
            continue;
        }
        if (auto status = response->error_for_status(); !status) {
            error = "latest.json respondio con error en " + url + ": " + status.error().message();
            continue;
        }
        auto body = response->bytes();
        if (!body) {
            error = "latest.json no se pudo parsear en " + url + ": " + body.error().message();
            continue;
        }
        auto manifest = read_updater_manifest(*body);
        if (!manifest) {
            error = "latest.json no se pudo parsear en " + url + ": " +
                    http::Error(http::ErrorKind::decode, response->url()).message();
            continue;
        }
        return FetchedManifest{
            .manifest = std::move(*manifest), .url = url, .response_url = response->url(), .text = std::string(*body)};
    }
    return std::unexpected(std::move(error));
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto left = split_dots(a);
    const auto right = split_dots(b);
    const auto count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto x = i < left.size() ? version_piece(left[i]) : 0;
        const auto y = i < right.size() ? version_piece(right[i]) : 0;
        if (x != y) {
            return x <=> y;
        }
    }
    return std::strong_ordering::equal;
}

std::optional<std::string> pick_manifest_download_url(std::string_view manifest_url, const UpdaterManifest& manifest) {
    std::optional<std::string> chosen;
    if (manifest.platforms && !manifest.platforms->empty()) {
        if (const auto entry = manifest.platforms->find(std::string(platform_key));
            entry != manifest.platforms->end() && entry->second.url) {
            chosen = entry->second.url;
        }
    }
    if (!chosen) {
        chosen = manifest.download_path;
    }
    if (!chosen) {
        return std::nullopt;
    }
    auto resolved = base::resolve_url(manifest_url, base::trim(*chosen));
    if (!resolved || !base::parse_url(*resolved)) {
        return std::nullopt;
    }
    return std::move(*resolved);
}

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

std::optional<ComponentUpdate> accepted_update(const framework::AppHandle& app) {
    const auto slot = accepted_slot(app);
    std::lock_guard lock(slot->mutex);
    return slot->update;
}

std::expected<AppUpdateState, std::string> check_app_update(const framework::AppHandle& app) {
    remember_update(app, std::nullopt);
    auto env = updater_env(app);
    if (!env) {
        return updater_not_configured_state(app);
    }
    const std::string current = running_version(app);
    auto client = updater_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    auto fetched = fetch_updater_manifest(*client, env->endpoints);
    if (!fetched) {
        return std::unexpected(std::move(fetched.error()));
    }
    const auto& manifest = fetched->manifest;
    const auto& manifest_url = fetched->url;
    const auto manifest_version = trim_option(manifest.version);
    const auto notes = trim_option(manifest.notes);
    const auto pub_date = trim_option(manifest.pub_date);
    const auto minimum = trim_option(manifest.minimum_version);
    const bool manifest_required = manifest.required.value_or(false);
    const bool below_minimum = minimum && compare_versions(current, *minimum) == std::strong_ordering::less;

    auto updater = configured_updater(app, *env);
    if (!updater) {
        return std::unexpected(std::move(updater.error()));
    }
    auto update = updater->read_update(fetched->text, fetched->response_url);
    if (!update) {
        return std::unexpected(std::move(update.error()));
    }
    remember_update(app, *update);

    AppUpdateState state;
    state.configured = true;
    state.minimum_version = minimum;
    state.manifest_url = manifest_url;
    if (const auto& found = *update) {
        state.available = true;
        state.version = found->version;
        state.current_version = found->current_version;
        state.download_url = found->download_url;
        state.target = found->target;
        state.notes = notes ? notes : trim_option(found->notes);
        state.pub_date = pub_date ? pub_date : found->date;
    } else {
        state.available =
            manifest_version && compare_versions(*manifest_version, current) == std::strong_ordering::greater;
        state.version = state.available ? manifest_version : std::nullopt;
        state.current_version = current;
        state.download_url = pick_manifest_download_url(manifest_url, manifest);
        state.notes = notes;
        state.pub_date = pub_date;
    }
    state.required = state.available && (manifest_required || below_minimum);
    if (below_minimum) {
        state.diagnostic =
            "Este build (" + current + ") esta por debajo del minimo exigido por latest.json (" + *minimum + ").";
    } else if (manifest_required) {
        state.diagnostic = std::string("latest.json marca esta release como obligatoria.");
    }
    const std::string version = state.version.value_or(std::string());
    if (state.available && state.required && !*update) {
        // The component has nothing to install here: a mandatory notice would
        // block the window with no way out, so it stays a notice.
        state.required = false;
        state.message = "Hay una actualizacion obligatoria (" + version +
                        ") pero no hay paquete para este sistema. Puedes seguir usando la app.";
    } else if (state.available && state.required) {
        state.message = "Hay una actualizacion obligatoria disponible: " + version +
                        ". Debes instalarla para seguir usando la app.";
    } else if (state.available) {
        state.message = "Hay una nueva version disponible: " + version + ". Puedes instalarla cuando quieras.";
    } else {
        state.message = std::string("Ya tienes la ultima version disponible.");
    }
    return state;
}

}  // namespace gs::updater
