import { describe, expect, it } from "vitest";
import { signIn } from "../support/browser.mjs";
import { drawnCards, listedCards } from "../support/cards.mjs";
import { savedSearchCommands } from "../support/native_fake.mjs";
import { bandcampRelease as release } from "../support/page_fixtures.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

/** Signs in with the native commands of the Bandcamp page answered by `handlers`, then opens the page. */
async function openBandcamp(handlers: Handlers = {}, before?: () => Promise<void>) {
  const user = (await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted })) as { id: string };
  const table: Handlers = {
    find_running_saved_search: () => null,
    list_saved_searches: () => [],
    cancel_bandcamp_search: () => null,
    ...handlers,
  };
  for (const [cmd, handler] of Object.entries(table)) browser.native.handle(cmd, handler);
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await before?.();
  await browser.page.getByRole("button", { name: "Bandcamp Grooveseek" }).click();
  await browser.page.waitForURL("**/bandcamp/");
  await browser.page.getByRole("heading", { name: "Bandcamp search" }).waitFor();
  return user;
}


const emit = (searchId: string, event: string, payload: unknown) =>
  browser.native.emit(browser.page, "bandcamp-search", { search_id: searchId, event, payload });
const cardTitles = () => browser.page.locator(".bandcamp-card strong").allTextContents();
const counter = (name: string) => browser.page.locator(`[data-counter="${name}"] dd`).textContent();
const startCalls = () => browser.native.callsOf("start_bandcamp_search");

