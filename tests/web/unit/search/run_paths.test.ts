import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { parseStreamBlock } from "@/lib/search/catalogStream";
import { hasLocalCatalogDsn, loadLocalDiscogsToken, saveLocalCatalogDsn } from "@/lib/search/credentials";
import { catalogServerUrl } from "@/lib/search/engines";
import { defaultFilters } from "@/lib/search/filters";
import { runCatalogStreamSearch, runSearch } from "@/lib/search/runSearch";
import { installNativeDouble } from "./native_double";
import { setPageLanguage } from "@/lib/i18n/pageText";

// These runs speak to a Spanish page; the English texts have their own case below.
beforeEach(() => setPageLanguage("es"));
afterEach(() => setPageLanguage("en"));

type Double = ReturnType<typeof installNativeDouble>;
let nat: Double | null = null;
afterEach(() => {
  nat?.remove();
  nat = null;
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("run path of an engine", () => {
  it.each([
    ["discogs-live", "", "start_discogs_search"],
    ["discogs-live", "postgres://db", "start_discogs_search"],
    ["catalog-local", "postgres://db", "start_catalog_search"],
    ["catalog-local", "  ", "stream"],
    ["catalog-hybrid", "postgres://db", "start_hybrid_search"],
    ["catalog-hybrid", "", "start_remote_hybrid_search"],
    ["something-else", "postgres://db", "start_discogs_search"],
  ])("%s with the stored connection %j runs %s", async (backend, dsn, expected) => {
    nat = installNativeDouble({ load_catalog_dsn: () => dsn, load_discogs_token: () => "tok" });
    const fetchMock = vi.fn(async () => new Response("event: done\ndata: {\"found\":0}\n\n", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const run = runSearch({
      userId: "u1",
      filters: defaultFilters(),
      backend,
      accessToken: "acc",
      resumeSearchId: "saved-9",
    }).catch(() => {});
    await flush();
    if (expected === "stream") {
      await run;
      expect(fetchMock).toHaveBeenCalledTimes(1);
      expect(nat.calls.map((c) => c.cmd)).toEqual(["load_catalog_dsn"]);
      return;
    }
    const starts = nat.calls.filter((c) => c.cmd.startsWith("start_"));
    expect(starts.map((c) => c.cmd)).toEqual([expected]);
    if (expected === "start_remote_hybrid_search") {
      expect(starts[0].args).toEqual({
        userId: "u1",
        filters: defaultFilters(),
        catalogApiUrl: catalogServerUrl,
        authToken: "acc",
        resumeSearchId: "saved-9",
      });
    } else {
      expect(starts[0].args).toEqual({ userId: "u1", filters: defaultFilters() });
    }
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe("a build without a catalog server", () => {
  // The address is read when the module loads: load it anew without one.
  async function loadWithoutServer() {
    vi.stubEnv("NEXT_PUBLIC_CATALOG_SERVER_URL", "");
    vi.resetModules();
    return import("@/lib/search/runSearch");
  }

  it.each(["catalog-local", "catalog-hybrid"])(
    "%s without a stored connection asks nothing and says what is missing",
    async (backend) => {
      const { runSearch: run } = await loadWithoutServer();
      nat = installNativeDouble({ load_catalog_dsn: () => "", load_discogs_token: () => "tok" });
      const fetchMock = vi.fn();
      vi.stubGlobal("fetch", fetchMock);
      await expect(run({ userId: "u1", filters: defaultFilters(), backend, accessToken: "acc" })).rejects.toThrow(
        "search.noCatalogServer",
      );
      expect(fetchMock).not.toHaveBeenCalled();
      expect(nat.calls.map((c) => c.cmd)).toEqual(["load_catalog_dsn"]);
    },
  );

  it.each([
    ["catalog-local", "start_catalog_search"],
    ["catalog-hybrid", "start_hybrid_search"],
  ])("%s with a stored connection runs on it (%s)", async (backend, expected) => {
    const { runSearch: run } = await loadWithoutServer();
    nat = installNativeDouble({ load_catalog_dsn: () => "postgres://db" });
    void run({ userId: "u1", filters: defaultFilters(), backend }).catch(() => {});
    await vi.waitFor(() => expect(nat!.calls.map((c) => c.cmd)).toContain(expected));
  });

  it("a seller search without a stored connection asks nothing; with one it starts", async () => {
    const { runSellerInventorySearch: run } = await loadWithoutServer();
    const options = { userId: "u1", sellerUsername: "shop", filters: defaultFilters(), fetchVersionCount: false };
    nat = installNativeDouble({ load_catalog_dsn: () => "" });
    await expect(run(options)).rejects.toThrow("search.noCatalogServer");
    expect(nat.calls.map((c) => c.cmd)).toEqual(["load_catalog_dsn"]);
    nat.remove();

    nat = installNativeDouble({ load_catalog_dsn: () => "postgres://db" });
    void run(options).catch(() => {});
    await vi.waitFor(() => expect(nat!.calls.map((c) => c.cmd)).toContain("start_seller_inventory_search"));
  });

  it("the text names the missing server and Profile in both languages", async () => {
    const { translate } = await import("@/lib/i18n/translate");
    expect(translate("en", "search.noCatalogServer")).toBe(
      "This build has no catalog server. Store a catalog connection in Profile to search the catalog.",
    );
    expect(translate("es", "search.noCatalogServer")).toContain("Mi perfil");
  });
});

describe("stream blocks", () => {
  it.each([
    ["event: item\ndata: {\"idx\":1}", { event: "item", payload: { idx: 1 } }],
    ["event: item", { event: "item", payload: {} }],
    ["id: 4\nevent:  status  \ndata: {\"page\":2}\ndata: {\"page\":3}", { event: "status", payload: { page: 2 } }],
    ["event: item\ndata: {not json", null],
    ["data: {\"idx\":1}", null],
    ["", null],
  ])("%j parses as %j", (block, expected) => {
    expect(parseStreamBlock(block)).toEqual(expected);
  });
});

function streamOf(chunks: (string | Uint8Array)[]) {
  const encoder = new TextEncoder();
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(typeof c === "string" ? encoder.encode(c) : c);
      controller.close();
    },
  });
}

async function streamRun(body: ReadableStream<Uint8Array> | string, status = 200) {
  const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(body, { status }));
  vi.stubGlobal("fetch", fetchMock);
  const seen: unknown[] = [];
  const outcome = await runCatalogStreamSearch({
    filters: defaultFilters(),
    accessToken: "acc",
    mode: "catalog-local",
    onStatus: (p) => seen.push(["status", p]),
    onItem: (p) => seen.push(["item", p]),
    onDone: (p) => seen.push(["done", p]),
  }).then(
    () => "resolved",
    (e: Error) => `rejected:${e.message}`,
  );
  return { outcome, seen, fetchMock };
}

describe("catalog server stream", () => {
  it("posts the filters with the access token and reads blocks across chunk and character boundaries", async () => {
    const ñ = new TextEncoder().encode("ñ");
    const { outcome, seen, fetchMock } = await streamRun(
      streamOf([
        'event: status\ndata: {"page":1}\n',
        '\nevent: item\ndata: {"idx":1,"card":{"title":"Espa',
        ñ.slice(0, 1),
        ñ.slice(1),
        'a"}}\n\nevent: unknown\ndata: {}\n\nevent: done\ndata: {"found":1,"reason":"end"}\n\nevent: item\ndata: {"idx":2}\n\n',
      ]),
    );
    expect(outcome).toBe("resolved");
    expect(seen).toEqual([
      ["status", { page: 1 }],
      ["item", { idx: 1, card: { title: "España" } }],
      ["done", { found: 1, reason: "end" }],
    ]);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${catalogServerUrl}/catalog/search/stream?mode=catalog-local`);
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer acc" });
    expect(JSON.parse(String(init.body))).toEqual(defaultFilters());
  });

  it("a last block without its blank line still counts", async () => {
    const { outcome, seen } = await streamRun(streamOf(['event: done\ndata: {"found":0}']));
    expect(outcome).toBe("resolved");
    expect(seen).toEqual([["done", { found: 0 }]]);
  });

  it("a stream that ends without done delivers what came and fails", async () => {
    const { outcome, seen } = await streamRun(streamOf(['event: item\ndata: {"idx":1}\n\nevent: item\ndata: {"idx":2}']));
    expect(seen).toEqual([
      ["item", { idx: 1 }],
      ["item", { idx: 2 }],
    ]);
    expect(outcome).toMatch(/^rejected:Error API catalogo: /);
  });

  it.each([
    ['{"reason":"error","message":"Catalogo caido"}', "rejected:Catalogo caido"],
    ['{"reason":"error"}', "rejected:Fallo la busqueda local de Discogs."],
  ])("a done %s fails like the native paths", async (data, expected) => {
    const { outcome, seen } = await streamRun(streamOf([`event: done\ndata: ${data}\n\n`]));
    expect(outcome).toBe(expected);
    expect(seen).toEqual([]);
  });

  it.each([
    [503, '{"detail":"x"}', "rejected:Error API catalogo: 503 · x"],
    [401, '{"detail":{"code":7}}', 'rejected:Error API catalogo: 401 · {"code":7}'],
    [500, "not json", "rejected:Error API catalogo: 500"],
    [404, '{"other":1}', "rejected:Error API catalogo: 404"],
  ])("status %i with body %s", async (status, body, expected) => {
    expect((await streamRun(body, status)).outcome).toBe(expected);
  });
});

describe("local credentials", () => {
  it.each([
    [() => "postgres://db", true],
    [() => "  \n", false],
    [() => null, false],
    [() => Promise.reject("No hay DSN local del catalogo."), false],
  ])("a stored connection (%s) counts as %s", async (load, expected) => {
    nat = installNativeDouble({ load_catalog_dsn: load });
    expect(await hasLocalCatalogDsn()).toBe(expected);
  });

  it("answers the token and whether it is set, and turns failures into texts", async () => {
    nat = installNativeDouble({ load_discogs_token: ({ userId }) => (userId === "u1" ? " tok " : "   ") });
    expect(await loadLocalDiscogsToken("u1")).toEqual({ token: " tok ", hasToken: true });
    expect(await loadLocalDiscogsToken("u2")).toEqual({ token: "   ", hasToken: false });
    nat = installNativeDouble({ load_discogs_token: () => Promise.reject(null), save_catalog_dsn: () => Promise.reject("Platform secure storage failure: x") });
    await expect(loadLocalDiscogsToken("u1")).rejects.toThrow("No se pudo leer el token local de Discogs.");
    await expect(saveLocalCatalogDsn("postgres://db")).rejects.toThrow("Platform secure storage failure: x");
    // The page's own words follow its language; the native side's stay as sent.
    setPageLanguage("en");
    await expect(loadLocalDiscogsToken("u1")).rejects.toThrow("Could not read the local Discogs token.");
    await expect(saveLocalCatalogDsn("postgres://db")).rejects.toThrow("Platform secure storage failure: x");
  });
});

describe("fresh account session", () => {
  it("refreshes on the first call, then reuses a session that lasts, and falls back to one that still lasts", async () => {
    vi.resetModules();
    const { getFreshSession } = await import("@/lib/search/freshSession");
    const hourAhead = () => Math.floor(Date.now() / 1000) + 3600;
    const current = { access_token: "old", expires_at: hourAhead() };
    const refreshed = { access_token: "new", expires_at: hourAhead() };
    let refreshFails = false;
    const auth = {
      getSession: vi.fn(async () => ({ data: { session: current }, error: null })),
      refreshSession: vi.fn(async () =>
        refreshFails ? { data: { session: null }, error: new Error("offline") } : { data: { session: refreshed }, error: null },
      ),
    };
    const client = { auth } as unknown as SupabaseClient;
    expect((await getFreshSession(client))?.access_token).toBe("new");
    expect((await getFreshSession(client))?.access_token).toBe("old");
    expect(auth.refreshSession).toHaveBeenCalledTimes(1);
    // Close to expiry: refresh again; when that fails, a session with more than 30 s left still serves.
    current.expires_at = Math.floor(Date.now() / 1000) + 45;
    refreshFails = true;
    expect((await getFreshSession(client))?.access_token).toBe("old");
    current.expires_at = Math.floor(Date.now() / 1000) + 10;
    expect(await getFreshSession(client)).toBeNull();
    auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: null } as never);
    expect(await getFreshSession(client)).toBeNull();
  });
});

describe("account token of a remote hybrid run", () => {
  const runId = "remote-hybrid-search-1";

  async function startRun(refreshAccessToken: () => Promise<string>) {
    vi.useFakeTimers();
    nat = installNativeDouble({
      load_catalog_dsn: () => "",
      load_discogs_token: () => "tok",
      start_remote_hybrid_search: () => runId,
      update_discogs_search_auth_token: () => null,
      cancel_discogs_search: () => null,
    });
    const controller = new AbortController();
    const run = runSearch({
      userId: "u1",
      filters: defaultFilters(),
      backend: "catalog-hybrid",
      accessToken: "acc",
      refreshAccessToken,
      signal: controller.signal,
    }).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    const pushed = () => nat!.callsOf("update_discogs_search_auth_token");
    const stop = async () => {
      controller.abort();
      await run;
      vi.useRealTimers();
    };
    return { pushed, stop };
  }

  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, "hidden", { value: false, configurable: true });
  });

  it("is renewed at once when the run announces the renewal, and on the interval also in a hidden window", async () => {
    let n = 0;
    const { pushed, stop } = await startRun(async () => `fresh-${++n}`);
    nat!.emit("discogs-search", runId, "status", { message: "Renovando la sesion sin detener la busqueda...", page: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(pushed()).toEqual([{ searchId: runId, authToken: "fresh-1" }]);
    nat!.emit("discogs-search", runId, "status", { message: "Hibrido remoto · pagina 2" });
    await vi.advanceTimersByTimeAsync(0);
    expect(pushed()).toHaveLength(1);
    Object.defineProperty(document, "hidden", { value: true, configurable: true });
    await vi.advanceTimersByTimeAsync(1_200_000);
    expect(pushed()).toEqual([
      { searchId: runId, authToken: "fresh-1" },
      { searchId: runId, authToken: "fresh-2" },
    ]);
    await stop();
  });

  it("a renewal that never answers does not block the next one", async () => {
    const answers = [new Promise<string>(() => {}), Promise.resolve("fresh")];
    const { pushed, stop } = await startRun(() => answers.shift()!);
    const notice = () => nat!.emit("discogs-search", runId, "status", { message: "Renovando la sesion sin detener la busqueda..." });
    notice();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(pushed()).toEqual([]);
    notice();
    await vi.advanceTimersByTimeAsync(0);
    expect(pushed()).toEqual([{ searchId: runId, authToken: "fresh" }]);
    await stop();
  });
});
