import { describe, expect, inject, it } from "vitest";
import { catalogStreamAdmin, streamBlock } from "../../fakes/catalog_stream.mjs";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { drawnCards, listedCards } from "../support/cards.mjs";
import { savedSearchCommands } from "../support/native_fake.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const catalog = catalogStreamAdmin(inject("catalogServerUrl"));

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;
type Call = { cmd: string; args: Record<string, unknown> };

function card(n: number, more: Record<string, unknown> = {}) {
  return {
    title: `Title ${n}`,
    artist: `Artist ${n}`,
    year: 1995,
    have: n,
    want: 2 * n,
    genres: ["Electronic"],
    styles: ["EBM"],
    formats: ["Vinyl"],
    country: "Germany",
    has_youtube: false,
    num_for_sale: 1,
    lowest_price: 10 + n,
    rating: null,
    uri: `/release/${1000 + n}-Title-${n}`,
    thumb: "",
    ...more,
  };
}

const defaultHandlers: Handlers = {
  load_catalog_dsn: () => "",
  load_discogs_token: () => "discogs-token",
  list_saved_searches: () => [],
  find_running_saved_search: () => null,
  cancel_discogs_search: () => null,
  update_discogs_search_auth_token: () => null,
  fetch_rater_ratings: () => [],
  start_discogs_search: () => "search-1",
  start_catalog_search: () => "catalog-search-1",
  start_hybrid_search: () => "hybrid-search-1",
  start_remote_hybrid_search: () => "remote-hybrid-search-1",
  save_csv_to_downloads: () => "/home/ana/Downloads/x.csv",
};

