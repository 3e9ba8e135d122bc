// A stand-in for the window layer's injected `window.__GROOVESEEK__`, with
// the same shape. Commands are answered on the Node side by the test.

const initScript = `(() => {
  const listeners = new Map();
  let nextHandler = 1;
  const call = (cmd, args) =>
    window.__gsFakeInvoke(cmd, args === undefined ? {} : args).then((answer) => {
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const native = Object.freeze({
    invoke: (cmd, args) => call(cmd, args),
    listen: (event, callback) => {
      const handler = nextHandler++;
      listeners.set(handler, { event, callback });
      return call("plugin:event|listen", { event, handler }).then(() => handler);
    },
    unlisten: (event, eventId) => {
      listeners.delete(eventId);
      return call("plugin:event|unlisten", { event, eventId }).then(() => undefined);
    },
  });
  Object.defineProperty(window, "__gsFakeEmit", {
    value: (event, payload) => {
      for (const [id, l] of listeners) if (l.event === event) l.callback({ event, id, payload });
    },
  });
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, writable: false, configurable: false });
})();`;

const openerScope = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//];

/**
 * Installs the fake on every page of the browser context.
 * handlers: { [command]: (args) => value | Promise<value> }; a handler that throws rejects the call
 * with the thrown value (a text for the app's own commands).
 */
export async function installNativeFake(context, handlers = {}) {
  let calls = [];
  let table = { ...handlers };
  await context.exposeBinding("__gsFakeInvoke", async (_source, cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") return { ok: true, value: null };
    if (cmd === "plugin:opener|open_url") {
      if (!openerScope.some((re) => re.test(String(args?.url ?? "")))) return { ok: false, error: `Not allowed to open url ${args?.url}` };
      return { ok: true, value: null };
    }
    const handler = table[cmd];
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
  });
  await context.addInitScript({ content: initScript });
  return {
    get calls() {
      return calls;
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    reset(next = {}) {
      calls = [];
      table = { ...next };
    },
    handle(cmd, handler) {
      table[cmd] = handler;
    },
    emit: (page, event, payload) => page.evaluate(([e, p]) => window.__gsFakeEmit(e, p), [event, payload]),
  };
}
