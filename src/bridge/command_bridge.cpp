/*
 * Routes a named call to its table entry and answers it with the body's result, a decoding error
 * or a text made from an exception. Sync commands run before dispatch returns; async ones run in a
 * spawned task that holds its own command, app handle and call.
 */
#include "bridge/command_bridge.hpp"

#include <exception>
#include <memory>

namespace gs::bridge {
namespace {

std::string unanswered_text(std::string_view name) {
    return "El comando " + std::string(name) + " termino sin dar respuesta.";
}

// Call this only inside a catch handler: the bare throw raises the current exception again to
// learn its type, and with none in flight it would end the program.
std::string failed_text(std::string_view name) {
    std::string text = "El comando " + std::string(name) + " fallo por un error inesperado";
    try {
        throw;
    } catch (const std::exception& failure) {
        return text + ": " + failure.what();
    } catch (...) {
        return text + ".";
    }
}

void run(const Command& command, const framework::AppHandle& app, const framework::CommandCall& call,
         const framework::CommandResponder& responder) {
    try {
        // Decoding sits inside the try as well, so an exception from a reader is rejected just
        // like one from the body.
        auto invocation = command.decode(CallContext{app, call});
        if (!invocation) {
            responder.reject(std::move(invocation.error()));
            return;
        }
        (*invocation)(responder);
    } catch (...) {
        responder.reject(failed_text(command.name));
    }
}

}  // namespace

void dispatch(const Command& command, const framework::AppHandle& app, framework::CommandCall call,
              framework::CommandResponder responder) {
    if (command.kind == Kind::async) {
        // Copied: the task may outlive the caller's command entry. The guard
        // answers a call that the task leaves unanswered.
        auto guard = std::make_shared<framework::ResponderGuard>(std::move(responder), unanswered_text(command.name));
        // Copies of the task share one guard, and with it one responder.
        app.spawn([command, app, call = std::move(call), guard] { run(command, app, call, guard->responder()); });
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
