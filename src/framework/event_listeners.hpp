#pragma once
// The pages' event subscriptions and the script that hands events to them.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gs::framework {

struct EventListener {
    std::uint32_t id = 0;  // the event id the page's listen() resolved with
    std::string webview;   // label of the web view whose page subscribed
    std::string event;
    std::uint32_t handler = 0;  // the page's callback id
};

// Event names hold only letters, digits, '-', '/', ':' and '_'.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// Safe to use from any thread.
class EventListeners {
public:
    std::uint32_t listen(std::string webview, std::string event, std::uint32_t handler);
    void unlisten(std::string_view webview, std::string_view event, std::uint32_t id);
    // A page that goes away takes its subscriptions along.
    void forget_webview(std::string_view webview);
    // In subscription order.
    [[nodiscard]] std::vector<EventListener> of(std::string_view event) const;

private:
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 1;
    std::vector<EventListener> listeners_;
};

// One event for one page: its payload once, and the callbacks to call.
struct EventDelivery {
    std::string_view event;
    std::string_view payload_json;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> targets;  // (handler, event id)
};

// The script that calls each target's callback with {event, id, payload},
// the events in the given order. The payloads must be JSON text.
[[nodiscard]] std::string event_delivery_script(std::span<const EventDelivery> deliveries);

}  // namespace gs::framework
