#pragma once
// A plugin component of the window layer: built-in commands under
// "plugin:<name>|<command>", scripts for every page, and a set-up step.
#include <expected>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace gs::framework {

struct UrlScope;

struct PluginCall {
    std::string command;  // without the "plugin:<name>|" prefix
    base::Json args = base::Json::object();
    std::string window_label;
    const UrlScope* scope = nullptr;  // the scope the authority grants this plugin, if any
};

class Plugin {
public:
    virtual ~Plugin() = default;

    [[nodiscard]] virtual std::string name() const = 0;

    // Runs once when the plugin joins the application, with its entry of the
    // configuration's plugin settings (null when there is none). An error
    // keeps the plugin out.
    virtual std::expected<void, std::string> initialize(const AppHandle& /*app*/, const base::Json& /*settings*/) {
        return {};
    }

    // Scripts run at document start of every page of the app.
    [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }

    // A call that the command authority already allowed. False when the
    // plugin does not offer that command; otherwise it answers through the
    // responder, now or later, from any thread.
    virtual bool handle(const AppHandle& /*app*/, const PluginCall& /*call*/, const CommandResponder& /*responder*/) {
        return false;
    }

    // When a window's page is gone: another page committed in its place
    // (a reload, a navigation), its web process ended, or the window closed.
    // On the main thread.
    virtual void on_page_gone(const AppHandle& /*app*/, const std::string& /*window_label*/) {}

    // After every finished page load of a window.
    virtual void on_page_load(const AppHandle& /*app*/, const std::string& /*window_label*/,
                              const std::string& /*url*/) {}
};

}  // namespace gs::framework
