#include "bridge/command_bridge.hpp"

namespace gs::bridge {
namespace {

void run(const Command& command, const framework::AppHandle& app, const framework::CommandCall& call,
         const framework::CommandResponder& responder) {
    auto invocation = command.decode(CallContext{app, call});
    if (!invocation) {
        responder.reject(std::move(invocation.error()));
        return;
    }
    (*invocation)(responder);
}

}  // namespace

void dispatch(const Command& command, const framework::AppHandle& app, framework::CommandCall call,
              framework::CommandResponder responder) {
    if (command.kind == Kind::async) {
        // Copied: the task may outlive the caller's command entry.
        app.spawn([command, app, call = std::move(call), responder] { run(command, app, call, responder); });
    } else {
        run(command, app, call, responder);
    }
}

bool command_bridge(const framework::AppHandle& app, framework::CommandCall call,
                    framework::CommandResponder responder) {
    const Command* command = find_command(call.name);
    if (command == nullptr) {
        return false;
    }
    dispatch(*command, app, std::move(call), std::move(responder));
    return true;
}

}  // namespace gs::bridge
