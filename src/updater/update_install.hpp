#pragma once
// Installing the update the component found: download, signature check,
// unpacking beside the installed copy and the switch to it.
#include <expected>
#include <string>

#include "framework/app.hpp"
#include "http/http_client.hpp"
#include "updater/update_component.hpp"

namespace gs::updater {

// The answer holding the archive at `url` whole (at most 1 GiB), redirects
// followed by the updater's rule; fails with the text the install tells.
[[nodiscard]] std::expected<http::Response, std::string> download_update(const std::string& url);

// Downloads `update`, checks its minisign signature against the updater's
// key and installs it in the registration's install root (else the running
// copy's). Fails with the component's text; nothing is installed then.
[[nodiscard]] std::expected<void, std::string> download_and_install(const Updater& updater,
                                                                    const ComponentUpdate& update);

// The command: answers nothing when the update is installed.
[[nodiscard]] std::expected<void, std::string> install_app_update(const framework::AppHandle& app);

}  // namespace gs::updater
