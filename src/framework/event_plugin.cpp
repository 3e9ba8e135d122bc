/*
 * Answers the four event commands that pages send. The event name is checked first for each of
 * them, then listen and unlisten change the shared listener list, while emit and emit_to hand the
 * payload to the hub as JSON text. Each recognised command gets exactly one answer through the
 * responder, a rejection or a result.
 */
#include "framework/event_plugin.hpp"

#include "framework/plugin_args.hpp"

namespace gs::framework {
namespace {

std::expected<std::string, std::string> event_arg(const PluginCall& call) {
    auto event = string_arg(call, "event");
    // A missing or unusable argument passes through with string_arg's own error; only a name that
    // was read is checked.
    if (event && !is_valid_event_name(*event)) {
        return std::unexpected(
            std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return event;
}

// A target is a label, or {kind, label}; kinds without a label reach everyone.
std::optional<std::string> target_label(const base::Json* target) {
    if (target == nullptr) {
        return std::nullopt;
    }
    if (target->is_string()) {
        return target->get<std::string>();
    }
    if (target->is_object()) {
        if (auto label = target->find("label"); label != target->end() && label->is_string()) {
            return label->get<std::string>();
        }
    }
    return std::nullopt;
}

std::string payload_text(const PluginCall& call) {
    const auto* payload = find_arg(call, "payload");
    // An absent payload is sent as the JSON text null, since the delivery script needs a value in
    // that place.
    return base::dump(payload != nullptr ? *payload : base::Json(nullptr));
}

}  // namespace

EventPlugin::EventPlugin(std::shared_ptr<EventListeners> listeners, std::shared_ptr<EventHub> hub)
    : listeners_(std::move(listeners)), hub_(std::move(hub)) {}

bool EventPlugin::handle(const AppHandle& /*app*/, const PluginCall& call, const CommandResponder& responder) {
    const auto& command = call.command;
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
        // False leaves the answer to the caller; once the responder has been used, the result is
        // true, even for a rejection.
        return false;
    }
    auto event = event_arg(call);
    if (!event) {
        responder.reject(event.error());
        return true;
    }
    if (command == "listen") {
        auto handler = u32_arg(call, "handler");
        if (!handler) {
            responder.reject(handler.error());
            return true;
        }
        // The label comes from the call, not from the page's arguments, so a page subscribes just
        // for its own web view.
        responder.resolve(base::Json(listeners_->listen(call.window_label, *event, *handler)));
    } else if (command == "unlisten") {
        auto id = u32_arg(call, "eventId");
        if (!id) {
            responder.reject(id.error());
            return true;
        }
        listeners_->unlisten(call.window_label, *event, *id);
        responder.resolve(base::Json(nullptr));
    } else if (command == "emit") {
        hub_->emit_to(std::nullopt, *event, payload_text(call));
        responder.resolve(base::Json(nullptr));
    } else {
        // A target without a usable label becomes nullopt, which makes emit_to act like emit.
        hub_->emit_to(target_label(find_arg(call, "target")), *event, payload_text(call));
        responder.resolve(base::Json(nullptr));
    }
    return true;
}

}  // namespace gs::framework
