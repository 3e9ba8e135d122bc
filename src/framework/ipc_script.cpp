/*
 * Holds the JavaScript bridge as one string constant. In the page, invoke posts a command and
 * unpacks the reply, listen and unlisten build on invoke, and deliver hands native events to the
 * registered callbacks.
 */
#include "framework/ipc_script.hpp"

namespace gs::framework {

// The script does nothing if the bridge already exists or the message handler is missing. listen
// stores its callback before calling native code, so an event that arrives before the reply still
// finds it; a failed call removes it again. If the first listener gets handler 1 and native code
// answers event id 7, the map holds 7 to 1, and unlisten with 7 drops callback 1. deliver rethrows
// a callback's error from a timer, so the remaining callbacks still run.
std::string_view ipc_page_script() {
    // Everything the object needs is captured here, before any page script
    // runs, so a page cannot redirect it later by replacing globals.
    static constexpr std::string_view script = R"JS((() => {
  if (window.__GROOVESEEK__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.grooveseek;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const callbacks = new Map();
  const handlerOfEvent = new Map();
  let nextCallback = 1;

  const errorText = (e) => (e && typeof e.message === "string" ? e.message : String(e));

  const invoke = (cmd, args) => {
    let message;
    try {
      message = args instanceof ArrayBuffer || isView(args)
        ? stringify({ cmd: String(cmd), raw: true })
        : stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then(
      (reply) => {
        const answer = parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => { throw errorText(e); });
  };

  const listen = (event, callback) => {
    if (typeof callback !== "function") return Promise.reject("the listener must be a function");
    const handler = nextCallback++;
    callbacks.set(handler, callback);
    return invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler }).then(
      (eventId) => { handlerOfEvent.set(eventId, handler); return eventId; },
      (e) => { callbacks.delete(handler); throw e; });
  };

  const unlisten = (event, eventId) => {
    const handler = handlerOfEvent.get(eventId);
    if (handler !== undefined) {
      handlerOfEvent.delete(eventId);
      callbacks.delete(handler);
    }
    return invoke("plugin:event|unlisten", { event, eventId }).then(() => undefined);
  };

  const deliver = (batch) => {
    for (const [event, payload, targets] of batch) {
      for (const [handler, id] of targets) {
        const callback = callbacks.get(handler);
        if (callback === undefined) continue;
        try {
          callback({ event, id, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    }
  };

  Object.defineProperty(window, "__GROOVESEEK_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__GROOVESEEK__", {
    value: Object.freeze({ invoke, listen, unlisten }),
    enumerable: true,
  });
})();
)JS";
    // The view points at a static literal and stays valid for the whole run.
    return script;
}

}  // namespace gs::framework