describe("Bandcamp page", () => {
  it("follows its own run from the first event, never an earlier run's, and keeps the releases on cancel", async () => {
    await openBandcamp({
      start_bandcamp_search: async () => {
        // The run's first event and a cancelled run's late item arrive before the answer.
        await emit("bandcamp-search-2", "status", { phase: "discovering", available: 40, discovered: 3, page: 1, processed: 0, errors: 0, message: "" });
        await emit("bandcamp-search-1", "item", { item: release(9) });
        return "bandcamp-search-2";
      },
    });
    const page = browser.page;
    await page.getByLabel("house, deep house, detroit").fill("EBM, techno, ebm");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => page.locator(".bandcamp-phase").textContent()).toBe("3 releases discovered out of 40 available");
    expect(startCalls()[0].args).toEqual({ userId: expect.any(String), filters: { tags: ["EBM", "techno", "ebm"] } });
    await emit("bandcamp-search-2", "item", { item: release(1) });
    await emit("bandcamp-search-2", "item", { item: release(1) });
    await emit("bandcamp-search-1", "item", { item: release(8) });
    await emit("bandcamp-search-1", "done", { reason: "cancelled" });
    await emit("bandcamp-search-2", "item", { item: release(2) });
    await emit("bandcamp-search-2", "status", { phase: "processing", available: 40, discovered: 3, processed: 2, pending: 1, errors: 0, page: 1, message: "" });
    await expect.poll(cardTitles).toEqual(["Release 1", "Release 2"]);
    expect(await counter("processed")).toBe("2");
    expect(await counter("results")).toBe("2");
    await expect.poll(() => page.getByRole("button", { name: "Searching..." }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => browser.native.callsOf("cancel_bandcamp_search").map((c: { args: unknown }) => c.args)).toEqual([
      { searchId: "bandcamp-search-2" },
    ]);
    await expect.poll(() => page.getByRole("button", { name: "Search", exact: true }).isEnabled()).toBe(true);
    expect(await cardTitles()).toEqual(["Release 1", "Release 2"]);
    expect(await page.locator(".notice-error").count()).toBe(0);
    // The cancelled run's late end changes nothing.
    await emit("bandcamp-search-2", "done", { reason: "cancelled", processed: 2 });
    expect(await cardTitles()).toEqual(["Release 1", "Release 2"]);
  });

  it("reads the recent list again when a cancelled run's done arrives", async () => {
    let status = "running";
    await openBandcamp({
      list_saved_searches: () => [
        { id: "s1", source: "bandcamp", label: "house", status, resultCount: 1, favorite: false, createdAt: "1765000000000", updatedAt: "1765000000000" },
      ],
      start_bandcamp_search: () => "bandcamp-search-8",
    });
    const page = browser.page;
    await page.getByLabel("house, deep house, detroit").fill("house");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await emit("bandcamp-search-8", "item", { item: release(1) });
    await expect.poll(cardTitles).toEqual(["Release 1"]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => browser.native.callsOf("cancel_bandcamp_search").length).toBe(1);
    await page.waitForTimeout(300);
    const menu = page.getByRole("button", { name: /Recent searches/ });
    await menu.click();
    await page.getByRole("button", { name: /^house/ }).getByText("Running").waitFor();
    await page.locator(".recent-searches-backdrop").click();
    // The native side stores the run's end, then sends its "done".
    status = "aborted";
    await emit("bandcamp-search-8", "done", { reason: "cancelled", processed: 1 });
    await menu.click();
    await page.getByRole("button", { name: /^house/ }).getByText("Stopped").waitFor();
  });

  it("a notice with only a message is shown beside the last counters and phase", async () => {
    await openBandcamp({ start_bandcamp_search: () => "bandcamp-search-6" });
    const page = browser.page;
    await page.getByLabel("house, deep house, detroit").fill("ebm");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => startCalls().length).toBe(1);
    await emit("bandcamp-search-6", "status", { phase: "processing", available: 40, discovered: 12, processed: 5, pending: 7, errors: 1, message: "" });
    await expect.poll(() => counter("processed")).toBe("5");
    await emit("bandcamp-search-6", "status", { message: "Sin conexion con Bandcamp. Reintentando en 4 s..." });
    await expect.poll(() => page.locator(".bandcamp-notice").textContent()).toBe("Sin conexion con Bandcamp. Reintentando en 4 s...");
    expect([await counter("available"), await counter("discovered"), await counter("processed"), await counter("pending"), await counter("errors")]).toEqual(["40", "12", "5", "7", "1"]);
    expect(await page.locator(".bandcamp-phase").textContent()).toBe("Processed 5 of 12 releases");
    await emit("bandcamp-search-6", "status", { phase: "processing", available: 40, discovered: 12, processed: 6, pending: 6, errors: 1, message: "" });
    await expect.poll(() => counter("processed")).toBe("6");
    expect(await page.locator(".bandcamp-notice").count()).toBe(0);
  });

  it("asks for tags and shows a failed run's text", async () => {
    await openBandcamp({ start_bandcamp_search: () => "bandcamp-search-5" });
    const page = browser.page;
    await page.getByLabel("house, deep house, detroit").fill(" , ");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Enter at least one tag.");
    expect(startCalls()).toHaveLength(0);
    await page.getByLabel("house, deep house, detroit").fill("a,b,c,d,e,f");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => startCalls().length).toBe(1);
    await emit("bandcamp-search-5", "done", { reason: "error", message: "Bandcamp permite combinar hasta 5 tags por búsqueda." });
    await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Bandcamp permite combinar hasta 5 tags por búsqueda.");
  });

  it("offers to continue only searches that did not finish", async () => {
    const summary = (id: string, label: string, status: string) => ({
      id,
      source: "bandcamp",
      label,
      status,
      resultCount: 1,
      favorite: false,
      createdAt: "1765000000000",
      updatedAt: "1765000000000",
    });
    const saved: Record<string, unknown> = {
      done: { ...summary("done", "house", "completed"), resumeState: { tags: ["house"] }, items: [release(1)] },
      stopped: { ...summary("stopped", "ebm, techno", "aborted"), resumeState: { tags: ["ebm", "techno"] }, items: [release(2)] },
    };
    await openBandcamp({
      list_saved_searches: () => [summary("done", "house", "completed"), summary("stopped", "ebm, techno", "aborted")],
      ...savedSearchCommands((id) => saved[id]),
      start_bandcamp_search: () => "bandcamp-search-7",
    });
    const page = browser.page;
    const choose = async (label: string) => {
      await page.getByRole("button", { name: /Recent searches/ }).click();
      await page.getByRole("button", { name: new RegExp(`^${label}`) }).click();
    };
    await choose("house");
    await expect.poll(cardTitles).toEqual(["Release 1"]);
    expect(await page.getByLabel("house, deep house, detroit").inputValue()).toBe("house");
    expect(await page.getByRole("button", { name: "Continue search" }).count()).toBe(0);
    await choose("ebm, techno");
    await expect.poll(cardTitles).toEqual(["Release 2"]);
    await page.getByRole("button", { name: "Continue search" }).click();
    await expect.poll(() => startCalls().map((c: { args: Record<string, unknown> }) => c.args)).toEqual([
      { userId: expect.any(String), filters: { tags: ["ebm", "techno"] }, resumeSearchId: "stopped" },
    ]);
    await emit("bandcamp-search-7", "item", { item: release(3) });
    await expect.poll(cardTitles).toEqual(["Release 2", "Release 3"]);
  });

  it("marks a release listened before opening it; a second listened press changes nothing", async () => {
    const user = await openBandcamp({ start_bandcamp_search: () => "bandcamp-search-3" });
    await fake.insertRows("user_bandcamp_releases", [
      { user_id: user.id, release_uri: "https://label2.bandcamp.com/album/r2", is_favorite: true, listened: false },
    ]);
    const page = browser.page;
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => startCalls().length).toBe(1);
    await emit("bandcamp-search-3", "item", { item: release(1) });
    await emit("bandcamp-search-3", "item", { item: release(2) });
    await expect.poll(cardTitles).toEqual(["Release 1", "Release 2"]);
    // A new search forgets the marks; those of the releases shown are asked for.
    const second = page.locator(".bandcamp-card").nth(1);
    await expect.poll(() => second.getByRole("button", { name: /★/ }).textContent()).toBe("★ Favorite");

    const first = page.locator(".bandcamp-card").first();
    await first.getByRole("button", { name: "Open" }).click();
    await expect.poll(() => browser.native.callsOf("plugin:opener|open_url").map((c: { args: { url: string } }) => c.args.url)).toEqual([
      "https://label1.bandcamp.com/album/r1",
    ]);
    const rows = (await fake.rows("user_bandcamp_releases")) as { release_uri: string; listened: boolean; title: string }[];
    expect(rows.find((r) => r.release_uri === "https://label1.bandcamp.com/album/r1")).toMatchObject({ listened: true, title: "Release 1" });
    await expect.poll(() => first.getAttribute("class")).toContain("listened");
    const writes = (await fake.requests()).filter((r: { method: string; path: string }) => r.method === "POST" && r.path.endsWith("user_bandcamp_releases")).length;
    await first.getByRole("button", { name: /🎧/ }).click();
    await first.getByRole("button", { name: /★/ }).click();
    await expect.poll(async () => (await fake.rows("user_bandcamp_releases")).find((r: { release_uri: string }) => r.release_uri.includes("label1"))?.is_favorite).toBe(true);
    const after = (await fake.requests()).filter((r: { method: string; path: string }) => r.method === "POST" && r.path.endsWith("user_bandcamp_releases")).length;
    expect(after - writes).toBe(1);
  });

  it("a page of 500 releases draws those around the view, lists each in its place and follows a sort", async () => {
    await openBandcamp({ start_bandcamp_search: () => "bandcamp-search-4" });
    const page = browser.page;
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => startCalls().length).toBe(1);
    await page.evaluate((items) => {
      const emitNow = (window as unknown as { __gsFakeEmit: (e: string, p: unknown) => void }).__gsFakeEmit;
      for (const item of items) emitNow("bandcamp-search", { search_id: "bandcamp-search-4", event: "item", payload: { item } });
    }, Array.from({ length: 600 }, (_, i) => release(i + 1, { supportersCount: i % 50 })));
    await emit("bandcamp-search-4", "done", { reason: "complete" });
    await page.getByLabel("Page size").selectOption("500");
    await page.getByText("Showing 1–500 of 600").waitFor();
    const drawn = await drawnCards(page, ".bandcamp-card");
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    const listed = () => listedCards(page, ".bandcamp-card", "strong");
    expect(await listed()).toEqual(Array.from({ length: 500 }, (_, i) => `Release ${i + 1}`));
    await page.getByLabel("Ascending / Descending").selectOption("desc");
    await expect.poll(async () => (await cardTitles())[0]).toBe("Release 600");
    expect(await listed()).toEqual(Array.from({ length: 500 }, (_, i) => `Release ${600 - i}`));
    // The next page shows from its top.
    const scroller = page.locator(".app-content");
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByRole("button", { name: "→" }).click();
    await page.getByText("Showing 501–600 of 600").waitFor();
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBe(0);
    expect((await cardTitles())[0]).toBe("Release 100");
  });

  it("takes the stored settings of the right types and writes every change back", async () => {
    await openBandcamp({}, async () => {
      await browser.page.evaluate(() =>
        window.localStorage.setItem(
          "grooveseek:bandcamp-filters:v1",
          JSON.stringify({ tagText: "cold wave", query: "dark", pageSize: 50, sortKey: "bogus", zeroOnly: true, selectedTagLocations: ["unknown", 3], yearMin: 1990 }),
        ),
      );
    });
    const page = browser.page;
    await expect.poll(() => page.getByLabel("house, deep house, detroit").inputValue()).toBe("cold wave");
    expect(await page.getByRole("textbox", { name: "Text filter" }).inputValue()).toBe("dark");
    expect(await page.getByLabel("Minimum people").isDisabled()).toBe(true);
    expect(await page.getByLabel("Minimum year").inputValue()).toBe("");
    expect(await page.getByLabel("Page size").inputValue()).toBe("100");
    expect(await page.getByLabel("Sort by").inputValue()).toBe("position");
    await page.getByLabel("Minimum year").fill("19x95");
    await page.getByLabel("Page size").selectOption("250");
    await expect
      .poll(() => page.evaluate(() => JSON.parse(window.localStorage.getItem("grooveseek:bandcamp-filters:v1") ?? "{}")))
      .toEqual({
        tagText: "cold wave",
        query: "dark",
        yearMin: "1995",
        yearMax: "",
        peopleMin: "0",
        peopleMax: "80",
        maximumTags: "",
        excludedTagsText: "",
        selectedTagLocations: ["unknown"],
        filterWhileSearching: false,
        mentionedOnly: false,
        zeroOnly: true,
        ascending: true,
        sortKey: "position",
        pageSize: 250,
      });
  });

  it("exports the lists before and after exclusion byte for byte", async () => {
    const saves: { content: string; filename: string }[] = [];
    await openBandcamp({
      start_bandcamp_search: () => "bandcamp-search-4",
      save_csv_to_downloads: (args) => {
        saves.push(args as { content: string; filename: string });
        return "/home/ana/Downloads/x.csv";
      },
    });
    const page = browser.page;
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(() => startCalls().length).toBe(1);
    await emit("bandcamp-search-4", "item", { item: release(1, { title: 'Say "1999 to 2000"', year: null, price: 7.5 }) });
    await emit("bandcamp-search-4", "item", { item: release(2, { tags: ["noise"] }) });
    await emit("bandcamp-search-4", "done", { reason: "complete", available: 2, discovered: 2, processed: 2, pending: 0, errors: 0 });
    await expect.poll(() => page.getByRole("button", { name: "Search", exact: true }).isEnabled()).toBe(true);
    await page.getByLabel("Tags to exclude, separated by commas").first().fill("noise");
    await page.getByRole("button", { name: "CSV after exclusions (1)" }).click();
    await expect.poll(() => page.getByText("CSV saved to Downloads.").count()).toBe(1);
    await page.getByRole("button", { name: "CSV before exclusions (2)" }).click();
    await expect.poll(() => saves.length).toBe(2);
    expect(saves[0].filename).toMatch(/^grooveseek-bandcamp-after-exclusion-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.csv$/);
    expect(saves[1].filename).toMatch(/^grooveseek-bandcamp-before-exclusion-/);
    const header =
      '"title","artist","bandcamp_url","release_type","tags","matched_tags","release_date","year","title_years","label","location","price","currency","track_count","image_url","description","supporters_count","supporters_count_type","source_position","error","listened","favorite"';
    const row1 =
      '"Say ""1999 to 2000""","Band 1","https://label1.bandcamp.com/album/r1","album","ebm | london","ebm","","","1999 | 2000","","","7.5","EUR","8","","","1","public_collectors_exact","1","","false","false"';
    const row2 =
      '"Release 2","Band 2","https://label2.bandcamp.com/album/r2","album","noise","ebm","","2002","","","","5","EUR","8","","","2","public_collectors_exact","2","","false","false"';
    expect(saves[0].content).toBe(`\uFEFF${header}\r\n${row1}`);
    expect(saves[1].content).toBe(`\uFEFF${header}\r\n${row1}\r\n${row2}`);
  });
});
