#pragma once
// Reading the JSON arguments of a built-in command, with the texts the pages
// see: "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "framework/plugin.hpp"

namespace gs::framework {

// The argument, or nothing when the call does not carry it.
[[nodiscard]] const base::Json* find_arg(const PluginCall& call, std::string_view key);

[[nodiscard]] std::expected<std::string, std::string> string_arg(const PluginCall& call, std::string_view key);
[[nodiscard]] std::expected<std::uint32_t, std::string> u32_arg(const PluginCall& call, std::string_view key);

// The window a window or web-view query is about: its optional "label", else
// the calling window.
[[nodiscard]] std::expected<std::string, std::string> label_arg(const PluginCall& call);

}  // namespace gs::framework
