/*
 * Turns the start-up registration into an updater and decides whether a manifest offers an update
 * for this system. Control runs from `updater_builder`, through optional overrides of key and
 * endpoints, to `build`, which parses the key and hands over copies of the settings. `check` then
 * lends `read_update` to the fetch as its acceptance test, so asking the endpoints and judging
 * what they answer happen in one pass. Failures travel as text; a usable manifest with nothing to
 * install is a success with an empty optional.
 */
#include "updater/update_component.hpp"

#include "base/semantic_version.hpp"
#include "base/url.hpp"

namespace gs::updater {

// Key and endpoints are copied from `registration_`, not from the parameter, which is already
// moved from by then. This relies on `registration_` being declared first in the class.
UpdaterBuilder::UpdaterBuilder(UpdaterRegistration registration)
    : registration_(std::move(registration)), pubkey_(registration_.settings.pubkey),
      endpoints_(registration_.settings.endpoints) {}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> endpoints) {
    // Every address is tested before the list is stored, so a refused list leaves the earlier
    // endpoints in place. An empty list passes here and fails in `build`.
    for (const auto& endpoint : endpoints) {
        if (!is_updater_address(endpoint)) {
            return std::unexpected("the updater endpoint `" + endpoint + "` is not an https address");
        }
    }
    endpoints_ = std::move(endpoints);
    return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    // The key text is parsed only here: `pubkey` takes any string, and a bad one shows when the
    // updater is built.
    auto key = parse_minisign_public_key(pubkey_);
    if (!key) {
        return std::unexpected("the updater public key is not a minisign public key: " + key.error());
    }
    if (endpoints_.empty()) {
        return std::unexpected(std::string("the updater has no endpoints to ask for updates"));
    }
    return Updater(registration_, *key, endpoints_);
}

std::expected<CheckedManifest, std::string> Updater::check() const {
    auto client = updater_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    // Written by the callback below. The fetch returns right after the first acceptance, so this
    // belongs to the manifest that is returned.
    std::optional<ComponentUpdate> update;
    auto fetched = fetch_updater_manifest(
        *client, endpoints_, [&](const FetchedManifest& candidate) -> std::expected<void, std::string> {
            auto found = read_update(candidate.manifest, candidate.response_url);
            // A refusal sends the fetch on to the next endpoint. An empty optional is no refusal:
            // a manifest with nothing newer ends the search, even if a later endpoint has more to
            // offer.
            if (!found) {
                return std::unexpected(std::move(found.error()));
            }
            update = std::move(*found);
            return {};
        });
    if (!fetched) {
        return std::unexpected(std::move(fetched.error()));
    }
    return CheckedManifest{std::move(*fetched), std::move(update)};
}

std::expected<std::optional<ComponentUpdate>, std::string> Updater::read_update(const UpdaterManifest& manifest,
                                                                                std::string_view manifest_url) const {
    // Tested before the version, so an unreadable minimum refuses the manifest even when it offers
    // nothing newer.
    if (const auto minimum = trim_option(manifest.minimum_version)) {
        if (auto parsed = base::SemanticVersion::parse(*minimum); !parsed) {
            return std::unexpected("the manifest's `minimum_version` `" + *minimum +
                                   "` is not readable: " + parsed.error());
        }
    }
    const auto version_text = trim_option(manifest.version);
    if (!version_text) {
        return std::optional<ComponentUpdate>{};
    }
    auto version = base::SemanticVersion::parse(*version_text);
    if (!version) {
        return std::unexpected("the manifest's `version` `" + *version_text + "` is not readable: " + version.error());
    }
    auto current = base::SemanticVersion::parse(registration_.current_version);
    if (!current) {
        return std::unexpected("the running version `" + registration_.current_version +
                               "` is not readable: " + current.error());
    }
    // With 1.4.0 running, 1.4.0 and 1.3.9 both end here, before the platform entry is looked at; a
    // faulty entry therefore counts only against a newer version.
    if (*version <= *current || !manifest.platforms) {
        return std::optional<ComponentUpdate>{};
    }
    const auto entry = manifest.platforms->find(std::string(platform_key));
    if (entry == manifest.platforms->end()) {
        return std::optional<ComponentUpdate>{};  // nothing for this system
    }
    // A blank address is no address.
    const auto url = trim_option(entry->second.url);
    const auto signature = trim_option(entry->second.signature);
    if (!url || !signature) {
        // When both are missing, the text names `url`.
        return std::unexpected("the manifest's " + std::string(platform_key) + " entry has no " +
                               (url ? "`signature`" : "`url`"));
    }
    const std::string field = "the manifest's " + std::string(platform_key) + " `url` `" + *url + "`";
    // A relative `url` is resolved against the address the manifest finally came from, so the
    // address rule can be applied only to the result.
    auto resolved = base::resolve_url(manifest_url, *url);
    if (!resolved) {
        return std::unexpected(field + " is not valid: " + resolved.error());
    }
    if (!is_updater_address(*resolved)) {
        return std::unexpected(field + " is not an https address with a host");
    }
    ComponentUpdate update;
    update.version = *version_text;
    update.current_version = registration_.current_version;
    update.target = std::string(platform_key);
    update.download_url = std::move(*resolved);
    update.signature = *signature;
    update.notes = trim_option(manifest.notes);
    update.date = trim_option(manifest.pub_date);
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
