/*
 * Decides whether a page may call a plugin command and which addresses a plugin may reach.
 * `split_plugin_command` takes a call name apart, `check` tests the grant, the window and the
 * page's origin in that order, and `scope` finds the address patterns of a plugin. Nothing here
 * changes the authority.
 */
#include "framework/command_authority.hpp"

#include <algorithm>

#include "base/url.hpp"

namespace gs::framework {

bool UrlScope::allows(std::string_view url) const {
    auto parsed = base::parse_url(url);
    if (!parsed) {
        return false;
    }
    // Match on the address with its scheme in lower case, as the parser gives it.
    const auto colon = url.find(':');
    const std::string normalized = parsed->scheme + std::string(url.substr(colon));
    const auto matches = [&](const GlobPattern& p) { return p.matches(normalized); };
    // A deny match wins over any allow match, and an empty allow list refuses every address.
    return std::ranges::any_of(allow, matches) && std::ranges::none_of(deny, matches);
}

std::expected<void, std::string> CommandAuthority::check(std::string_view plugin, std::string_view command,
                                                         std::string_view window_label, bool own_page) const {
    const std::string name = "plugin:" + std::string(plugin) + "|" + std::string(command);
    const bool granted =
        std::ranges::any_of(grants, [&](const CommandGrant& g) { return g.plugin == plugin && g.command == command; });
    if (!granted) {
        return std::unexpected("Command " + name + " is not allowed: it is not granted to the application's pages");
    }
    // An empty window list refuses every call, since no pattern can match.
    if (std::ranges::none_of(windows, [&](const GlobPattern& p) { return p.matches(window_label); })) {
        return std::unexpected("Command " + name + " is not allowed in the window `" + std::string(window_label) + "`");
    }
    if (own_pages_only && !own_page) {
        return std::unexpected("Command " + name + " is not allowed for a page outside the application");
    }
    return {};
}

const UrlScope* CommandAuthority::scope(std::string_view plugin) const {
    // The pointer refers into the map and lasts only as long as that entry; null means no scope is
    // recorded for the plugin.
    auto it = scopes.find(plugin);
    return it == scopes.end() ? nullptr : &it->second;
}

std::optional<PluginCommandName> split_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) {
        // Without a bar the command is empty: "plugin:event" gives {"event", ""}.
        return PluginCommandName{std::string(name), std::string()};
    }
    // Only the first bar splits, so "plugin:a|b|c" gives {"a", "b|c"}.
    return PluginCommandName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

}  // namespace gs::framework
