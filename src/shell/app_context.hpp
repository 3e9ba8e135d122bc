#pragma once
// The application context that `run` builds on its own thread.
#include <expected>
#include <string>
#include <string_view>

#include "framework/context.hpp"
#include "framework/embedded_assets.hpp"

namespace gs::shell {

// The product's icon: 256 x 256 pixels, 8-bit RGBA (262,144 bytes).
extern const std::string_view default_window_icon_rgba;

// Configuration, package information, the pages as an asset provider, the
// icon and the command authority. Fails only when a built-in value does not
// parse, which `run` treats as fatal.
[[nodiscard]] std::expected<framework::Context, std::string> build_context(const framework::EmbeddedAssetTable& assets,
                                                                           const framework::ScriptHashTable& hashes);

}  // namespace gs::shell
