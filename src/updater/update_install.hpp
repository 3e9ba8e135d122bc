#pragma once
// Installing the update the component found: download, signature check,
// unpacking beside the installed copy and the switch to it.
#include <expected>
#include <string>

#include "framework/app.hpp"
#include "updater/update_component.hpp"

namespace gs::updater {

// Downloads `update`, checks its minisign signature against the updater's
// key and installs it in the registration's install root (else the running
// copy's). Fails with the component's text; nothing is installed then.
[[nodiscard]] std::expected<void, std::string> download_and_install(const Updater& updater,
                                                                    const ComponentUpdate& update);

// The command: answers nothing when the update is installed.
[[nodiscard]] std::expected<void, std::string> install_app_update(const framework::AppHandle& app);

}  // namespace gs::updater
