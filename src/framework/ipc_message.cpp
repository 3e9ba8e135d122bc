/*
 * Checks a page's JSON message and turns it into a command request, and wraps a finished answer in
 * the reply envelope.
 */
#include "framework/ipc_message.hpp"

namespace gs::framework {

std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text) {
    auto message = base::parse(text);
    if (!message) {
        return std::unexpected("invalid command message: " + message.error());
    }
    if (!message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
        return std::unexpected(std::string("invalid command message: it names no command"));
    }
    IpcRequest request;
    request.cmd = (*message)["cmd"].get<std::string>();
    // A true "raw" wins over "args", which then stays an empty object; false or a non-boolean
    // falls through to "args".
    if (auto raw = message->find("raw"); raw != message->end() && raw->is_boolean() && raw->get<bool>()) {
        request.raw = true;
    } else if (auto args = message->find("args"); args != message->end()) {
        request.args = std::move(*args);
    }
    return request;
}

std::string ipc_reply(bool ok, std::string_view text) {
    // The result goes in as it is: it keeps its own key order.
    if (ok) {
        return "{\"ok\":true,\"value\":" + std::string(text) + "}";
    }
    // Dumping the error as a JSON string escapes it, so a quote in the message cannot break the
    // envelope.
    return "{\"ok\":false,\"error\":" + base::dump(base::Json(std::string(text))) + "}";
}

}  // namespace gs::framework
