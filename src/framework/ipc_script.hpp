#pragma once
// The script every page of the app gets at document start: it defines
// `window.__GROOVESEEK__` (invoke, listen, unlisten) over the web view's
// message handler, and the function through which native code delivers events.
#include <string_view>

namespace gs::framework {

// Name of the web view's message handler that carries command calls.
inline constexpr std::string_view ipc_handler_name = "grooveseek";

// The page function that receives event batches.
inline constexpr std::string_view ipc_deliver_function = "window.__GROOVESEEK_DELIVER__";

// Message (posted as JSON text): {"cmd": name, "args": value} or, for a call
// with raw bytes, {"cmd": name, "raw": true}.
// Reply (JSON text): {"ok": true, "value": v} or {"ok": false, "error": e};
// the page's promise resolves with v or rejects with e.
[[nodiscard]] std::string_view ipc_page_script();

}  // namespace gs::framework
