/**
 * The pages' one door to native code: the object the window layer injects
 * as `window.__GROOVESEEK__` before any page script runs.
 */

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface GrooveseekNative {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (e: NativeEvent) => void): Promise<number>;
  unlisten(event: string, eventId: number): Promise<void>;
}

declare global {
  interface Window {
    __GROOVESEEK__?: GrooveseekNative;
  }
}

const noNativeText = "Esta pagina solo funciona dentro de la aplicacion de escritorio.";

export function isDesktopApp(): boolean {
  return typeof window !== "undefined" && typeof window.__GROOVESEEK__ !== "undefined";
}

function native(): GrooveseekNative {
  const bridge = typeof window === "undefined" ? undefined : window.__GROOVESEEK__;
  if (!bridge) throw new Error(noNativeText);
  return bridge;
}

/** Calls a command; the promise rejects with the command's error value (a text for app commands). */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return (await native().invoke(command, args)) as T;
}

/** Subscribes to an app event; answers the function that ends the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: NativeEvent<T>) => void,
): Promise<() => Promise<void>> {
  const bridge = native();
  const eventId = await bridge.listen(event, handler as (e: NativeEvent) => void);
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    try {
      await bridge.unlisten(event, eventId);
    } catch {
      // The page is leaving the event either way.
    }
  };
}

/** Opens an address in the user's browser or mail program (the native opener's scope applies). */
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
