/*
 * Answers questions about the application from values fixed at construction, matching the command
 * by its exact name and resolving it before `handle` returns.
 */
#include "framework/app_info_plugin.hpp"

namespace gs::framework {

AppInfoPlugin::AppInfoPlugin(PackageInfo package, std::string identifier)
    : package_(std::move(package)), identifier_(std::move(identifier)) {}

bool AppInfoPlugin::handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) {
    if (call.command == "name") {
        responder.resolve(base::Json(package_.name));
    } else if (call.command == "version") {
        responder.resolve(base::Json(package_.version.to_string()));
    } else if (call.command == "identifier") {
        responder.resolve(base::Json(identifier_));
    } else if (call.command == "framework_version") {
        responder.resolve(base::Json(std::string(framework_version)));
    } else if (call.command == "bundle_type") {
        responder.resolve(base::Json(nullptr));
    } else {
        // The responder is untouched on this path, so the call is still unanswered when false is
        // returned; every other branch has resolved it.
        return false;
    }
    return true;
}

}  // namespace gs::framework
