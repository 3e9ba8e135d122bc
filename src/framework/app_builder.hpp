#pragma once
// The application builder: plugin components, managed state, the start-up
// hook and the command handler. The window layer runs it with a context
// (framework/gtk/application.hpp).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"

namespace gs::framework {

// Runs once on the main thread when the windows of the configuration exist.
// An error stops the application.
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

class Builder {
public:
    Builder();

    // A plugin with the name of one already added replaces it.
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    // One object per type; a second of the same type is dropped.
    template <class T>
    Builder& manage(std::shared_ptr<T> object) {
        state_->manage(std::move(object));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    [[nodiscard]] const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
    [[nodiscard]] const std::shared_ptr<StateManager>& state() const { return state_; }
    [[nodiscard]] const SetupHook& setup_hook() const { return setup_; }
    [[nodiscard]] const CommandHandler& handler() const { return handler_; }

private:
    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::shared_ptr<StateManager> state_;
    SetupHook setup_;
    CommandHandler handler_;
};

}  // namespace gs::framework
