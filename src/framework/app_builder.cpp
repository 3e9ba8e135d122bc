/*
 * Collects the parts of an application through calls that can be chained, where a later hook or
 * handler replaces the earlier one.
 */
#include "framework/app_builder.hpp"

#include <algorithm>

namespace gs::framework {

Builder::Builder() : state_(std::make_shared<StateManager>()) {}

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    if (!plugin) {
        return *this;
    }
    // Replacing in place keeps the position: adding A, B and then another A leaves the new A
    // before B.
    auto same = std::ranges::find_if(plugins_, [&](const auto& p) { return p->name() == plugin->name(); });
    if (same != plugins_.end()) {
        *same = std::move(plugin);
    } else {
        plugins_.push_back(std::move(plugin));
    }
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

}  // namespace gs::framework
