#pragma once
// The start-up hook: the data directory, the local search cache, the updater
// component, and the main window's title and size nudge.
#include <expected>
#include <filesystem>
#include <string>

#include "framework/app.hpp"

namespace gs::shell {

// Runs once on the main thread after the windows exist. Only a failing
// updater registration is an error (and stops the application).
[[nodiscard]] std::expected<void, std::string> setup_application(const framework::AppHandle& app);

// The application's local data directory (made private, see
// `make_private_directory`), or, when that cannot be resolved,
// a private folder (mode 0700) of this user inside the system's temporary
// directory; never the shared temporary directory itself. When not even that
// can be made, a path where no file can be created (the cache then lives in
// memory).
[[nodiscard]] std::filesystem::path data_directory(const framework::AppHandle& app);

// Creates `dir` and its missing parents with mode 0700; an existing folder of
// this user's with any other mode is set to 0700. Someone else's folder is
// left as it is.
[[nodiscard]] std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir);

// {temp}/{identifier}-{uid} when it is a real directory of ours with mode
// 0700 (created so when missing); otherwise a fresh mkdtemp folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_temp_directory(
    const std::filesystem::path& temp, std::string_view identifier);

}  // namespace gs::shell
