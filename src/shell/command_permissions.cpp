/*
 * Holds the table of built-in commands the pages may call and turns it into the authority object
 * the framework is given. The table is constant data; each call builds a new authority from it,
 * adding the window it applies to and the addresses the opener may be given. A pattern that does
 * not parse ends the build with its error, and no partly filled authority is returned.
 */
#include "shell/command_permissions.hpp"

#include <array>

#include "shell/app_config.hpp"

namespace gs::shell {
namespace {

// Each entry is a plugin and one of its commands, spelled exactly as they are granted. The same
// command name may occur under several plugins, as "new" does for image, menu and tray, so only
// the pair identifies a grant.
constexpr auto grants = std::to_array<BuiltinCommand>({
    // app (7)
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "version"},
    {"app", "framework_version"},
    // event (4)
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // image (5)
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    // menu (22)
    {"menu", "append"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "insert"},
    {"menu", "is_checked"},
    {"menu", "is_enabled"},
    {"menu", "items"},
    {"menu", "new"},
    {"menu", "popup"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_checked"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_text"},
    {"menu", "text"},
    // opener (2)
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    // path (8)
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    // resources (1)
    {"resources", "close"},
    // tray (11)
    {"tray", "get_by_id"},
    {"tray", "new"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    // webview (4)
    {"webview", "get_all_webviews"},
    {"webview", "internal_toggle_devtools"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    // window (26)
    {"window", "available_monitors"},
    {"window", "current_monitor"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "internal_toggle_maximize"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "monitor_from_point"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "primary_monitor"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "title"},
});
// Adding or removing a grant stops the build until this number is changed as well, so the set
// cannot grow or shrink unnoticed. The counts in the group comments add up to it and need the same
// change.
static_assert(grants.size() == 90);

}  // namespace

// The span points at the constant table, so it stays valid for the whole run.
std::span<const BuiltinCommand> granted_builtin_commands() { return grants; }

std::expected<framework::CommandAuthority, std::string> page_command_authority() {
    framework::CommandAuthority authority;
    authority.permission_sets = {"core:default", "opener:default"};
    // The sets named above are also written out command by command, copied from the table into
    // strings the authority owns.
    for (const auto& grant : grants) {
        authority.grants.push_back({std::string(grant.plugin), std::string(grant.command)});
    }
    // The label is read as a pattern; as "main" has no wildcard, it matches that one label only.
    // Renaming the window's label constant moves the grants along with it.
    auto window = framework::GlobPattern::parse(main_window_label);
    if (!window) {
        return std::unexpected(window.error());
    }
    authority.windows.push_back(*window);
    authority.own_pages_only = true;
    framework::UrlScope scope;
    for (auto pattern : opener_url_scope) {
        auto parsed = framework::GlobPattern::parse(pattern);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        scope.allow.push_back(*parsed);
    }
    // The key is the plugin name used in the opener grants of the table, and the two must stay the
    // same.
    authority.scopes.emplace("opener", std::move(scope));
    return authority;
}

}  // namespace gs::shell
