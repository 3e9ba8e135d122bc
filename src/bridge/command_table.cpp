#include "bridge/command_table.hpp"

#include <algorithm>

#include "search/search_registry.hpp"
#include "shell/credential_store.hpp"

namespace gs::bridge {

using platform::AppHandle;

namespace {

Arg<StateRef<search::SearchRegistry>> registry() { return state<search::SearchRegistry>("registry"); }

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        // Credentials.
        {"load_discogs_token", Kind::sync, args(text("userId")),
         [](const AppHandle& app, std::string user_id) { return shell::load_discogs_token(app.secrets(), user_id); }},
        {"save_discogs_token", Kind::sync, args(text("userId"), text("token")),
         [](const AppHandle& app, std::string user_id, std::string token) {
             return shell::save_discogs_token(app.secrets(), user_id, token);
         }},
        {"delete_discogs_token", Kind::sync, args(text("userId")),
         [](const AppHandle& app, std::string user_id) { return shell::delete_discogs_token(app.secrets(), user_id); }},
        {"load_catalog_dsn", Kind::sync, args(),
         [](const AppHandle& app) { return shell::load_catalog_dsn(app.secrets()); }},
        {"save_catalog_dsn", Kind::sync, args(text("dsn")),
         [](const AppHandle& app, std::string dsn) { return shell::save_catalog_dsn(app.secrets(), dsn); }},
        {"delete_catalog_dsn", Kind::sync, args(),
         [](const AppHandle& app) { return shell::delete_catalog_dsn(app.secrets()); }},

        // Running searches.
        {"cancel_discogs_search", Kind::sync, args(text("searchId"), registry()),
         [](const AppHandle&, std::string search_id, search::SearchRegistry& registry) {
             return search::cancel_discogs_search(search_id, registry);
         }},
        {"update_discogs_search_auth_token", Kind::sync, args(text("searchId"), text("authToken"), registry()),
         [](const AppHandle&, std::string search_id, std::string auth_token, search::SearchRegistry& registry) {
             return search::update_discogs_search_auth_token(search_id, auth_token, registry);
         }},
    };
    return table;
}

const Command* find_command(std::string_view name) {
    const auto& table = commands();
    auto it = std::ranges::find(table, name, &Command::name);
    return it == table.end() ? nullptr : &*it;
}

}  // namespace gs::bridge
