// The Bandcamp run and its store over a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emptyBandcampRelease } from "@/lib/bandcamp/release";
import { BandcampSearchStore, bandcampOutsideAppText, streamBandcampSearch } from "@/lib/bandcamp/searchStore";
import type { GrooveseekNative, NativeEvent } from "@/lib/native";
import { savedSearchCommands } from "../support/native_fake.mjs";

interface Pending {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A native side whose start command answers when the test says so. */
function scriptedNative(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const listeners = new Map<number, (e: NativeEvent) => void>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const pending: Pending[] = [];
  let next = 1;
  const native: GrooveseekNative = {
    invoke: (cmd, args = {}) => {
      calls.push({ cmd, args });
      if (cmd in answers) {
        try {
          return Promise.resolve(answers[cmd](args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
    },
    listen: async (_event, callback) => {
      const id = next++;
      listeners.set(id, callback);
      return id;
    },
    unlisten: async (_event, id) => {
      listeners.delete(id);
    },
  };
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return {
    calls,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    get listening() {
      return listeners.size;
    },
    async emit(search_id: string, event: string, payload: unknown) {
      for (const listener of [...listeners.values()]) listener({ event: "bandcamp-search", id: 0, payload: { search_id, event, payload } });
      await settle();
    },
    async answer(cmd: string, value: unknown) {
      await settle();
      const at = pending.findIndex((p) => p.cmd === cmd);
      if (at < 0) throw new Error(`no pending ${cmd}`);
      const [call] = pending.splice(at, 1);
      call.resolve(value);
      await settle();
    },
    async fail(cmd: string, error: unknown) {
      await settle();
      const at = pending.findIndex((p) => p.cmd === cmd);
      const [call] = pending.splice(at, 1);
      call.reject(error);
      await settle();
    },
    settle,
  };
}

const release = (n: number) => emptyBandcampRelease({ uri: `https://a.bandcamp.com/album/${n}`, title: `R${n}`, sourcePosition: n });
const idA = "bandcamp-search-1000";
const idB = "bandcamp-search-2000";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
  vi.restoreAllMocks();
});

function collect() {
  const seen = { status: [] as unknown[], items: [] as string[], done: [] as unknown[] };
  return {
    seen,
    onStatus: (p: unknown) => seen.status.push(p),
    onItem: (r: { uri: string }) => seen.items.push(r.uri),
    onDone: (p: unknown) => seen.done.push(p),
  };
}

describe("one Bandcamp run", () => {
  it("keeps its own first events that arrive before the start answers, and never another run's", async () => {
    const native = scriptedNative();
    const c = collect();
    const run = streamBandcampSearch(["ebm"], "u1", undefined, new AbortController().signal, c.onStatus, c.onItem, c.onDone);
    await native.settle();
    expect(native.callsOf("start_bandcamp_search")[0].args).toEqual({ userId: "u1", filters: { tags: ["ebm"] }, resumeSearchId: undefined });
    // An earlier run's late events, and the new run's first one, before the answer.
    await native.emit(idA, "item", { item: release(9) });
    await native.emit(idA, "done", { reason: "cancelled" });
    await native.emit(idB, "status", { phase: "discovering", discovered: 1, available: 5 });
    await native.emit("discogs-search-3000", "item", { item: release(8) });
    await native.answer("start_bandcamp_search", idB);
    expect(c.seen.status).toEqual([{ phase: "discovering", discovered: 1, available: 5 }]);
    await native.emit(idA, "item", { item: release(7) });
    await native.emit(idB, "item", { item: release(1) });
    await native.emit(idB, "item", {});
    await native.emit(idB, "done", { reason: "complete", processed: 1 });
    await expect(run).resolves.toBeUndefined();
    expect(c.seen.items).toEqual([release(1).uri]);
    expect(c.seen.done).toEqual([{ reason: "complete", processed: 1 }]);
    expect(native.listening).toBe(0);
  });

  it("an abort before the answer sends no cancel then, cancels the late answer, and calls nothing more", async () => {
    const native = scriptedNative({ cancel_bandcamp_search: () => null });
    const c = collect();
    const controller = new AbortController();
    const run = streamBandcampSearch(["ebm"], "u1", undefined, controller.signal, c.onStatus, c.onItem, c.onDone);
    await native.settle();
    controller.abort();
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Search aborted" });
    expect(native.callsOf("cancel_bandcamp_search")).toHaveLength(0);
    await native.answer("start_bandcamp_search", idB);
    expect(native.callsOf("cancel_bandcamp_search").map((x) => x.args)).toEqual([{ searchId: idB }]);
    await native.emit(idB, "item", { item: release(1) });
    expect(c.seen.items).toEqual([]);
  });

  it("an abort after the answer cancels the run by its id", async () => {
    const native = scriptedNative({ cancel_bandcamp_search: () => Promise.reject("cancel failed") });
    const controller = new AbortController();
    const c = collect();
    const run = streamBandcampSearch(["ebm"], "u1", "saved-1", controller.signal, c.onStatus, c.onItem, c.onDone);
    await native.answer("start_bandcamp_search", idB);
    expect(native.callsOf("start_bandcamp_search")[0].args.resumeSearchId).toBe("saved-1");
    controller.abort();
    await expect(run).rejects.toMatchObject({ name: "AbortError" });
    expect(native.callsOf("cancel_bandcamp_search").map((x) => x.args)).toEqual([{ searchId: idB }]);
  });

  it.each([
    [{ reason: "error", message: "Introduce al menos un tag de Bandcamp." }, "Introduce al menos un tag de Bandcamp."],
    [{ reason: "error", message: "" }, "Bandcamp search failed."],
    [{ reason: "error" }, "Bandcamp search failed."],
  ])("a done with an error fails with its text: %j", async (payload, text) => {
    const native = scriptedNative();
    const c = collect();
    const run = streamBandcampSearch(["&"], "u1", undefined, new AbortController().signal, c.onStatus, c.onItem, c.onDone);
    await native.answer("start_bandcamp_search", idB);
    await native.emit(idB, "done", payload);
    await expect(run).rejects.toThrow(text);
    expect(c.seen.done).toEqual([]);
  });

  it("fails with the start command's text, and outside the application at once", async () => {
    const native = scriptedNative();
    const c = collect();
    const run = streamBandcampSearch(["ebm"], "u1", undefined, new AbortController().signal, c.onStatus, c.onItem, c.onDone);
    await native.fail("start_bandcamp_search", "Busqueda guardada no encontrada: Query returned no rows");
    await expect(run).rejects.toThrow("Busqueda guardada no encontrada: Query returned no rows");
    delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
    await expect(
      streamBandcampSearch(["ebm"], "u1", undefined, new AbortController().signal, c.onStatus, c.onItem, c.onDone),
    ).rejects.toThrow(bandcampOutsideAppText);
  });
});

describe("Bandcamp search store", () => {
  it("collects releases once per address, keeps them on cancel and shows no error", async () => {
    const native = scriptedNative({ cancel_bandcamp_search: () => null });
    const store = new BandcampSearchStore();
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(store.getSnapshot().running));
    const run = store.start("u1", ["ebm"]);
    expect(store.getSnapshot()).toMatchObject({ running: true, items: [], error: "" });
    await native.answer("start_bandcamp_search", idB);
    await native.emit(idB, "item", { item: release(1) });
    await native.emit(idB, "item", { item: release(1) });
    await native.emit(idB, "item", { item: release(2) });
    await native.emit(idB, "status", { phase: "processing", processed: 2, discovered: 4 });
    store.cancel();
    await run;
    const state = store.getSnapshot();
    expect(state.items.map((r) => r.uri)).toEqual([release(1).uri, release(2).uri]);
    expect(state).toMatchObject({ running: false, error: "", progress: { processed: 2 } });
    expect(native.callsOf("cancel_bandcamp_search")).toHaveLength(1);
    expect(seen.at(-1)).toBe(false);
  });

  it("a new run replaces the one in progress; the old run's end changes nothing", async () => {
    const native = scriptedNative({ cancel_bandcamp_search: () => null });
    const store = new BandcampSearchStore();
    const first = store.start("u1", ["ebm"]);
    await native.answer("start_bandcamp_search", idA);
    await native.emit(idA, "item", { item: release(1) });
    const second = store.start("u1", ["techno"]);
    await first;
    expect(store.getSnapshot()).toMatchObject({ running: true, items: [] });
    await native.emit(idA, "done", { reason: "cancelled" });
    await native.answer("start_bandcamp_search", idB);
    await native.emit(idB, "item", { item: release(2) });
    await native.emit(idB, "done", { reason: "complete", processed: 1 });
    await second;
    expect(store.getSnapshot()).toMatchObject({ running: false, items: [release(2)], progress: { reason: "complete" } });
  });

  it("a notice with only a message keeps the last counters; the next report ends the notice", async () => {
    const native = scriptedNative({ cancel_bandcamp_search: () => null });
    const store = new BandcampSearchStore();
    const run = store.start("u1", ["ebm"]);
    await native.answer("start_bandcamp_search", idB);
    const counters = { phase: "processing", available: 40, discovered: 12, processed: 5, pending: 7, errors: 1 };
    await native.emit(idB, "status", { ...counters, message: "" });
    await native.emit(idB, "status", { message: "Sin conexion. Reintentando en 4 s..." });
    expect(store.getSnapshot().progress).toEqual({ ...counters, message: "Sin conexion. Reintentando en 4 s..." });
    await native.emit(idB, "status", { ...counters, processed: 6, pending: 6 });
    expect(store.getSnapshot().progress).toEqual({ ...counters, processed: 6, pending: 6 });
    store.cancel();
    await run;
  });

  it("shows a failed run's text", async () => {
    const native = scriptedNative();
    const store = new BandcampSearchStore();
    const run = store.start("u1", ["a", "b", "c", "d", "e", "f"]);
    await native.answer("start_bandcamp_search", idB);
    await native.emit(idB, "done", { reason: "error", message: "Bandcamp permite combinar hasta 5 tags por búsqueda." });
    await run;
    expect(store.getSnapshot()).toMatchObject({ running: false, error: "Bandcamp permite combinar hasta 5 tags por búsqueda." });
  });

  it("continues the running saved search once per user, with its tags and items", async () => {
    const saved = {
      id: "saved-1",
      status: "running",
      resumeState: { tags: ["ebm", "techno"] },
      items: [release(1)],
    };
    const native = scriptedNative({
      find_running_saved_search: () => "saved-1",
      ...savedSearchCommands(() => saved),
    });
    const store = new BandcampSearchStore();
    const run = store.checkForResumableSearch("u1");
    await native.settle();
    await store.checkForResumableSearch("u1");
    expect(native.callsOf("find_running_saved_search")).toHaveLength(1);
    expect(native.callsOf("find_running_saved_search")[0].args).toEqual({ userId: "u1", source: "bandcamp" });
    expect(store.getSnapshot()).toMatchObject({ running: true, items: [release(1)] });
    expect(native.callsOf("start_bandcamp_search")[0].args).toEqual({ userId: "u1", filters: { tags: ["ebm", "techno"] }, resumeSearchId: "saved-1" });
    await native.answer("start_bandcamp_search", idB);
    await native.emit(idB, "item", { item: release(1) });
    await native.emit(idB, "item", { item: release(2) });
    await native.emit(idB, "done", { reason: "complete" });
    await run;
    expect(store.getSnapshot().items.map((r) => r.uri)).toEqual([release(1).uri, release(2).uri]);
  });

  it("starts nothing when a search began meanwhile, when nothing runs, or when lookups fail", async () => {
    let answerFind: (value: unknown) => void = () => {};
    const native = scriptedNative({
      find_running_saved_search: () => new Promise((resolve) => (answerFind = resolve)),
      ...savedSearchCommands(() => ({ id: "s", status: "running", resumeState: { tags: [] }, items: [] })),
      cancel_bandcamp_search: () => null,
    });
    const store = new BandcampSearchStore();
    const check = store.checkForResumableSearch("u1");
    await native.settle();
    const run = store.start("u1", ["ebm"]);
    answerFind("saved-1");
    await check;
    expect(native.callsOf("load_saved_search_part")).toHaveLength(0);
    expect(native.callsOf("start_bandcamp_search")).toHaveLength(1);
    store.cancel();
    await run;

    // No tags in the saved state: nothing to continue.
    await store.checkForResumableSearch("u2", "s");
    expect(native.callsOf("start_bandcamp_search")).toHaveLength(1);
  });

  it("a failed lookup counts as none and only warns", async () => {
    scriptedNative({ find_running_saved_search: () => Promise.reject("cache locked") });
    const store = new BandcampSearchStore();
    await store.checkForResumableSearch("u1");
    expect(console.warn).toHaveBeenCalledWith("checkForResumableSearch: findRunningSavedSearch failed", "cache locked");
    expect(store.getSnapshot().running).toBe(false);
  });
});
