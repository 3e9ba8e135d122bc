#pragma once
// The desktop's standard folders of the current user (xdg-user-dirs).
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace gs::framework {

// The value of one entry such as XDG_DOWNLOAD_DIR in the text of a
// user-dirs.dirs file: "$HOME/..." relative to `home`, or an absolute path.
// Nothing when the entry is missing or has another form.
[[nodiscard]] std::optional<std::filesystem::path> user_dir_entry(std::string_view dirs_file_text, std::string_view key,
                                                                  const std::filesystem::path& home);

// The Downloads folder: XDG_DOWNLOAD_DIR of {config_home}/user-dirs.dirs, else
// {home}/Downloads. The folder need not exist.
[[nodiscard]] std::filesystem::path downloads_dir(const std::filesystem::path& home,
                                                  const std::filesystem::path& config_home);

// The user's home folder: the application's `home` service when set, else
// $HOME, else the password database. Nothing when none of them knows it.
[[nodiscard]] std::optional<std::filesystem::path> home_dir(const AppHandle& app);

// The Downloads folder of the user running the application, with the
// configuration folder from $XDG_CONFIG_HOME (absolute) or {home}/.config.
[[nodiscard]] std::optional<std::filesystem::path> downloads_dir(const AppHandle& app);

}  // namespace gs::framework
