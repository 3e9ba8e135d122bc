#include "updater/update_component.hpp"

#include "base/json.hpp"
#include "base/semantic_version.hpp"
#include "base/url.hpp"
#include "updater/update_check.hpp"

namespace gs::updater {

namespace {

bool loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

std::optional<std::string> text_member(const base::Json& object, std::string_view key) {
    if (const auto* text = base::string_member(object, key)) {
        return *text;
    }
    return std::nullopt;
}

}  // namespace

UpdaterBuilder::UpdaterBuilder(UpdaterRegistration registration)
    : registration_(std::move(registration)), pubkey_(registration_.settings.pubkey),
      endpoints_(registration_.settings.endpoints) {}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> endpoints) {
    for (const auto& endpoint : endpoints) {
        auto url = base::parse_url(endpoint);
        if (!url || url->host.empty() ||
            !(url->scheme == "https" || (url->scheme == "http" && loopback_host(url->host)))) {
            return std::unexpected("the updater endpoint `" + endpoint + "` is not an https address");
        }
    }
    endpoints_ = std::move(endpoints);
    return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    auto key = parse_minisign_public_key(pubkey_);
    if (!key) {
        return std::unexpected("the updater public key is not a minisign public key: " + key.error());
    }
    if (endpoints_.empty()) {
        return std::unexpected(std::string("the updater has no endpoints to ask for updates"));
    }
    return Updater(registration_, *key, endpoints_);
}

std::expected<std::optional<ComponentUpdate>, std::string> Updater::check() const {
    auto client = updater_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    auto fetched = fetch_updater_manifest(*client, endpoints_);
    if (!fetched) {
        return std::unexpected(std::move(fetched.error()));
    }
    return read_update(fetched->text, fetched->response_url);
}

std::expected<std::optional<ComponentUpdate>, std::string> Updater::read_update(std::string_view manifest_text,
                                                                                std::string_view manifest_url) const {
    auto manifest = base::parse(manifest_text);
    if (!manifest || !manifest->is_object()) {
        return std::unexpected("the update manifest at " + std::string(manifest_url) + " is not a JSON object");
    }
    const auto version_text = text_member(*manifest, "version");
    if (!version_text) {
        return std::optional<ComponentUpdate>{};
    }
    auto version = base::SemanticVersion::parse(*version_text);
    auto current = base::SemanticVersion::parse(registration_.current_version);
    // A version that is not a semantic one announces nothing to this component.
    if (!version || !current || *version <= *current) {
        return std::optional<ComponentUpdate>{};
    }
    const base::Json* entry = base::member(*manifest, {"platforms", platform_key});
    if (entry == nullptr) {
        return std::optional<ComponentUpdate>{};
    }
    // A blank address is no address.
    const auto url = trim_option(text_member(*entry, "url"));
    const auto signature = text_member(*entry, "signature");
    if (!url || !signature) {
        return std::optional<ComponentUpdate>{};
    }
    auto resolved = base::resolve_url(manifest_url, *url);
    if (!resolved) {
        return std::unexpected("the update address `" + *url + "` is not valid: " + resolved.error());
    }
    ComponentUpdate update;
    update.version = *version_text;
    update.current_version = registration_.current_version;
    update.target = std::string(platform_key);
    update.download_url = std::move(*resolved);
    update.signature = *signature;
    update.notes = text_member(*manifest, "notes");
    update.date = text_member(*manifest, "pub_date");
    return std::optional<ComponentUpdate>{std::move(update)};
}

std::expected<UpdaterBuilder, std::string> updater_builder(const framework::AppHandle& app) {
    const auto registration = app.try_state<UpdaterRegistration>();
    if (!registration) {
        return std::unexpected(std::string("the updater component is not registered"));
    }
    return UpdaterBuilder(*registration);
}

}  // namespace gs::updater
