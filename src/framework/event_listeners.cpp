/*
 * Keeps the list of page subscriptions behind one mutex and builds the script text that delivers
 * events to a page. of() returns copies, so a caller works on a snapshot while other threads
 * subscribe or unsubscribe. Each copy carries the handler and id that an EventDelivery needs as a
 * target.
 */
#include "framework/event_listeners.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "framework/ipc_script.hpp"

namespace gs::framework {

bool is_valid_event_name(std::string_view name) {
    // Plain range checks keep the result independent of the locale; an empty name is refused.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

std::uint32_t EventListeners::listen(std::string webview, std::string event, std::uint32_t handler) {
    std::lock_guard lock(mutex_);
    // One counter serves all web views, and appending keeps the list in subscription order.
    const auto id = next_id_++;
    listeners_.push_back({id, std::move(webview), std::move(event), handler});
    return id;
}

void EventListeners::unlisten(std::string_view webview, std::string_view event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    // The id alone is not enough: event and web view must match too, so a page cannot end another
    // web view's subscription. No match changes nothing.
    std::erase_if(listeners_,
                  [&](const EventListener& l) { return l.id == id && l.event == event && l.webview == webview; });
}

void EventListeners::forget_webview(std::string_view webview) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const EventListener& l) { return l.webview == webview; });
}

std::vector<EventListener> EventListeners::of(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<EventListener> found;
    std::ranges::copy_if(listeners_, std::back_inserter(found),
                         [&](const EventListener& l) { return l.event == event; });
    return found;
}

std::string event_delivery_script(std::span<const EventDelivery> deliveries) {
    // The payload text goes in as a literal: JSON is valid script, and the
    // page's engine parses it once, without eval.
    std::string script;
    script.reserve(64);
    // Each event becomes [name, payload, targets]. Event tick with payload {"n":1} and targets (7,
    // 3) and (9, 4) gives [["tick",{"n":1},[[7,3],[9,4]]]].
    for (const auto& d : deliveries) {
        script += script.empty() ? "[" : ",";
        script += "[";
        script += base::dump(base::Json(std::string(d.event)));
        script += ",";
        script += d.payload_json;
        script += ",[";
        for (std::size_t i = 0; i < d.targets.size(); ++i) {
            if (i != 0) {
                script += ",";
            }
            script += "[" + std::to_string(d.targets[i].first) + "," + std::to_string(d.targets[i].second) + "]";
        }
        script += "]]";
    }
    // Without deliveries no opening bracket was written, so the whole list is added here.
    script += script.empty() ? "[]" : "]";
    return std::string(ipc_deliver_function) + "(" + script + ");";
}

}  // namespace gs::framework