async function openSearch({ admin = false, handlers = {}, storage = {} }: { admin?: boolean; handlers?: Handlers; storage?: Record<string, string> } = {}) {
  for (const [cmd, handler] of Object.entries({ ...defaultHandlers, ...handlers })) browser.native.handle(cmd, handler);
  await catalog.reset();
  const user = await fake.addUser({
    email: "ana@example.com",
    password: "secret-1",
    profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z", is_admin: admin },
  });
  await browser.goto("/login/");
  await browser.page.evaluate((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  // An automatic resume may already be running.
  await browser.page.getByRole("button", { name: /^(Search ⟿|Searching\.\.\.)$/ }).waitFor();
  return user;
}

const startButton = () => browser.page.getByRole("button", { name: "Search ⟿" });
const status = () => browser.page.locator("[data-status-line]").textContent();
// What a screen reader is told: it changes at most every few seconds, and at the end.
const announced = () => browser.page.getByRole("status").textContent();
const titles = () => browser.page.locator(".result-card-title").allTextContents();
/** Every card of the page shown, scrolled through: the list draws only those around the view. */
const pageTitles = () => listedCards(browser.page, ".result-card", ".result-card-title");
const notice = () => browser.page.locator(".search-page .notice-error");

const startCalls = (): Call[] => browser.native.calls.filter((c: Call) => c.cmd.startsWith("start_") || c.cmd === "verify_saved_seller_releases");

async function waitForStart(cmd: string): Promise<Call> {
  await expect.poll(() => browser.native.callsOf(cmd).length).toBeGreaterThan(0);
  return browser.native.callsOf(cmd).at(-1);
}

const emit = (searchId: string, event: string, payload: unknown) =>
  browser.native.emit(browser.page, "discogs-search", { search_id: searchId, event, payload });

/** Many events in one page task, as the window layer delivers a burst. */
const emitItems = (searchId: string, cards: unknown[], from = 1) =>
  browser.page.evaluate(
    ([id, list, start]) => {
      (list as unknown[]).forEach((c, i) =>
        (window as unknown as { __gsFakeEmit: (e: string, p: unknown) => void }).__gsFakeEmit("discogs-search", {
          search_id: id,
          event: "item",
          payload: { idx: (start as number) + i, card: c },
        }),
      );
    },
    [searchId, cards, from] as const,
  );

describe("engine and run path", () => {
  it.each([
    { admin: false, stored: "catalog-local", dsn: "", expected: "start_remote_hybrid_search" },
    { admin: false, stored: "discogs-live", dsn: "postgres://db", expected: "start_hybrid_search" },
    { admin: true, stored: "nonsense", dsn: "postgres://db", expected: "start_discogs_search" },
    { admin: true, stored: "catalog-local", dsn: "postgres://db", expected: "start_catalog_search" },
    { admin: true, stored: "catalog-hybrid", dsn: "", expected: "start_remote_hybrid_search" },
  ])("admin $admin, stored engine $stored, connection $dsn: $expected", async ({ admin, stored, dsn, expected }) => {
    await openSearch({ admin, storage: { "grooveseek.search.backend": stored }, handlers: { load_catalog_dsn: () => dsn } });
    expect(await browser.page.getByRole("group", { name: "Engine" }).count()).toBe(admin ? 1 : 0);
    await startButton().click();
    const call = await waitForStart(expected);
    expect(startCalls().map((c) => c.cmd)).toEqual([expected]);
    expect(call.args).toMatchObject({ filters: expect.objectContaining({ genres: ["Electronic"], styles: ["EBM"] }) });
    if (expected === "start_remote_hybrid_search") expect(String(call.args.authToken)).not.toBe("");
  });

  it("an administrator's catalog-local search without a stored connection reads the catalog server's stream", async () => {
    await openSearch({ admin: true });
    await browser.page.getByRole("button", { name: "Local catalog" }).click();
    expect(await browser.page.evaluate(() => localStorage.getItem("grooveseek.search.backend"))).toBe("catalog-local");
    await catalog.script({
      blocks: [
        streamBlock("status", { page: 1, total_pages: 1, processed: 2, found: 2 }),
        streamBlock("item", { idx: 1, card: card(1) }),
        streamBlock("item", { idx: 2, card: card(2) }),
        streamBlock("done", { found: 2, processed: 2, reason: "end_pages" }),
      ],
    });
    await startButton().click();
    await expect.poll(status).toBe("Finished · 2 results.");
    expect(await titles()).toEqual(["Title 1", "Title 2"]);
    const [request] = await catalog.requests();
    expect(request.mode).toBe("catalog-local");
    expect(request.authorization).toMatch(/^Bearer .+/);
    expect(JSON.parse(request.body)).toMatchObject({ genres: ["Electronic"], styles: ["EBM"], year_start: 1995 });
    expect(startCalls()).toEqual([]);
  });

  it("saved filters reused from the settings page run on the administrator's stored engine", async () => {
    const user = await openSearch({
      admin: true,
      storage: { "grooveseek.search.backend": "catalog-local" },
      handlers: { load_catalog_dsn: () => "postgres://db", check_app_update: () => ({ available: false }) },
    });
    await fake.insertRows("user_searches", [
      { user_id: user.id, summary: "old", filters: { year_start: 2003, year_end: 2004 }, status: "completed", result_count: 1 },
    ]);
    await browser.page.getByRole("button", { name: "Profile", exact: true }).click();
    await browser.page.getByRole("button", { name: "Reuse" }).click();
    const call = await waitForStart("start_catalog_search");
    expect(startCalls().map((c) => c.cmd)).toEqual(["start_catalog_search"]);
    expect(call.args.filters).toMatchObject({ year_start: 2003, year_end: 2004 });
  });

  it("a catalog stream cut short ends the run with a failure, not as finished", async () => {
    await openSearch({ admin: true, storage: { "grooveseek.search.backend": "catalog-local" } });
    await catalog.script({ blocks: [streamBlock("item", { idx: 1, card: card(1) })] });
    await startButton().click();
    await expect.poll(status).toMatch(/^Error API catalogo: /);
    expect(await startButton().isEnabled()).toBe(true);
    expect(await titles()).toEqual(["Title 1"]);
  });
});

describe("a run", () => {
  it("streams cards into pages of 100, shows counters and finishes", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emit("search-1", "status", { page: 1, total_pages: 5 });
    await expect.poll(status).toBe("Page 1/5 · processed 0 · found 0");
    await emit("search-1", "status", { found: 3, processed: 10 });
    await expect.poll(status).toBe("Page 1/5 · processed 10 · found 3");
    await emit("search-1", "status", { message: "Esperando a Discogs" });
    await expect.poll(status).toBe("Esperando a Discogs");
    // Another run's events never reach this one.
    await emitItems("seller-search-7", [card(999)]);
    await emitItems("search-1", Array.from({ length: 250 }, (_, i) => card(i + 1)));
    await expect.poll(() => browser.page.getByText("Page 1 of 3").count()).toBe(1);
    expect(await pageTitles()).toEqual(Array.from({ length: 100 }, (_, i) => `Title ${i + 1}`));
    await browser.page.getByRole("button", { name: "Next" }).click();
    await browser.page.getByRole("button", { name: "Next" }).click();
    await browser.page.getByText("Page 3 of 3").waitFor();
    expect(await browser.page.getByRole("button", { name: "Next" }).isDisabled()).toBe(true);
    expect(await pageTitles()).toEqual(Array.from({ length: 50 }, (_, i) => `Title ${201 + i}`));
    await emit("search-1", "done", { found: 250, processed: 400, reason: "end_pages" });
    await expect.poll(status).toBe("Finished · 250 results.");
    expect(await announced()).toBe("Finished · 250 results.");
    expect(await startButton().isEnabled()).toBe(true);
    // The page writes the entry's end in a request of its own, after it shows the end.
    await expect.poll(async () => (await fake.rows("user_searches"))[0]).toMatchObject({ status: "completed", result_count: 250 });
  });

  it("a card whose release is already shown is not shown again", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1), card(2), card(1)]);
    await emitItems("search-1", [card(2), card(3)], 4);
    await expect.poll(titles).toEqual(["Title 1", "Title 2", "Title 3"]);
  });

  it("cards without an address are each shown, and one release id shows once", async () => {
    await openSearch({ admin: true, storage: { "grooveseek.search.backend": "catalog-hybrid" }, handlers: { load_catalog_dsn: () => "postgres://db" } });
    await startButton().click();
    await waitForStart("start_hybrid_search");
    await emitItems("hybrid-search-1", [card(1, { uri: "" }), card(2, { uri: "" }), card(3, { uri: "" })]);
    await emitItems("hybrid-search-1", [card(4, { release_id: 44 }), card(5, { release_id: 44 })], 4);
    await emit("hybrid-search-1", "done", { found: 5, processed: 5, reason: "end_pages" });
    await expect.poll(status).toBe("Finished · 5 results.");
    expect(await titles()).toEqual(["Title 1", "Title 2", "Title 3", "Title 4"]);
  });

  it("a stop inside a page, before any count came, marks the entry with the cards shown", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emit("search-1", "status", { page: 1, total_pages: 5, found: 0, processed: 0 });
    await emitItems("search-1", [card(1), card(2)]);
    await expect.poll(titles).toHaveLength(2);
    await expect.poll(async () => (await fake.rows("user_searches")).length).toBe(1);
    await browser.page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(async () => (await fake.rows("user_searches"))[0]).toMatchObject({ status: "aborted", result_count: 2 });
  });

  it("stop cancels the native run and marks its history entry aborted with the number found", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1), card(2), card(3)]);
    await emit("search-1", "status", { found: 3, processed: 7 });
    await expect.poll(titles).toHaveLength(3);
    await expect.poll(async () => (await fake.rows("user_searches")).length).toBe(1);
    await browser.page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(status).toBe("Search stopped.");
    await expect.poll(() => browser.native.callsOf("cancel_discogs_search")).toEqual([
      { cmd: "cancel_discogs_search", args: { searchId: "search-1" } },
    ]);
    await expect.poll(async () => (await fake.rows("user_searches"))[0]).toMatchObject({ status: "aborted", result_count: 3 });
    // Late events of the stopped run change nothing.
    await emitItems("search-1", [card(4)]);
    await emit("search-1", "done", { found: 4, reason: "cancelled" });
    await browser.page.waitForTimeout(100);
    expect(await titles()).toHaveLength(3);
    expect(await status()).toBe("Search stopped.");
  });

  it("a second start gives the first run's history entry its own final status", async () => {
    let n = 0;
    await openSearch({ admin: true, handlers: { start_discogs_search: () => `search-${++n}` } });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await expect.poll(async () => (await fake.rows("user_searches")).length).toBe(1);
    await browser.page.getByRole("button", { name: "Stop" }).click();
    await startButton().click();
    await expect.poll(() => browser.native.callsOf("start_discogs_search").length).toBe(2);
    await emit("search-2", "done", { found: 0, processed: 0, reason: "end_pages" });
    await expect.poll(async () => (await fake.rows("user_searches")).map((r: { status: string }) => r.status).sort()).toEqual([
      "aborted",
      "completed",
    ]);
  });

  it("a start failure shows the command's text", async () => {
    await openSearch({ admin: true, handlers: { start_discogs_search: () => { throw "No hay token de Discogs."; } } });
    await startButton().click();
    await expect.poll(status).toBe("No hay token de Discogs.");
    await expect.poll(async () => (await fake.rows("user_searches"))[0]?.status).toBe("failed");
  });

  it("goes on while the user visits another page", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1)]);
    await expect.poll(titles).toEqual(["Title 1"]);
    await browser.page.evaluate(() => ((window as unknown as { __same: boolean }).__same = true));
    await browser.page.getByRole("button", { name: "Favorites" }).click();
    await browser.page.waitForURL("**/favorites/");
    await emitItems("search-1", [card(2)], 2);
    await emit("search-1", "status", { found: 2, processed: 2, page: 1, total_pages: 1 });
    await browser.page.getByRole("button", { name: "Grooveseek", exact: true }).click();
    await browser.page.waitForURL("**/search/");
    await expect.poll(titles).toEqual(["Title 1", "Title 2"]);
    expect(await status()).toBe("Page 1/1 · processed 2 · found 2");
    expect(await browser.page.getByRole("button", { name: "Searching..." }).isDisabled()).toBe(true);
    expect(await browser.page.evaluate(() => (window as unknown as { __same?: boolean }).__same)).toBe(true);
  });
});

