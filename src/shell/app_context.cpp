/*
 * Collects everything the framework needs to start into one context. The three parts that can fail
 * are made first, and the first error is returned as it is, so the context is only put together
 * once all of them exist.
 */
#include "shell/app_context.hpp"

#include "shell/app_config.hpp"
#include "shell/command_permissions.hpp"

namespace gs::shell {

std::expected<framework::Context, std::string> build_context(const framework::EmbeddedAssetTable& assets,
                                                             const framework::ScriptHashTable& hashes) {
    auto config = app_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    auto package = package_info();
    if (!package) {
        return std::unexpected(package.error());
    }
    auto authority = page_command_authority();
    if (!authority) {
        return std::unexpected(authority.error());
    }
    framework::Context context;
    context.config = std::move(*config);
    context.package = std::move(*package);
    context.assets = std::make_shared<framework::EmbeddedAssetProvider>(assets, hashes);
    // Width and height must fit the pixel data: 256 * 256 * 4 bytes = 262,144.
    context.default_window_icon = {256, 256, default_window_icon_rgba};
    context.authority = std::move(*authority);
    context.development = GROOVESEEK_DEV_BUILD != 0;
    return context;
}

}  // namespace gs::shell
