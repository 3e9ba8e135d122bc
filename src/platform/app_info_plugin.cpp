/*
 * Answers the pages' questions about the application's identity from values stored at
 * construction. The handler returns true once it has answered, and false for an unknown name,
 * leaving the responder unused so that the caller can still answer.
 */
#include "platform/app_info_plugin.hpp"

namespace gs::platform {

AppInfoPlugin::AppInfoPlugin(PackageInfo package, std::string identifier)
    : package_(std::move(package)), identifier_(std::move(identifier)) {}

bool AppInfoPlugin::handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) {
    if (call.command == "name") {
        responder.resolve(json::Json(package_.name));
    } else if (call.command == "version") {
        responder.resolve(json::Json(package_.version.to_string()));
    } else if (call.command == "identifier") {
        responder.resolve(json::Json(identifier_));
    } else if (call.command == "framework_version") {
        responder.resolve(json::Json(std::string(framework_version)));
    } else if (call.command == "bundle_type") {
        // Null is an answer here: the command is known.
        responder.resolve(json::Json(nullptr));
    } else {
        return false;
    }
    return true;
}

}  // namespace gs::platform
