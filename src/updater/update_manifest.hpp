#pragma once
// The update manifest ("latest.json") and its one reader.
//
// Every key is optional, `null` counts as absent and a key given twice makes
// the manifest unreadable. Versions are semantic versions.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gs::updater {

// The manifest's platform key of this system.
inline constexpr std::string_view platform_key = "linux-x86_64";

struct UpdaterManifestPlatform {
    std::optional<std::string> url;        // the archive, absolute or relative to the manifest
    std::optional<std::string> signature;  // base64 of its minisign signature file
};

struct UpdaterManifest {
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<bool> required;
    std::optional<std::string> minimum_version;
    std::optional<std::map<std::string, UpdaterManifestPlatform>> platforms;
};

// The manifest read from its text; the reader's failure text otherwise.
[[nodiscard]] std::expected<UpdaterManifest, std::string> read_updater_manifest(std::string_view text);

// Trimmed of surrounding white space; a blank or absent text gives none.
[[nodiscard]] std::optional<std::string> trim_option(const std::optional<std::string>& text);

}  // namespace gs::updater
