#pragma once
// The updater component on this desktop: the registration made at start-up,
// the builder every check and install starts from, and the updater it builds.
//
// Its check reads the update manifest (update_manifest.hpp) of the first
// endpoint that offers something usable, and finds there what it installs:
// `version` newer than the running one and, under `platforms`, this
// platform's entry with the archive's `url` and its minisign `signature`.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "updater/minisign_public_key.hpp"
#include "updater/update_fetch.hpp"
#include "updater/update_manifest.hpp"
#include "updater/updater_plugin.hpp"

namespace gs::updater {

// What the start-up registration leaves in the state manager.
struct UpdaterRegistration {
    UpdaterSettings settings;     // the configuration's built-in endpoints and key
    std::string current_version;  // of the running application
    // Where the installed copies live ("current" link and version folders);
    // none: found from the running executable.
    std::optional<std::filesystem::path> install_root;
    DownloadLimits download_limits;
};

// An update the component found for this system.
struct ComponentUpdate {
    std::string version;
    std::string current_version;
    std::string target;  // the platform key
    std::string download_url;
    std::string signature;  // the minisign signature file, as in the manifest
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

// A check's result: the manifest it read, and the update found there.
struct CheckedManifest {
    FetchedManifest fetched;
    std::optional<ComponentUpdate> update;  // none: nothing newer for this system
};

class Updater {
public:
    // Asks the endpoints in order, each once, and takes the first manifest
    // that is readable and usable: its `version` and `minimum_version`, when
    // given, are semantic versions, and when the version is newer than the
    // running one, this platform's entry, when there is one, has a `url`
    // (not blank) and a `signature`. Fails with the last endpoint's failure.
    [[nodiscard]] std::expected<CheckedManifest, std::string> check() const;

    // The update in a manifest that arrived from `manifest_url`: none when
    // nothing newer is there for this system; the text says why the
    // manifest cannot be used.
    [[nodiscard]] std::expected<std::optional<ComponentUpdate>, std::string> read_update(
        const UpdaterManifest& manifest, std::string_view manifest_url) const;

    const UpdaterRegistration& registration() const { return registration_; }
    const MinisignPublicKey& public_key() const { return key_; }

private:
    friend class UpdaterBuilder;
    Updater(UpdaterRegistration registration, MinisignPublicKey key, std::vector<std::string> endpoints)
        : registration_(std::move(registration)), key_(key), endpoints_(std::move(endpoints)) {}

    UpdaterRegistration registration_;
    MinisignPublicKey key_;
    std::vector<std::string> endpoints_;
};

class UpdaterBuilder {
public:
    explicit UpdaterBuilder(UpdaterRegistration registration);

    void pubkey(std::string key) { pubkey_ = std::move(key); }
    // Refuses an address that is not an updater address (`is_updater_address`).
    [[nodiscard]] std::expected<void, std::string> endpoints(std::vector<std::string> endpoints);
    [[nodiscard]] std::expected<Updater, std::string> build() const;

private:
    UpdaterRegistration registration_;
    std::string pubkey_;
    std::vector<std::string> endpoints_;
};

// A builder from the registration; fails when the component was not registered.
[[nodiscard]] std::expected<UpdaterBuilder, std::string> updater_builder(const framework::AppHandle& app);

}  // namespace gs::updater
