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
    { count: 0, places: [0] },
    { count: 2, places: [0] },
    { count: 3, places: [0, 3] },
    { count: 7, places: [0, 3, 6] },
  ])("$count items in parts of 3: reads from $places and answers the whole search", async ({ count, places }) => {
    const whole = saved(count);
    const calls = installNative(savedSearchCommands((id: string, userId: string) => (id === "s1" && userId === "u1" ? whole : null)));
    await expect(loadSavedSearchInParts("s1", "u1", 3)).resolves.toEqual(whole);
    expect(calls.map((c) => c.cmd)).toEqual(places.map(() => "load_saved_search_part"));
    expect(calls.map((c) => c.args)).toEqual(places.map((from) => ({ searchId: "s1", userId: "u1", from, limit: 3 })));
  });

  it("goes on from the place after the last item read, so items fetched meanwhile are read once", async () => {
    // Stored places with gaps, as the cache keeps them; details arrive out of order while the parts are read.
    const stored = [0, 1, 2, 4, 5, 7, 8, 9].map((place) => ({ place, uri: `/release/${place}`, fetched: place % 2 === 1 || place > 6 }));
    const calls = installNative({
      load_saved_search_part: (args) => {
        const from = Number(args.from);
        const part = stored.filter((item) => item.fetched && item.place >= from).slice(0, Number(args.limit));
        const answer = { ...saved(0, "running"), items: part.map(({ uri }) => ({ uri })), nextFrom: part.length ? part.at(-1)!.place + 1 : from };
        // After the first part, two items before the reading's place get their details.
        if (calls.length === 1) for (const item of stored) if (item.place === 0 || item.place === 4) item.fetched = true;
        return answer;
      },
    });
    const loaded = await loadSavedSearchInParts("s1", "u1", 3);
    expect(loaded?.items.map((item) => item.uri)).toEqual(["/release/1", "/release/5", "/release/7", "/release/8", "/release/9"]);
    expect(calls.map((c) => c.args.from)).toEqual([0, 8]);
    expect(loaded).not.toHaveProperty("nextFrom");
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