describe("a long page of cards", () => {
  const fillPage = async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", Array.from({ length: 100 }, (_, i) => card(i + 1)));
    await expect.poll(async () => (await titles()).length).toBeGreaterThan(0);
    await emit("search-1", "done", { found: 100, processed: 100, reason: "end_pages" });
    await expect.poll(status).toBe("Finished · 100 results.");
  };
  const scroller = () => browser.page.locator(".app-content");
  // 150 cards in two pages, the first scrolled to its end.
  const twoPagesScrolledToTheEnd = async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", Array.from({ length: 150 }, (_, i) => card(i + 1)));
    await browser.page.getByText("Page 1 of 2").waitFor();
    await scroller().evaluate((el) => (el.scrollTop = el.scrollHeight));
  };
  const focusedPlace = () => browser.page.evaluate(() => Number(document.activeElement?.closest("[aria-posinset]")?.getAttribute("aria-posinset") ?? 0));

  it("draws the cards around the view, each with its place, and every card shows when scrolled to", async () => {
    await fillPage();
    const drawn = await drawnCards(browser.page, ".result-card");
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    expect(await browser.page.locator(".result-card").first().getAttribute("aria-setsize")).toBe("100");
    expect(await pageTitles()).toEqual(Array.from({ length: 100 }, (_, i) => `Title ${i + 1}`));
    // Scrolled to the end, the last card is drawn where it belongs and the first ones are space.
    await scroller().evaluate((el) => (el.scrollTop = el.scrollHeight));
    await browser.page.locator(".result-card[aria-posinset='100']").waitFor();
    expect(await browser.page.locator(".result-card[aria-posinset='1']").count()).toBe(0);
    expect(await browser.page.locator(".result-card[aria-posinset='100']").isVisible()).toBe(true);
  });

  it("the next page shows from its first card, the page's scrolling area back at its top", async () => {
    await twoPagesScrolledToTheEnd();
    await browser.page.getByRole("button", { name: "Next" }).click();
    await browser.page.getByText("Page 2 of 2").waitFor();
    await expect.poll(() => scroller().evaluate((el) => el.scrollTop)).toBe(0);
    expect((await titles())[0]).toBe("Title 101");
  });

  it("the way back to the top goes on when the list's own correction stops it part way", async () => {
    await twoPagesScrolledToTheEnd();
    // A jump set by script, as the list makes when a row's measured height differs, ends a smooth scroll.
    await browser.page.getByRole("button", { name: "Next" }).evaluate((button) => {
      button.click();
      const area = document.querySelector(".app-content") as HTMLElement;
      area.scrollTop = Math.floor(area.scrollTop / 2);
    });
    await browser.page.getByText("Page 2 of 2").waitFor();
    await expect.poll(() => scroller().evaluate((el) => el.scrollTop)).toBe(0);
  });

  it("a sort change reorders the whole page, not only the cards drawn", async () => {
    await fillPage();
    await browser.page.getByRole("combobox", { name: "Sort by", exact: true }).selectOption("have:desc");
    await expect.poll(async () => (await titles())[0]).toBe("Title 100");
    expect(await pageTitles()).toEqual(Array.from({ length: 100 }, (_, i) => `Title ${100 - i}`));
  });

  it("Tab goes on past the cards drawn first, and a focused card stays while the view scrolls away", async () => {
    await fillPage();
    const lastDrawn = await browser.page.evaluate(() => Math.max(...[...document.querySelectorAll(".result-card")].map((c) => Number(c.getAttribute("aria-posinset")))));
    expect(lastDrawn).toBeLessThan(100);
    await browser.page.locator(".result-card[aria-posinset='1'] button").first().focus();
    // Four buttons per card: every card on the way is reached, one after another.
    const tab = async (times: number) => {
      for (let i = 0; i < times; i++) await browser.page.keyboard.press("Tab");
    };
    await tab(lastDrawn * 4 + 8);
    const focused = await focusedPlace();
    expect(focused).toBe(lastDrawn + 3);
    await scroller().evaluate((el) => (el.scrollTop = 0));
    await browser.page.waitForTimeout(200);
    expect(await focusedPlace()).toBe(focused);
    await tab(4);
    expect(await focusedPlace()).toBe(focused + 1);
  });
});

