#pragma once
// Which of the window layer's built-in commands the pages may call: the
// framework's core default set and the URL opener's default set, resolved
// into 90 grants for the main window and the app's own pages.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/command_authority.hpp"

namespace gs::shell {

struct BuiltinCommand {
    std::string_view plugin;
    std::string_view command;
};

// The resolved grants, plugin by plugin.
[[nodiscard]] std::span<const BuiltinCommand> granted_builtin_commands();

// The opener's default URL scope.
inline constexpr std::string_view opener_url_scope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Fails only if the window pattern or a scope pattern does not parse.
[[nodiscard]] std::expected<framework::CommandAuthority, std::string> page_command_authority();

}  // namespace gs::shell
