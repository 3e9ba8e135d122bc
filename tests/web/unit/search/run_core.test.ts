import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runCore, type RunCoreOptions } from "@/lib/search/runCore";
import { runNativeSearch, runRemoteHybridSearch, runSavedSellerVerification } from "@/lib/search/runSearch";
import { defaultFilters } from "@/lib/search/filters";
import { installNativeDouble } from "./native_double";
import { setPageLanguage } from "@/lib/i18n/pageText";

// These runs speak to a Spanish page; the English texts have their own case below.
beforeEach(() => setPageLanguage("es"));
afterEach(() => setPageLanguage("en"));

const flush = () => vi.advanceTimersByTimeAsync(0);
type Double = ReturnType<typeof installNativeDouble>;

function recorder() {
  const seen: string[] = [];
  return {
    seen,
    onStatus: (p: Record<string, unknown>) => seen.push(`status:${String(p.message ?? p.page ?? "")}`),
    onItem: (p: Record<string, unknown>) => seen.push(`item:${String(p.idx)}`),
    onDone: (p: Record<string, unknown>) => seen.push(`done:${String(p.reason)}`),
  };
}

function core(overrides: Partial<RunCoreOptions> = {}) {
  const r = recorder();
  const promise = runCore({
    event: "discogs-search",
    idPrefix: "search-",
    startCommand: "start_discogs_search",
    startArgs: { userId: "u1" },
    cancelCommand: "cancel_discogs_search",
    stall: { firstWait: "first", inProgress: "progress", started: "started" },
    errorFallback: "fallback failure",
    startFailureText: "could not start",
    ...r,
    ...overrides,
  });
  const outcome = promise.then(
    () => "resolved",
    (e: unknown) => (e instanceof DOMException ? `abort:${e.name}:${e.message}` : `rejected:${(e as Error).message}`),
  );
  return { ...r, outcome };
}

let nat: Double;
beforeEach(() => {
  vi.useFakeTimers();
  nat = installNativeDouble({ cancel_discogs_search: () => null, update_discogs_search_auth_token: () => null });
});
afterEach(() => {
  nat.remove();
  vi.useRealTimers();
});