describe("number fields", () => {
  it.each([
    { field: "Year from", text: "1995.5", alert: "Year from: enter a whole number." },
    { field: "Maximum for sale", text: "1.5", alert: "Maximum for sale: enter a whole number." },
    { field: "Maximum have", text: "1e", alert: "Maximum have: enter a valid number." },
    { field: "Minimum price", text: "2.5", alert: null },
    // Typed into an emptied field: text the browser cannot read leaves its value empty.
    { field: "Year from", text: "-", alert: "Year from: enter a valid number.", emptied: true },
    { field: "Maximum have", text: "--3", alert: "Maximum have: enter a valid number.", emptied: true },
    { field: "Maximum for sale", text: "e", alert: "Maximum for sale: enter a valid number.", emptied: true },
  ])("$field typed as $text", async ({ field, text, alert, emptied }) => {
    await openSearch({ admin: true });
    const input = browser.page.getByRole("spinbutton", { name: field });
    await input.click();
    await input.press("Control+a");
    if (emptied) await input.press("Backspace");
    await input.pressSequentially(text);
    await startButton().click();
    if (alert === null) {
      const call = await waitForStart("start_discogs_search");
      expect(call.args.filters).toMatchObject({ precio_minimo: 2.5 });
      return;
    }
    await expect.poll(() => notice().textContent()).toBe(alert);
    await browser.page.waitForTimeout(200);
    expect(startCalls()).toEqual([]);
    // Mending the field lets the search go out.
    await input.fill("10");
    expect(await notice().count()).toBe(0);
    await startButton().click();
    await waitForStart("start_discogs_search");
  });
});

