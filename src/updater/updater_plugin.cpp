/*
 * Turns the updater's configuration object into checked settings and passes them to the rest of
 * the updater. The reader stops at the first problem and returns a text about it, so settings come
 * out whole or not at all. The plugin runs the reader first, and only when it succeeds keeps the
 * result and puts a registration built from it into the app's state.
 */
#include "updater/updater_plugin.hpp"

#include "base/url.hpp"
#include "updater/update_component.hpp"

namespace gs::updater {

std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings) {
    if (!settings.is_object()) {
        return std::unexpected(std::string("the updater has no settings in the configuration"));
    }
    UpdaterSettings out;
    const auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
        return std::unexpected(std::string("the updater settings need a list of endpoint addresses"));
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return std::unexpected(std::string("every updater endpoint must be an address"));
        }
        const auto& text = endpoint.get_ref<const std::string&>();
        auto url = base::parse_url(text);
        if (!url || url->scheme != "https" || url->host.empty()) {
            return std::unexpected("the updater endpoint `" + text + "` is not an https address");
        }
        // Kept as configured; the parsed form serves only the check above.
        out.endpoints.push_back(text);
    }
    const auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) {
        return std::unexpected(std::string("the updater settings need a public key"));
    }
    out.pubkey = pubkey->get<std::string>();
    // Parsed here so that a malformed key already fails the registration.
    auto key = parse_minisign_public_key(out.pubkey);
    if (!key) {
        return std::unexpected("the updater public key is not a minisign public key: " + key.error());
    }
    out.public_key = *key;
    // Unlike the endpoints and the key, this part is optional: a missing or wrongly typed value
    // leaves the mode empty and is no error.
    if (const auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
        if (const auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
            out.windows_install_mode = mode->get<std::string>();
        }
    }
    return out;
}

std::expected<void, std::string> UpdaterPlugin::initialize(const framework::AppHandle& app,
                                                           const base::Json& settings) {
    auto read = read_updater_settings(settings);
    if (!read) {
        return std::unexpected(read.error());
    }
    // Reached only after a good read, so a failed registration leaves settings() as it was. The
    // registration below is built from this member, so the assignment has to come first.
    settings_ = std::move(*read);
    app.state().manage(std::make_shared<UpdaterRegistration>(
        UpdaterRegistration{.settings = settings_,
                            .current_version = current_version_,
                            .install_root = install_root_,
                            .download_limits = download_limits_.value_or(DownloadLimits{})}));
    return {};
}

}  // namespace gs::updater
