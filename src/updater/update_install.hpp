#pragma once
// Installing the update the component found: download, signature check,
// unpacking beside the installed copy and the switch to it.
#include <expected>
#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "updater/update_component.hpp"

namespace gs::updater {

// Writes the archive at `url` (at most 1 GiB) into the open, empty file
// `file`, redirects followed by the updater's rule, within `limits`; fails
// with the text the install tells.
[[nodiscard]] std::expected<void, std::string> download_update(const std::string& url, int file,
                                                               const DownloadLimits& limits = {});

// A file without a name in `folder` for a download, open for reading and
// writing: nothing of it stays once it is closed, whatever stops the process.
[[nodiscard]] std::expected<int, std::string> open_download_file(const std::filesystem::path& folder);

// Downloads `update`, checks its minisign signature against the updater's
// key and installs it in the registration's install root (else the running
// copy's). Fails with the component's text; nothing is installed then.
[[nodiscard]] std::expected<void, std::string> download_and_install(const Updater& updater,
                                                                    const ComponentUpdate& update);

// The command: answers nothing when the update is installed. Once one is,
// it runs from the next start, and a later install in this process is
// refused with a text that says so.
[[nodiscard]] std::expected<void, std::string> install_app_update(const framework::AppHandle& app);

}  // namespace gs::updater
