import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthApiError, AuthRetryableFetchError, AuthUnknownError } from "@supabase/supabase-js";
import { accountFetch } from "@/lib/account/auth";
import { accountErrorText, errorText } from "@/lib/errorText";
import { invoke, isDesktopApp, listen, openUrl, type GrooveseekNative } from "@/lib/native";

function installNative(overrides: Partial<GrooveseekNative> = {}) {
  const native: GrooveseekNative = {
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => 41),
    unlisten: vi.fn(async () => undefined),
    ...overrides,
  };
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  return native;
}

afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
});

describe("native module", () => {
  it("knows whether it runs inside the application", () => {
    expect(isDesktopApp()).toBe(false);
    installNative();
    expect(isDesktopApp()).toBe(true);
  });

  it("passes commands and arguments through and hands back the answer or the rejection", async () => {
    const native = installNative({
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === "load_catalog_dsn") return "postgres://x";
        throw `Command ${cmd} not found`;
      }),
    });
    await expect(invoke("load_catalog_dsn")).resolves.toBe("postgres://x");
    await expect(invoke("nope", { userId: "u" })).rejects.toBe("Command nope not found");
    expect(native.invoke).toHaveBeenLastCalledWith("nope", { userId: "u" });
  });

  it("outside the application every call fails instead of hanging", async () => {
    await expect(invoke("check_app_update")).rejects.toThrow();
    await expect(listen("discogs-search", () => {})).rejects.toThrow();
  });

  it("a subscription ends once, whatever happens to the unlisten call", async () => {
    const native = installNative({ unlisten: vi.fn(async () => Promise.reject("gone")) });
    const handler = vi.fn();
    const stop = await listen("discogs-search", handler);
    expect(native.listen).toHaveBeenCalledWith("discogs-search", handler);
    await stop();
    await stop();
    expect(native.unlisten).toHaveBeenCalledTimes(1);
    expect(native.unlisten).toHaveBeenCalledWith("discogs-search", 41);
  });

  it("opens addresses through the native opener", async () => {
    const native = installNative();
    await openUrl("https://grooveseek.app/terminos");
    expect(native.invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://grooveseek.app/terminos" });
  });
});

describe("errorText", () => {
  it.each([
    [new Error("Boom"), "Boom"],
    [new Error(""), "fallback"],
    ["No hay token", "No hay token"],
    ["   ", "fallback"],
    [{ message: "from object" }, "from object"],
    [{ message: " " }, "fallback"],
    [{ message: 3 }, "fallback"],
    [null, "fallback"],
    [undefined, "fallback"],
    [42, "fallback"],
  ])("%j gives %j", (value, expected) => {
    expect(errorText(value, "fallback")).toBe(expected);
  });
});

describe("accountErrorText", () => {
  const retryable = (message: string, status: number) => new AuthRetryableFetchError(message, status);
  it.each([
    ["the service's words", new AuthApiError("Email rate limit exceeded", 429, "over_email_send_rate_limit"), "Email rate limit exceeded"],
    ["5xx carrying the service's words", retryable("Auth is under maintenance", 503), "Auth is under maintenance"],
    ["5xx without words", retryable("{}", 500), "failed"],
    ["an unreadable answer", new AuthUnknownError("{}", null), "failed"],
    ["a table read with an empty 5xx body", { message: "", code: "", details: null, hint: null }, "failed"],
    ["a table read with a proxy page", { message: "<html>Bad gateway</html>" }, "failed"],
    ["a JSON text", { message: '{"code":500}' }, "failed"],
    ["an object with no text", { code: "XX000" }, "failed"],
    ["nothing", undefined, "failed"],
    ["sign-in library, no answer", retryable("Failed to fetch", 0), "unreachable"],
    ["sign-in library, no answer, any text", retryable("Something odd", 0), "unreachable"],
    ["table read, no answer", { message: "TypeError: Failed to fetch", details: "", hint: "", code: "" }, "unreachable"],
    ["WebKit's text", new TypeError("Load failed"), "unreachable"],
    ["Firefox's text", new TypeError("NetworkError when attempting to fetch resource."), "unreachable"],
    ["a plain text", "No se pudo guardar", "No se pudo guardar"],
  ])("%s", (_name, value, expected) => {
    expect(accountErrorText(value, "failed", "unreachable")).toBe(expected);
  });
});

describe("accountFetch", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });
  const answer = (status: number, body: string) => vi.fn(async () => new Response(body, { status }));

  it("gives a 5xx answer the service's words and leaves its body readable", async () => {
    globalThis.fetch = answer(503, JSON.stringify({ code: 503, msg: "Down for maintenance" }));
    const res = await accountFetch("http://127.0.0.1:9/auth/v1/token");
    expect((res as Response & { msg?: string }).msg).toBe("Down for maintenance");
    expect(await res.json()).toEqual({ code: 503, msg: "Down for maintenance" });
  });

  it.each([
    [500, ""],
    [502, "<html>Bad gateway</html>"],
    [400, JSON.stringify({ msg: "not a 5xx" })],
  ])("leaves %i %j as it is", async (status, body) => {
    globalThis.fetch = answer(status, body);
    const res = await accountFetch("http://127.0.0.1:9/x");
    expect("msg" in res).toBe(false);
    expect(await res.text()).toBe(body);
  });

  it("a request without an answer fails with one text; an abort stays an abort", async () => {
    globalThis.fetch = vi.fn(async () => Promise.reject(new TypeError("Load failed")));
    await expect(accountFetch("http://127.0.0.1:9/x")).rejects.toThrow(new TypeError("Failed to fetch"));
    globalThis.fetch = vi.fn(async () => Promise.reject(new DOMException("stop", "AbortError")));
    await expect(accountFetch("http://127.0.0.1:9/x")).rejects.toMatchObject({ name: "AbortError" });
  });
});
