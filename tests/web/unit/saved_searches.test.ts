// A saved search read in parts over a native side that answers like the local cache.
import { afterEach, describe, expect, it } from "vitest";
import type { GrooveseekNative } from "@/lib/native";
import { loadSavedSearchInParts } from "@/lib/savedSearches";
import { savedSearchCommands } from "../support/native_fake.mjs";

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

function installNative(handlers: Handlers) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const native: GrooveseekNative = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      if (!(cmd in handlers)) throw `Command ${cmd} not found`;
      return handlers[cmd](args);
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  };
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  return calls;
}

afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
});

const saved = (count: number, status = "completed") => ({
  id: "s1",
  source: "discogs",
  label: "Techno",
  status,
  resumeState: { filters: { year_start: 1990 } },
  resultCount: count,
  favorite: false,
  createdAt: "1700000000000",
  updatedAt: "1700000000000",
  items: Array.from({ length: count }, (_, i) => ({ uri: `/release/${i + 1}` })),
});

describe("a saved search read in parts", () => {
  it.each([
    { count: 0, offsets: [0] },
    { count: 2, offsets: [0] },
    { count: 3, offsets: [0, 3] },
    { count: 7, offsets: [0, 3, 6] },
  ])("$count items in parts of 3: reads from $offsets and answers the whole search", async ({ count, offsets }) => {
    const whole = saved(count);
    const calls = installNative(savedSearchCommands((id: string, userId: string) => (id === "s1" && userId === "u1" ? whole : null)));
    await expect(loadSavedSearchInParts("s1", "u1", 3)).resolves.toEqual(whole);
    expect(calls.map((c) => c.cmd)).toEqual(offsets.map(() => "load_saved_search_part"));
    expect(calls.map((c) => c.args)).toEqual(offsets.map((offset) => ({ searchId: "s1", userId: "u1", offset, limit: 3 })));
  });

  it("answers null for a search that is not there, also when it goes between parts", async () => {
    installNative(savedSearchCommands(() => null));
    await expect(loadSavedSearchInParts("s1", "u1", 3)).resolves.toBeNull();

    let reads = 0;
    const whole = saved(5);
    installNative(savedSearchCommands(() => (++reads === 1 ? whole : null)));
    await expect(loadSavedSearchInParts("s1", "u1", 3)).resolves.toBeNull();
  });

  it("keeps the last part's head and passes a refusal on", async () => {
    let reads = 0;
    installNative(savedSearchCommands(() => ({ ...saved(4), status: ++reads === 1 ? "running" : "aborted" })));
    const loaded = await loadSavedSearchInParts("s1", "u1", 3);
    expect(loaded?.status).toBe("aborted");
    expect(loaded?.items).toHaveLength(4);

    installNative({
      load_saved_search_part: () => {
        throw "No se pudo leer la cache de busquedas";
      },
    });
    await expect(loadSavedSearchInParts("s1", "u1", 3)).rejects.toBe("No se pudo leer la cache de busquedas");
  });
});
