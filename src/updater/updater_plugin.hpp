#pragma once
// The updater component. Its registration checks the updater settings of the
// configuration; the application updater then takes them from here.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"
#include "updater/minisign_public_key.hpp"
#include "updater/update_fetch.hpp"

namespace gs::updater {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // https addresses of update manifests
    std::string pubkey;                  // as configured (base64 of the key file)
    MinisignPublicKey public_key;
    std::string windows_install_mode;  // "passive"; unused on this desktop
};

// Reads {"endpoints": [...], "pubkey": "...", "windows": {"installMode": ...}}.
[[nodiscard]] std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings);

// Registering it checks the settings and leaves an `UpdaterRegistration`
// (update_component.hpp) in the state manager for the checks and installs.
class UpdaterPlugin final : public framework::Plugin {
public:
    // `install_root`: where the installed copies live; none: found from the
    // running executable. `download_limits`: none, the updater's own.
    explicit UpdaterPlugin(std::string current_version,
                           std::optional<std::filesystem::path> install_root = std::nullopt,
                           std::optional<DownloadLimits> download_limits = std::nullopt)
        : current_version_(std::move(current_version)), install_root_(std::move(install_root)),
          download_limits_(download_limits) {}

    [[nodiscard]] std::string name() const override { return "updater"; }
    std::expected<void, std::string> initialize(const framework::AppHandle& app, const base::Json& settings) override;

    // Empty until the plugin is registered.
    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

private:
    UpdaterSettings settings_;
    std::string current_version_;
    std::optional<std::filesystem::path> install_root_;
    std::optional<DownloadLimits> download_limits_;
};

}  // namespace gs::updater