describe("run ids", () => {
  it("holds events until the start answers, then replays that run's own and drops the rest", async () => {
    const run = core();
    await flush();
    nat.emit("discogs-search", "search-1", "item", { idx: 1 }); // another run of the same engine
    nat.emit("discogs-search", "seller-search-9", "item", { idx: 90 }); // a background seller job
    nat.emit("discogs-search", "search-2", "status", { page: 1 });
    nat.emit("discogs-search", "search-1", "done", { reason: "end_pages" });
    nat.emit("discogs-search", "search-2", "item", { idx: 2 });
    expect(run.seen).toEqual([]);
    nat.answer("start_discogs_search", "search-2");
    await flush();
    expect(run.seen).toEqual(["status:1", "item:2"]);
    nat.emit("discogs-search", "search-1", "item", { idx: 3 });
    nat.emit("bandcamp-search", "search-2", "item", { idx: 4 });
    nat.emit("discogs-search", "search-2", "done", { reason: "end_pages" });
    expect(await run.outcome).toBe("resolved");
    expect(run.seen).toEqual(["status:1", "item:2", "done:end_pages"]);
    expect(nat.listenerCount).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a done held before the answer settles the run at the answer", async () => {
    const run = core();
    await flush();
    nat.emit("discogs-search", "search-5", "done", { reason: "max_items" });
    nat.answer("start_discogs_search", "search-5");
    expect(await run.outcome).toBe("resolved");
    expect(run.seen).toEqual(["done:max_items"]);
    await flush();
    expect(vi.getTimerCount()).toBe(0);
    expect(nat.listenerCount).toBe(0);
  });

  it.each([
    [{ reason: "error", message: "Token de Discogs invalido" }, "rejected:Token de Discogs invalido"],
    [{ reason: "error", message: "" }, "rejected:fallback failure"],
    [{ reason: "error" }, "rejected:fallback failure"],
    [{ reason: "cancelled", found: 2 }, "resolved"],
  ])("done %j ends as %s", async (payload, expected) => {
    const run = core();
    await flush();
    nat.answer("start_discogs_search", "search-7");
    await flush();
    nat.emit("discogs-search", "search-7", "done", payload);
    expect(await run.outcome).toBe(expected);
    expect(run.seen).toEqual(expected === "resolved" ? ["done:cancelled"] : []);
  });

  it.each([
    ["Command start_discogs_search not found", "rejected:Command start_discogs_search not found"],
    [{ message: "from object" }, "rejected:from object"],
    [null, "rejected:could not start"],
  ])("a start rejected with %j ends as %s and leaves nothing behind", async (error, expected) => {
    const run = core();
    await flush();
    nat.fail("start_discogs_search", error);
    expect(await run.outcome).toBe(expected);
    await flush();
    expect(nat.listenerCount).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("abort", () => {
  it("after the id is known cancels that run, rejects with the abort error and ignores what follows", async () => {
    const controller = new AbortController();
    const run = core({ signal: controller.signal });
    await flush();
    nat.answer("start_discogs_search", "search-3");
    await flush();
    controller.abort();
    expect(await run.outcome).toBe("abort:AbortError:Search aborted");
    nat.emit("discogs-search", "search-3", "item", { idx: 1 });
    nat.emit("discogs-search", "search-3", "done", { reason: "cancelled" });
    await flush();
    expect(nat.callsOf("cancel_discogs_search")).toEqual([{ searchId: "search-3" }]);
    expect(run.seen).toEqual([]);
    expect(nat.listenerCount).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("before the id is known cancels the run as soon as its id arrives, and starts nothing for it", async () => {
    const controller = new AbortController();
    const run = core({ signal: controller.signal, onStarted: () => () => {} });
    await flush();
    controller.abort();
    expect(await run.outcome).toBe("abort:AbortError:Search aborted");
    expect(nat.callsOf("cancel_discogs_search")).toEqual([]);
    nat.emit("discogs-search", "search-4", "item", { idx: 1 });
    nat.answer("start_discogs_search", "search-4");
    await flush();
    expect(nat.callsOf("cancel_discogs_search")).toEqual([{ searchId: "search-4" }]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(run.seen).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    expect(nat.listenerCount).toBe(0);
  });

  it("an already aborted signal sends nothing at all", async () => {
    const controller = new AbortController();
    controller.abort();
    const run = core({ signal: controller.signal });
    expect(await run.outcome).toBe("abort:AbortError:Search aborted");
    await flush();
    expect(nat.calls).toEqual([]);
  });

  it("a callback that aborts its own run gets no further callback", async () => {
    const controller = new AbortController();
    const seen: unknown[] = [];
    const run = core({
      signal: controller.signal,
      onItem: (p) => {
        seen.push(p.idx);
        controller.abort();
      },
    });
    await flush();
    nat.emit("discogs-search", "search-8", "item", { idx: 1 });
    nat.emit("discogs-search", "search-8", "item", { idx: 2 });
    nat.answer("start_discogs_search", "search-8");
    expect(await run.outcome).toBe("abort:AbortError:Search aborted");
    expect(seen).toEqual([1]);
  });
});

describe("stall notices", () => {
  it("repeat every 12 s before any event, every 12 s after the start answered, then only after 45 s of silence", async () => {
    const run = core();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(run.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(run.seen).toEqual(["status:first", "status:first"]);
    nat.answer("start_discogs_search", "search-1");
    await vi.advanceTimersByTimeAsync(12_000);
    expect(run.seen.slice(2)).toEqual(["status:started"]);
    nat.emit("discogs-search", "search-1", "status", { page: 1 });
    await vi.advanceTimersByTimeAsync(44_999);
    expect(run.seen.slice(3)).toEqual(["status:1"]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(run.seen.slice(4)).toEqual(["status:progress", "status:progress"]);
    nat.emit("discogs-search", "search-1", "done", { reason: "end_pages" });
    await run.outcome;
    expect(vi.getTimerCount()).toBe(0);
  });

  it("name the engine on the native paths and are absent for the verification of saved sellers", async () => {
    const messages: unknown[] = [];
    const onStatus = (p: Record<string, unknown>) => messages.push(p.message);
    void runNativeSearch("start_catalog_search", { userId: "u", filters: defaultFilters(), onStatus }).catch(() => {});
    void runSavedSellerVerification({ userId: "u", candidates: [], filters: defaultFilters(), onStatus }).catch(() => {});
    await vi.advanceTimersByTimeAsync(600_000);
    expect(new Set(messages)).toEqual(new Set(["La busqueda sigue preparando resultados en catalogo local PostgreSQL."]));
    expect(messages).toHaveLength(50);
  });
});

describe("remote hybrid run", () => {
  it("needs the local Discogs token and starts nothing without it", async () => {
    nat = installNativeDouble({ load_discogs_token: () => "   " });
    const result = runRemoteHybridSearch({ userId: "u1", filters: defaultFilters() }).catch((e: Error) => e.message);
    expect(await result).toBe(
      "Catalogo + live necesita tu token personal de Discogs en Settings para refrescar los datos dinamicos.",
    );
    expect(nat.calls.map((c) => c.cmd)).toEqual(["load_discogs_token"]);
  });

  it("pushes a renewed token every 20 minutes and on focus, and stops when the run ends", async () => {
    nat = installNativeDouble({ load_discogs_token: () => "tok", update_discogs_search_auth_token: () => null });
    let n = 0;
    const refreshAccessToken = vi.fn(async () => `fresh-${++n}`);
    const run = runRemoteHybridSearch({
      userId: "u1",
      filters: defaultFilters(),
      accessToken: "acc",
      resumeSearchId: "saved-1",
      refreshAccessToken,
    });
    await flush();
    expect(nat.callsOf("start_remote_hybrid_search")[0]).toMatchObject({ authToken: "acc", resumeSearchId: "saved-1" });
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(refreshAccessToken).not.toHaveBeenCalled(); // no run id yet
    nat.answer("start_remote_hybrid_search", "remote-hybrid-search-1");
    await vi.advanceTimersByTimeAsync(1_200_000);
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(nat.callsOf("update_discogs_search_auth_token")).toEqual([
      { searchId: "remote-hybrid-search-1", authToken: "fresh-1" },
      { searchId: "remote-hybrid-search-1", authToken: "fresh-2" },
    ]);
    nat.emit("discogs-search", "remote-hybrid-search-1", "done", { reason: "end_pages" });
    await run;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(2_400_000);
    expect(refreshAccessToken).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a renewal is not pushed into a run that settled while the token was being renewed", async () => {
    nat = installNativeDouble({ load_discogs_token: () => "tok", update_discogs_search_auth_token: () => null, cancel_discogs_search: () => null });
    let release: (t: string) => void = () => {};
    const refreshAccessToken = () => new Promise<string>((r) => (release = r));
    const controller = new AbortController();
    const run = runRemoteHybridSearch({ userId: "u1", filters: defaultFilters(), refreshAccessToken, signal: controller.signal }).catch(() => "x");
    await flush();
    nat.answer("start_remote_hybrid_search", "remote-hybrid-search-2");
    await flush();
    window.dispatchEvent(new Event("focus"));
    controller.abort();
    release("late");
    await run;
    await flush();
    expect(nat.callsOf("update_discogs_search_auth_token")).toEqual([]);
  });
});
