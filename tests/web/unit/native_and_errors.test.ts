import { afterEach, describe, expect, it, vi } from "vitest";
import { errorText } from "@/lib/errorText";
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