describe("marks and reports", () => {
  it("favourite and listened are stored; Discogs marks listened, then opens the release page", async () => {
    const user = await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1)]);
    const favourite = browser.page.getByRole("button", { name: "Favorito" });
    await favourite.click();
    await expect.poll(() => favourite.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(async () => (await fake.rows("user_releases"))[0]).toMatchObject({
      user_id: user.id,
      release_uri: "/release/1001-Title-1",
      is_favorite: true,
      listened: false,
    });
    await browser.page.getByRole("button", { name: "Discogs ↗" }).click();
    await expect.poll(() => browser.native.callsOf("plugin:opener|open_url").map((c: Call) => c.args.url)).toEqual([
      "https://www.discogs.com/release/1001-Title-1",
    ]);
    await expect.poll(async () => (await fake.rows("user_releases"))[0]).toMatchObject({ is_favorite: true, listened: true });
    expect(await browser.page.getByRole("button", { name: "Escuchado" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a favourite the service refuses because the session ended says so", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1)]);
    await expect.poll(titles).toHaveLength(1);
    await fake.fail({ path: "/rest/v1/user_releases", method: "POST", status: 401, body: { code: "PGRST301", message: "JWT expired", details: null, hint: null }, times: 1 });
    const favourite = browser.page.getByRole("button", { name: "Favorito" });
    await favourite.click();
    await browser.page.getByRole("alert").filter({ hasText: "Your session has ended. Please sign in again." }).waitFor();
    expect(await favourite.getAttribute("aria-pressed")).toBe("false");
  });

  it("a card without a year is reported once per run", async () => {
    await openSearch({ admin: true });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1, { year: 0 }), card(1, { year: 0 }), card(2, { year: null }), card(3)]);
    // The second card of release 1 is not shown again.
    await expect.poll(titles).toHaveLength(3);
    await expect.poll(async () => (await fake.rows("yearless_release_hits")).map((r: { release_uri: string }) => r.release_uri).sort()).toEqual([
      "/release/1001-Title-1",
      "/release/1002-Title-2",
    ]);
    const reports = (await fake.requests()).filter((r: { path: string }) => r.path === "/rest/v1/rpc/report_yearless_release_hit");
    expect(reports).toHaveLength(2);
  });
});

