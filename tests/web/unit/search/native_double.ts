// An in-process stand-in for the window layer's native object: commands are
// answered by handlers or held until the test answers them; events are emitted
// to the listeners that are subscribed at that moment.
import { vi } from "vitest";
import type { GrooveseekNative, NativeEvent } from "@/lib/native";

interface Held {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function installNativeDouble(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const listeners = new Map<number, { event: string; callback: (e: NativeEvent) => void }>();
  const held = new Map<string, Held[]>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let nextId = 1;
  const native: GrooveseekNative = {
    invoke: vi.fn((cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: args ?? {} });
      const handler = handlers[cmd];
      if (handler) return Promise.resolve().then(() => handler(args ?? {}));
      return new Promise((resolve, reject) => {
        held.set(cmd, [...(held.get(cmd) ?? []), { resolve, reject }]);
      });
    }),
    listen: vi.fn(async (event: string, callback: (e: NativeEvent) => void) => {
      const id = nextId++;
      listeners.set(id, { event, callback });
      return id;
    }),
    unlisten: vi.fn(async (_event: string, id: number) => {
      listeners.delete(id);
    }),
  };
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  const take = (cmd: string) => {
    const queue = held.get(cmd) ?? [];
    const first = queue.shift();
    if (!first) throw new Error(`no pending call of ${cmd}`);
    return first;
  };
  return {
    native,
    calls,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd: string, value: unknown) => take(cmd).resolve(value),
    fail: (cmd: string, error: unknown) => take(cmd).reject(error),
    emit(event: string, search_id: string, kind: string, payload: unknown = {}) {
      for (const l of [...listeners.values()]) if (l.event === event) l.callback({ event, id: 0, payload: { search_id, event: kind, payload } });
    },
    get listenerCount() {
      return listeners.size;
    },
    remove() {
      delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
    },
  };
}
