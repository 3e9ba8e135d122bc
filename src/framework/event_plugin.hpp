#pragma once
// The built-in "event" plugin: the pages subscribe to events, end
// subscriptions and emit events of their own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/event_listeners.hpp"
#include "framework/plugin.hpp"

namespace gs::framework {

// Sends one event to the listening pages, in order with every other event.
class EventHub {
public:
    virtual ~EventHub() = default;
    // `webview`: only that web view's listeners; nothing: every listener.
    virtual void emit_to(std::optional<std::string> webview, std::string_view event, std::string payload_json) = 0;
};

class EventPlugin final : public Plugin {
public:
    EventPlugin(std::shared_ptr<EventListeners> listeners, std::shared_ptr<EventHub> hub);

    [[nodiscard]] std::string name() const override { return "event"; }
    // listen {event, handler} -> event id; unlisten {event, eventId};
    // emit {event, payload}; emit_to {target, event, payload}.
    bool handle(const AppHandle& app, const PluginCall& call, const CommandResponder& responder) override;

private:
    std::shared_ptr<EventListeners> listeners_;
    std::shared_ptr<EventHub> hub_;
};

}  // namespace gs::framework