describe("recent searches", () => {
  const summary = (id: string, status: string) => ({
    id,
    source: "discogs",
    label: `Saved ${id}`,
    status,
    resultCount: 2,
    favorite: false,
    createdAt: "1700000000000",
    updatedAt: "1700000000000",
  });
  const detail = (id: string, status: string, items: unknown[]) => ({
    ...summary(id, status),
    resumeState: { offset: 0, in_page: 0, processed: 2, found: 2, filters: { year_start: 1988, year_end: 1989, styles: ["Techno"] } },
    items,
  });

  it("a completed search shows its stored cards and runs nothing", async () => {
    await openSearch({
      admin: true,
      handlers: {
        list_saved_searches: () => [summary("s1", "completed")],
        ...savedSearchCommands(() => detail("s1", "completed", [card(1), card(2)])),
      },
    });
    await browser.page.getByRole("button", { name: "Recent searches (1)" }).click();
    await browser.page.getByRole("button", { name: /^Saved s1/ }).click();
    await expect.poll(titles).toEqual(["Title 1", "Title 2"]);
    expect(startCalls()).toEqual([]);
  });

  it("an unfinished search resumes on the remote path with its saved filters and keeps its cards", async () => {
    await openSearch({
      admin: true,
      handlers: {
        list_saved_searches: () => [summary("s2", "aborted")],
        ...savedSearchCommands(() => detail("s2", "aborted", [card(1), card(2)])),
      },
    });
    await browser.page.getByRole("button", { name: "Recent searches (1)" }).click();
    await browser.page.getByRole("button", { name: /^Saved s2/ }).click();
    const call = await waitForStart("start_remote_hybrid_search");
    expect(call.args).toMatchObject({ resumeSearchId: "s2", filters: expect.objectContaining({ year_start: 1988, styles: ["Techno"] }) });
    expect(await browser.page.getByRole("spinbutton", { name: "Year from" }).inputValue()).toBe("1988");
    // The saved search is read once, not again by the resume.
    expect(browser.native.callsOf("load_saved_search_part")).toHaveLength(1);
    await emitItems("remote-hybrid-search-1", [card(2), card(3)]);
    await expect.poll(titles).toEqual(["Title 1", "Title 2", "Title 3"]);
    await emit("remote-hybrid-search-1", "done", { found: 3, processed: 3, reason: "end" });
    await expect.poll(status).toBe("Finished · 3 results.");
    // A resumed run has no history entry.
    expect(await fake.rows("user_searches")).toEqual([]);
  });

  it.each([
    { status: "completed", resumes: false },
    { status: "aborted", resumes: true },
  ])("a $status search of 1,201 cards is read in parts of 500, each once, and shows every card in order", async ({ status, resumes }) => {
    const cards = Array.from({ length: 1201 }, (_, i) => card(i + 1));
    await openSearch({
      admin: true,
      handlers: {
        list_saved_searches: () => [summary("s5", status)],
        ...savedSearchCommands((id, userId) => (id === "s5" && userId !== "" ? detail("s5", status, cards) : null)),
      },
    });
    await browser.page.getByRole("button", { name: "Recent searches (1)" }).click();
    // Every card ever put in the page: the list draws the rows in view, never its whole page of 100 first.
    await browser.page.evaluate(() => {
      const w = window as unknown as { __gsDrawn: number };
      w.__gsDrawn = 0;
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes) if (node instanceof HTMLElement && node.matches(".result-card")) w.__gsDrawn += 1;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await browser.page.getByRole("button", { name: /^Saved s5/ }).click();
    await expect.poll(() => browser.page.locator(".search-pager span").first().textContent()).toBe("Page 1 of 13");
    if (resumes) await waitForStart("start_remote_hybrid_search");
    expect(browser.native.callsOf("load_saved_search_part").map((c: Call) => [c.args.from, c.args.limit])).toEqual([
      [0, 500],
      [500, 500],
      [1000, 500],
    ]);
    expect(browser.native.callsOf("load_saved_search")).toEqual([]);
    await expect.poll(async () => (await titles())[0]).toBe("Title 1");
    const drawn = await browser.page.evaluate(() => (window as unknown as { __gsDrawn: number }).__gsDrawn);
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(50);
    await browser.page.getByRole("button", { name: "Next" }).first().click();
    await expect.poll(async () => (await titles())[0]).toBe("Title 101");
    expect(startCalls().length).toBe(resumes ? 1 : 0);
  });

  it("a running search is resumed on arrival", async () => {
    const handlers = {
      find_running_saved_search: () => "s3",
      ...savedSearchCommands(() => detail("s3", "running", [card(1)])),
    };
    await openSearch({ handlers });
    await waitForStart("start_remote_hybrid_search");
    await expect.poll(status).toBe("Resuming the saved search...");
    // The form shows the filters the resumed run uses, and a new search starts with them.
    await expect.poll(() => browser.page.getByRole("spinbutton", { name: "Year from" }).inputValue()).toBe("1988");
    expect(await browser.page.getByRole("spinbutton", { name: "Year to" }).inputValue()).toBe("1989");
    await emit("remote-hybrid-search-1", "done", { found: 1, processed: 1, reason: "end" });
    await startButton().click();
    await expect.poll(() => browser.native.callsOf("start_remote_hybrid_search").length).toBe(2);
    expect(browser.native.callsOf("start_remote_hybrid_search")[1].args.filters).toMatchObject({
      year_start: 1988,
      year_end: 1989,
      styles: ["Techno"],
    });
  });

  it("after Stop the menu shows the status the run's end recorded", async () => {
    let recorded = "running";
    await openSearch({ admin: true, handlers: { list_saved_searches: () => [summary("s4", recorded)] } });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await browser.page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(status).toBe("Search stopped.");
    const listsBefore = browser.native.callsOf("list_saved_searches").length;
    // The cache writes the final status only a while after the cancel, then the run ends.
    await browser.page.waitForTimeout(100);
    recorded = "aborted";
    await emit("search-1", "done", { found: 0, processed: 0, reason: "cancelled" });
    await expect.poll(() => browser.native.callsOf("list_saved_searches").length).toBeGreaterThan(listsBefore);
    await browser.page.getByRole("button", { name: "Recent searches (1)" }).click();
    await expect.poll(() => browser.page.getByRole("button", { name: /^Saved s4/ }).textContent()).toContain("Stopped");
  });

  it("with a stored connection a running search is not restarted from the beginning on arrival", async () => {
    await openSearch({
      handlers: {
        load_catalog_dsn: () => "postgres://db",
        find_running_saved_search: () => "s3",
        ...savedSearchCommands(() => detail("s3", "running", [card(1)])),
      },
    });
    await browser.page.waitForTimeout(300);
    expect(startCalls()).toEqual([]);
    expect(browser.native.callsOf("find_running_saved_search")).toEqual([]);
  });
});

describe("CSV", () => {
  it("writes the shown list byte for byte", async () => {
    const saved: Record<string, unknown>[] = [];
    await openSearch({
      admin: true,
      storage: { "grooveseek.search.backend": "catalog-hybrid" },
      handlers: {
        load_catalog_dsn: () => "postgres://db",
        save_csv_to_downloads: (args) => {
          saved.push(args);
          return "/home/ana/Downloads/x.csv";
        },
      },
    });
    await startButton().click();
    await waitForStart("start_hybrid_search");
    await emitItems("hybrid-search-1", [
      card(1, { title: 'Say "Hi"', genres: ["Electronic", "Rock"], styles: [], year: null, have: null, lowest_price: null, rating: 4.5, has_youtube: true }),
      card(2, { uri: "https://www.discogs.com/release/2", country: "" }),
    ]);
    await expect.poll(titles).toHaveLength(2);
    await browser.page.getByRole("button", { name: "CSV" }).click();
    await browser.page.getByText("CSV saved to Downloads.").waitFor();
    expect(saved).toHaveLength(1);
    expect(saved[0].filename).toMatch(/^grooveseek-catalog-hybrid-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.csv$/);
    expect(saved[0].content).toBe(
      [
        '"title","artist","year","have","want","genres","styles","formats","country","has_youtube","num_for_sale","lowest_price","rating","discogs_url","discogs_uri"',
        '"Say ""Hi""","Artist 1","","","2","Electronic | Rock","","Vinyl","Germany","Si","1","","4.5","https://www.discogs.com/release/1001-Title-1","/release/1001-Title-1"',
        '"Title 2","Artist 2","1995","2","4","Electronic","EBM","Vinyl","","No","1","12","","https://www.discogs.com/release/2","https://www.discogs.com/release/2"',
      ].join("\r\n"),
    );
  });

  it("a failed export says why", async () => {
    await openSearch({
      admin: true,
      handlers: {
        save_csv_to_downloads: () => {
          throw "No such file or directory (os error 2)";
        },
      },
    });
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", [card(1)]);
    await expect.poll(titles).toHaveLength(1);
    await browser.page.getByRole("button", { name: "CSV" }).click();
    await expect.poll(() => notice().textContent()).toBe("Could not save the CSV in the Downloads folder: the folder does not exist.");
    expect(await browser.page.getByRole("button", { name: "CSV" }).isEnabled()).toBe(true);
  });
});

describe("saved filters in the address", () => {
  it("start a search with those filters", async () => {
    await openSearch({ admin: true });
    await browser.goto(`/search/?savedFilters=${encodeURIComponent(JSON.stringify({ year_start: 2001, year_end: 2002, solo_sold_out: true, max_copias_venta: 5 }))}`);
    const call = await waitForStart("start_discogs_search");
    expect(call.args.filters).toMatchObject({ year_start: 2001, year_end: 2002, solo_sold_out: true, max_copias_venta: 0, max_versions: 2 });
    await browser.page.waitForURL((url) => url.search === "");
  });

  it.each(["5", "null", "[1]", "{oops"])("%s gives the load-failure text", async (text) => {
    await openSearch({ admin: true });
    await browser.goto(`/search/?savedFilters=${encodeURIComponent(text)}`);
    await expect.poll(status).toBe("Could not load the saved filters.");
    expect(startCalls()).toEqual([]);
  });
});

describe("accessibility", () => {
  it("the search page with results has no serious or critical violation", async () => {
    await openSearch({ admin: true });
    await expectAccessible(browser.page, "search page, idle");
    await startButton().click();
    await waitForStart("start_discogs_search");
    await emitItems("search-1", Array.from({ length: 3 }, (_, i) => card(i + 1)));
    await expect.poll(async () => (await titles()).length).toBe(3);
    await emit("search-1", "done", { found: 3, processed: 3, reason: "end_pages" });
    await expect.poll(status).toBe("Finished · 3 results.");
    await expectAccessible(browser.page, "search page with results");
  });
});
