#pragma once
// Which built-in commands the pages may call, decided before any of them runs.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/glob_pattern.hpp"

namespace gs::framework {

struct CommandGrant {
    std::string plugin;
    std::string command;
    friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Addresses a command may reach, as a list of allowed and denied patterns.
struct UrlScope {
    std::vector<GlobPattern> allow;
    std::vector<GlobPattern> deny;

    // True for an absolute address that matches an allow pattern and no deny
    // pattern; the scheme is compared in lower case.
    [[nodiscard]] bool allows(std::string_view url) const;
};

struct CommandAuthority {
    std::vector<std::string> permission_sets;  // the sets the grants were resolved from
    std::vector<CommandGrant> grants;
    std::vector<GlobPattern> windows;                     // labels of the windows the grants apply to
    bool own_pages_only = true;                           // remote pages get none of the grants
    std::map<std::string, UrlScope, std::less<>> scopes;  // by plugin

    // Refusal texts name the command ("plugin:window|set_title").
    [[nodiscard]] std::expected<void, std::string> check(std::string_view plugin, std::string_view command,
                                                         std::string_view window_label, bool own_page) const;
    [[nodiscard]] const UrlScope* scope(std::string_view plugin) const;
};

// "plugin:event|listen" -> {"event", "listen"}; nothing for other names.
struct PluginCommandName {
    std::string plugin;
    std::string command;
};
[[nodiscard]] std::optional<PluginCommandName> split_plugin_command(std::string_view name);

}  // namespace gs::framework
