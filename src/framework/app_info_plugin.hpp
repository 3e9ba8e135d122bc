#pragma once
// The built-in "app" plugin: what the application says about itself.
#include <string>

#include "framework/context.hpp"
#include "framework/plugin.hpp"

namespace gs::framework {

// The version of this window layer, answered by app|framework_version.
inline constexpr std::string_view framework_version = "1.0.0";

class AppInfoPlugin final : public Plugin {
public:
    AppInfoPlugin(PackageInfo package, std::string identifier);

    [[nodiscard]] std::string name() const override { return "app"; }
    // name, version, identifier, framework_version, bundle_type (null: the
    // program does not know how it was packaged).
    bool handle(const AppHandle& app, const PluginCall& call, const CommandResponder& responder) override;

private:
    PackageInfo package_;
    std::string identifier_;
};

}  // namespace gs::framework
