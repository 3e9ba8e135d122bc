#pragma once
// The command messages that pages post, and the replies they get.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace gs::framework {

struct IpcRequest {
    std::string cmd;
    base::Json args = base::Json::object();
    bool raw = false;  // the page passed raw bytes
};

// Reads {"cmd": ..., "args": ...} (see ipc_script.hpp).
[[nodiscard]] std::expected<IpcRequest, std::string> parse_ipc_request(std::string_view text);

// A responder's answer as the page's reply: {"ok":true,"value":<result
// text>} or {"ok":false,"error":"<message>"}. A result must be JSON text.
[[nodiscard]] std::string ipc_reply(bool ok, std::string_view text);

}  // namespace gs::framework
