// The sellers page and its downloads: seller runs scripted through the native
// fake, the local cache's refresh jobs modelled beside it, listings stored in
// the fake account service.
import { describe, expect, it } from "vitest";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { scriptedRuns, sellerRefreshCache } from "../support/native_fake.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };

type Row = Record<string, unknown>;

/** A seller listing as the native seller run sends it. */
function card(listingId: number, extra: Row = {}): Row {
  return {
    title: `Title ${listingId}`,
    artist: "Artist",
    year: 1999,
    have: 5,
    want: 9,
    genres: ["Electronic"],
    styles: ["Techno"],
    formats: ["Vinyl"],
    country: "Germany",
    has_youtube: false,
    num_for_sale: 1,
    lowest_price: 10,
    rating: 4.5,
    uri: `/release/${listingId + 1000}`,
    thumb: "",
    listing_id: listingId,
    release_id: listingId + 1000,
    condition: "Near Mint (NM or M-)",
    version_count: 2,
    unchanged: false,
    ...extra,
  };
}

/** A listing the job already holds: the run sends it small, marked unchanged. */
function knownCard(listingId: number, price: number, condition: string): Row {
  return {
    ...card(listingId),
    title: "",
    artist: "",
    year: null,
    have: null,
    want: null,
    genres: [],
    styles: [],
    formats: [],
    country: "",
    num_for_sale: 0,
    rating: null,
    version_count: null,
    lowest_price: price,
    condition,
    unchanged: true,
  };
}

/** A stored row of a saved seller's listing. */
function storedRow(userId: string, listingId: number, extra: Row = {}): Row {
  return {
    user_id: userId,
    seller_username: "bob",
    listing_id: listingId,
    release_id: listingId + 1000,
    title: `Title ${listingId}`,
    artist: "Artist",
    year: 1999,
    genres: ["Electronic"],
    styles: ["Techno"],
    formats: ["Vinyl"],
    country: "Germany",
    rating: 4,
    price: 10,
    condition: "Very Good (VG)",
    version_count: 2,
    thumb: "",
    uri: `/release/${listingId + 1000}`,
    still_for_sale: true,
    last_seen_at: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}

const downloadFilters = {
  year_start: 0, year_end: 9999, have_min: 0, have_max: 0, want_min: 0, want_max: 0, max_versions: 0,
  countries_selected: [], exclude_countries: [], formats_selected: [], type_selected: "Todos", genres: [], styles: [],
  exclude_styles: [], strict_genre: false, strict_style: false, sin_anyo: false, solo_en_venta: false, solo_sold_out: false,
  precio_minimo: 0, precio_maximo: 0, max_copias_venta: 0, tope_resultados: 0, youtube_status: "Todos",
  not_on_label_only: false, exclude_various: false, exclude_white_label: false, exclude_no_photo: false,
  rating_min: 0, rating_max: 0, sort_by: "relevance",
};

let cache: ReturnType<typeof sellerRefreshCache>;
let runs: ReturnType<typeof scriptedRuns>;
let verifications: ReturnType<typeof scriptedRuns>;

/** Signs Ana in and opens the sellers page through the sidebar; `before` seeds the fakes with her id. */
async function openSellers(before?: (userId: string) => Promise<void> | void) {
  await browser.fresh();
  cache = sellerRefreshCache();
  for (const [command, handler] of Object.entries(cache.handlers)) browser.native.handle(command, handler);
  browser.native.handle("cancel_discogs_search", () => null);
  browser.native.handle("save_csv_to_downloads", (args: { filename: string }) => `/home/ana/Downloads/${args.filename}`);
  runs = scriptedRuns(browser.native, () => browser.page, "start_seller_inventory_search", "seller-search-");
  verifications = scriptedRuns(browser.native, () => browser.page, "verify_saved_seller_releases", "saved-seller-verify-");
  const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
  await before?.(user.id);
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await browser.page.getByRole("button", { name: "Sellers", exact: true }).click();
  await browser.page.waitForURL("**/sellers/");
  await browser.page.getByRole("tab", { name: "Search", exact: true }).waitFor();
  return { page: browser.page, userId: user.id as string };
}

const strip = () => browser.page.getByTestId("seller-download");
/** The visible status line with this text (the announced copy beside it may lag). */
const statusLine = (text: string) => browser.page.locator("[data-status-line]", { hasText: text });
const savedRow = (name: string) => browser.page.getByTestId("saved-seller").filter({ hasText: name });
const rowsOf = async (table: string) => (await fake.rows(table)) as Row[];
const forSaleIds = async () =>
  (await rowsOf("user_saved_seller_releases"))
    .filter((r) => r.still_for_sale === true)
    .map((r) => r.listing_id as number)
    .sort((a, b) => a - b);
const calls = (command: string) => browser.native.callsOf(command).map((c: { args: Row }) => c.args);

describe("seller downloads", () => {
  it("saves a new seller page by page, each checkpoint after its own page's rows and in page order", async () => {
    const { page, userId } = await openSellers();
    const storedAtCheckpoint: number[][] = [];
    browser.native.handle("checkpoint_seller_refresh", async (args: Row) => {
      storedAtCheckpoint.push((await rowsOf("user_saved_seller_releases")).map((r) => r.listing_id as number).sort((a, b) => a - b));
      return cache.handlers.checkpoint_seller_refresh(args);
    });
    await page.getByRole("tab", { name: "Saved" }).click();
    await page.getByText("You have not saved any seller yet.").waitFor();
    // Page 1's rows are slow to be written.
    await fake.hold({ method: "POST", path: "/rest/v1/user_saved_seller_releases" });
    await page.getByPlaceholder("Seller's Discogs username").fill("  bob  ");
    await page.getByRole("button", { name: "Save seller" }).click();

    const run = await runs.next();
    expect(run.args).toMatchObject({ userId, sellerUsername: "bob", startPage: 1, knownListingIds: [], fetchVersionCount: true });
    expect(run.args.filters).toEqual(downloadFilters);
    expect(typeof run.args.authToken).toBe("string");
    expect((await rowsOf("user_saved_sellers")).map((r) => r.seller_username)).toEqual(["bob"]);
    expect(calls("begin_or_resume_seller_refresh")).toHaveLength(1);

    await run.status({ page: 1, total_pages: 2, total_items: 3, found: 0, processed: 0 });
    await run.item({ idx: 1, card: card(11) });
    await run.item({ idx: 2, card: card(12) });
    await run.status({ page: 1, total_pages: 2, total_items: 3, found: 2, processed: 2, page_completed: true });
    await fake.waitForHeld(1);
    await run.item({ idx: 3, card: card(21) });
    await run.status({ page: 2, total_pages: 2, total_items: 3, found: 3, processed: 3, page_completed: true });
    await strip().getByText("3 on sale / 3 saved").waitFor();
    expect(calls("checkpoint_seller_refresh")).toEqual([]);

    await fake.release();
    await expect.poll(() => storedAtCheckpoint.length).toBe(2);
    expect(calls("checkpoint_seller_refresh")).toEqual([
      { userId, sellerUsername: "bob", nextPage: 2, totalPages: 2, listingIds: [11, 12] },
      { userId, sellerUsername: "bob", nextPage: 3, totalPages: 2, listingIds: [21] },
    ]);
    expect(storedAtCheckpoint).toEqual([[11, 12], [11, 12, 21]]);

    await run.done({ found: 3, processed: 3, reason: "end_pages" });
    await strip().getByText("Seller saved: 3 releases.").waitFor();
    expect(calls("complete_seller_refresh")).toEqual([{ userId, sellerUsername: "bob" }]);
    expect(cache.job(userId, "bob")?.status).toBe("completed");
    const stored = (await rowsOf("user_saved_seller_releases")).find((r) => r.listing_id === 11);
    expect(stored).toMatchObject({ seller_username: "bob", release_id: 1011, title: "Title 11", price: 10, still_for_sale: true, condition: "Near Mint (NM or M-)" });
    // The list is read again: refreshed, with its count.
    await savedRow("bob").getByText(/^3 records — Last refreshed: /).waitFor();
    expect(await savedRow("bob").getByTitle("Descargado").count()).toBe(1);
    await page.getByRole("tab", { name: "Saved (1)" }).waitFor();
  });

  it.each([
    {
      reason: "end_pages",
      done: { found: 3, processed: 3, reason: "end_pages" },
      text: "Seller saved: 1653 releases.",
      // 2 was for sale at the last refresh and is not seen in this job; 1 was seen in an earlier attempt of it.
      forSale: [1, 3, 10, 11],
    },
    {
      reason: "inventory_page_limit",
      done: { found: 3, processed: 3, reason: "inventory_page_limit", message: "Discogs limit reached: only the first 10,000 of 12500 seller listings are accessible." },
      // Both counts of the page's own text in the page's language (the native message has the size in plain digits).
      text: "Discogs limit reached: only the first 10,000 of 12,500 seller listings are accessible. 1,653 releases saved and ready to search.",
      forSale: [1, 2, 3, 10, 11],
      pages: 125,
      items: 12500,
    },
    {
      // A run that completed no page has nothing to compare the stored listings with.
      reason: "end_pages before any page completed",
      walk: false,
      done: { found: 0, processed: 0, reason: "end_pages" },
      text: "Seller saved: 1650 releases.",
      forSale: [1, 2, 3],
    },
  ])("resumes a refresh at page 7 and ends on $reason", async ({ done, text, forSale, walk = true, pages = 8, items = 2000 }) => {
    const jobStart = new Date(Date.now() - 3_600_000).toISOString();
    const { page, userId } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [{ user_id: id, seller_username: "bob", added_at: "2026-11-01T00:00:00.000Z", last_refreshed_at: null }]);
      await fake.insertRows("user_saved_seller_releases", [
        storedRow(id, 1, { last_seen_at: new Date(Date.now() - 1_800_000).toISOString() }),
        storedRow(id, 2),
        storedRow(id, 3),
        storedRow(id, 4, { still_for_sale: false }),
      ]);
      cache.put(id, "bob", { nextPage: 7, totalPages: pages, startedAt: jobStart, seen: Array.from({ length: 1650 }, (_, n) => n + 100) });
    });
    await page.getByRole("tab", { name: "Saved (1)" }).click();
    await savedRow("bob").getByText("3 records — Never refreshed").waitFor();
    await savedRow("bob").getByRole("button", { name: "Refresh" }).click();

    const run = await runs.next();
    expect(run.args).toMatchObject({ sellerUsername: "bob", startPage: 7, knownListingIds: [1, 2, 3] });
    await strip().getByText("Refreshing... bob").waitFor();
    await strip().getByText("Refrescando bob...").waitFor();
    await strip().getByText("ETA Calculando...").waitFor();

    await run.status({ page: 7, total_pages: pages, total_items: items, found: 0, processed: 0 });
    // Six pages done before: 600 listings processed, the job's 1650 already saved.
    await strip().getByText(`${items.toLocaleString("en-GB")} on sale / 1,650 saved`).waitFor();
    expect(await strip().getByRole("progressbar").getAttribute("aria-valuenow")).toBe(String(Math.round((600 / items) * 100)));
    await strip().getByText(`Page 7/${pages} · 1650 saved`).waitFor();
    await expectAccessible(page, "saved sellers with a running refresh");
    if (!walk) {
      await run.done(done);
      await strip().getByText(text).waitFor();
      expect(await forSaleIds()).toEqual(forSale);
      expect(calls("complete_seller_refresh")).toEqual([{ userId, sellerUsername: "bob" }]);
      return;
    }

    await run.item({ idx: 1, card: knownCard(3, 9.5, "Very Good Plus (VG+)") });
    await run.item({ idx: 2, card: card(10) });
    await run.status({ page: 7, total_pages: pages, total_items: items, found: 2, processed: 2, page_completed: true });
    await run.item({ idx: 3, card: card(11) });
    await run.status({ page: 8, total_pages: pages, total_items: items, found: 3, processed: 3, page_completed: true });
    await run.done(done);
    await strip().getByText(text).waitFor();

    expect(await forSaleIds()).toEqual(forSale);
    const rows = await rowsOf("user_saved_seller_releases");
    // A known listing keeps its stored details and gets the new price, condition and time.
    expect(rows.find((r) => r.listing_id === 3)).toMatchObject({ title: "Title 3", price: 9.5, condition: "Very Good Plus (VG+)", still_for_sale: true });
    expect(Date.parse(String(rows.find((r) => r.listing_id === 3)?.last_seen_at))).toBeGreaterThan(Date.parse(jobStart));
    expect(calls("checkpoint_seller_refresh").map((c: Row) => c.nextPage)).toEqual([8, 9]);
    expect(calls("complete_seller_refresh")).toEqual([{ userId, sellerUsername: "bob" }]);
    expect((await rowsOf("user_saved_sellers"))[0].last_refreshed_at).toEqual(expect.any(String));
  });

  it("keeps a stop pressed before the run starts, and a stopped job resumes after its last checkpoint", async () => {
    const { page, userId } = await openSellers();
    await page.getByRole("tab", { name: "Saved" }).click();
    // The stop comes while the seller is being added, before any run exists.
    await fake.hold({ method: "POST", path: "/rest/v1/user_saved_sellers" });
    await page.getByPlaceholder("Seller's Discogs username").fill("bob");
    await page.getByRole("button", { name: "Save seller" }).click();
    await fake.waitForHeld(1);
    await strip().getByRole("button", { name: "Stop" }).click();
    await fake.release();
    await strip().getByText("Stopped: 0 releases saved so far.").waitFor();
    expect(calls("begin_or_resume_seller_refresh")).toEqual([]);
    expect(runs.started).toHaveLength(0);

    await savedRow("bob").getByRole("button", { name: "Refresh" }).click();
    const first = await runs.next();
    expect(first.args).toMatchObject({ startPage: 1, knownListingIds: [] });
    await first.status({ page: 1, total_pages: 3, total_items: 250, found: 0, processed: 0 });
    await first.item({ idx: 1, card: card(11) });
    await first.item({ idx: 2, card: card(12) });
    await first.status({ page: 1, total_pages: 3, total_items: 250, found: 2, processed: 2, page_completed: true });
    await expect.poll(() => calls("checkpoint_seller_refresh").length).toBe(1);
    await first.item({ idx: 3, card: card(21) });
    await strip().getByRole("button", { name: "Stop" }).click();
    await strip().getByText("Stopped: 3 releases saved so far.").waitFor();
    expect(calls("cancel_discogs_search")).toEqual([{ searchId: first.id }]);
    // Page 2 never completed: its listing is not stored.
    expect(await forSaleIds()).toEqual([11, 12]);
    expect(cache.job(userId, "bob")).toMatchObject({ nextPage: 2, status: "running", seen: [11, 12] });

    await savedRow("bob").getByRole("button", { name: "Refresh" }).click();
    const second = await runs.next();
    expect(second.args).toMatchObject({ startPage: 2, knownListingIds: [11, 12] });
    await second.status({ page: 2, total_pages: 3, total_items: 250, found: 0, processed: 0 });
    await strip().getByText("250 on sale / 2 saved").waitFor();
    expect(await strip().getByRole("progressbar").getAttribute("aria-valuenow")).toBe("40");
  });

  it("ends in an error for a failed page write, an unknown seller and an empty inventory, keeping earlier checkpoints", async () => {
    const { page } = await openSellers();
    await page.getByRole("tab", { name: "Saved" }).click();
    const save = async (name: string) => {
      await page.getByPlaceholder("Seller's Discogs username").fill(name);
      await page.getByRole("button", { name: "Save seller" }).click();
      return runs.next();
    };

    await fake.fail({ method: "POST", path: "/rest/v1/user_saved_seller_releases", status: 500, body: { message: "disk full" }, times: 1 });
    const failing = await save("bob");
    await failing.status({ page: 1, total_pages: 2, total_items: 2, found: 0, processed: 0 });
    await failing.item({ idx: 1, card: card(11) });
    await failing.status({ page: 1, total_pages: 2, total_items: 2, found: 1, processed: 1, page_completed: true });
    await failing.item({ idx: 2, card: card(21) });
    await failing.status({ page: 2, total_pages: 2, total_items: 2, found: 2, processed: 2, page_completed: true });
    await failing.done({ found: 2, processed: 2, reason: "end_pages" });
    await strip().filter({ hasText: "bob" }).getByText("disk full").waitFor();
    // Neither page is checkpointed once the first page's write failed, and nothing is completed.
    expect(calls("checkpoint_seller_refresh")).toEqual([]);
    expect(calls("complete_seller_refresh")).toEqual([]);

    const unknown = await save("nobody");
    await unknown.done({ reason: "error", message: 'No se encontro ningun vendedor con el nombre "nobody".' });
    await strip().filter({ hasText: "nobody" }).getByText("That seller was not found.").waitFor();

    const empty = await save("quiet");
    await empty.done({ found: 0, processed: 0, reason: "empty_inventory" });
    await strip().filter({ hasText: "quiet" }).getByText("The inventory has no releases that match the filters.").waitFor();
    expect(calls("complete_seller_refresh")).toEqual([]);
  });
});

describe("sellers page", () => {
  const sidebar = (name: string) => browser.page.getByRole("button", { name, exact: true });
  const cards = () => browser.page.locator(".seller-card");

  it("searches a trimmed seller with the form's filters, shows progress and cards, and each failure in the banner", async () => {
    const { page, userId } = await openSellers();
    const search = page.getByRole("button", { name: "Search inventory" });
    await page.getByText("Enter a seller and start the search.").waitFor();
    expect(await search.isDisabled()).toBe(true);
    await page.getByLabel("Seller", { exact: true }).fill("  bob  ");
    await page.getByLabel("Maximum price").fill("25");
    await search.click();

    const run = await runs.next();
    expect(run.args).toMatchObject({ userId, sellerUsername: "bob", fetchVersionCount: false, knownListingIds: [], startPage: 1 });
    expect(run.args.filters).toEqual({ ...downloadFilters, precio_maximo: 25 });
    await page.getByRole("button", { name: "Searching..." }).waitFor();
    await run.status({ page: 1, total_pages: 3, total_items: 250, found: 0, processed: 0 });
    await page.getByText("Page 1/3 · 0 found").waitFor();
    await run.item({ idx: 1, card: card(11, { year: null, have: null, genres: [], lowest_price: null }) });
    await run.status({ page: 2, total_pages: 3, total_items: 250, found: 1, processed: 100, message: "Pagina 2: tiempo agotado Reintento 1 automatico en 15 segundos..." });
    await page.getByText("Pagina 2: tiempo agotado Reintento 1 automatico en 15 segundos...").waitFor();
    await run.item({ idx: 2, card: card(12) });
    await run.done({ found: 2, processed: 250, reason: "end_pages" });
    await search.waitFor();
    expect(await cards().locator(".result-card-kicker").allTextContents()).toEqual(["Unknown — ?", "Electronic — 1999"]);
    expect(await cards().first().locator(".chip").allTextContents()).toEqual(["Have -", "Want 9", "From N/A€"]);
    await expectAccessible(page, "sellers search tab with results", { strict: ["heading-order"] });
    await cards().first().getByRole("button", { name: "Discogs ↗" }).click();
    await expect
      .poll(() => calls("plugin:opener|open_url").map((c: Row) => c.url))
      .toEqual(["https://www.discogs.com/release/1011"]);

    for (const { done, banner } of [
      { done: { reason: "error", message: 'No se encontro ningun vendedor con el nombre "bob".' }, banner: "That seller was not found." },
      { done: { found: 0, processed: 0, reason: "empty_inventory" }, banner: "The inventory has no releases that match the filters." },
      { done: { reason: "error", message: "Discogs respondio (500)" }, banner: "Discogs respondio (500)" },
    ]) {
      await search.click();
      const failing = await runs.next();
      await failing.done(done);
      await page.getByRole("alert").getByText(banner).waitFor();
      expect(await cards().count()).toBe(0);
    }
  });

  it("refuses a number field that cannot be sent, in both tabs, and sends nothing", async () => {
    const { page } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [{ user_id: id, seller_username: "bob" }]);
      await fake.insertRows("user_saved_seller_releases", [storedRow(id, 1)]);
    });
    const type = async (label: string, text: string) => {
      const field = page.getByLabel(label, { exact: true });
      await field.click();
      await field.press("Control+a");
      await field.pressSequentially(text);
    };
    await page.getByLabel("Seller", { exact: true }).fill("bob");
    for (const [label, text, shown, emptied] of [
      ["Year from", "1995.5", "Year from: enter a whole number."],
      ["Results limit", "2.5", "Results limit: enter a whole number."],
      ["Results limit", "-", "Results limit: enter a valid number.", "emptied"],
    ]) {
      if (emptied) await page.getByLabel(label, { exact: true }).fill("");
      await type(label, text);
      await page.getByRole("button", { name: "Search inventory" }).click();
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe(shown);
      await page.getByLabel(label, { exact: true }).fill("0");
    }
    await page.getByRole("tab", { name: "Saved (1)" }).click();
    await page.getByRole("button", { name: "bob", exact: true }).click();
    await page.getByRole("heading", { name: "bob" }).waitFor();
    await type("Maximum for sale", "1.5");
    await page.getByRole("button", { name: "Search inventory" }).click();
    await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Maximum for sale: enter a whole number.");
    expect(calls("start_seller_inventory_search")).toEqual([]);
    expect(calls("verify_saved_seller_releases")).toEqual([]);
  });

  it("refreshes a saved seller typed in the search tab, and stops only the search tab's run when the page is left", async () => {
    const { page } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [{ user_id: id, seller_username: "bob" }]);
      await fake.insertRows("user_saved_seller_releases", [storedRow(id, 1)]);
    });
    await page.getByLabel("Seller", { exact: true }).fill(" bob ");
    await page.getByRole("button", { name: "Refresh saved" }).click();
    const job = await runs.next();
    expect(job.args).toMatchObject({ sellerUsername: "bob", knownListingIds: [1] });
    expect(await page.getByRole("button", { name: "Refreshing..." }).isDisabled()).toBe(true);
    // Saving again while the job runs changes nothing.
    expect((await rowsOf("user_saved_sellers")).length).toBe(1);

    await page.getByRole("button", { name: "Search inventory" }).click();
    const searchRun = await runs.next();
    await page.getByRole("button", { name: "Searching..." }).waitFor();
    await sidebar("Grooveseek").click();
    await page.waitForURL("**/search/");
    await expect.poll(() => calls("cancel_discogs_search")).toEqual([{ searchId: searchRun.id }]);

    // The job outlives the page: back on it, its entry is still running.
    await sidebar("Sellers").click();
    await page.waitForURL("**/sellers/");
    await strip().getByText("Refreshing... bob").waitFor();
    await job.status({ page: 1, total_pages: 1, total_items: 1, found: 0, processed: 0 });
    await strip().getByText("1 on sale / 0 saved").waitFor();
    // Its end reloads the list of this visit too.
    await page.getByRole("tab", { name: "Saved (1)" }).click();
    await savedRow("bob").getByText("Page 1/1 · 0 saved").waitFor();
    await job.done({ found: 0, processed: 0, reason: "end_pages" });
    await savedRow("bob").getByText(/^1 records — Last refreshed: /).waitFor();
  });

  it("exports the results as CSV byte for byte under the seller's file name, and shows a failed save", async () => {
    const { page } = await openSellers();
    await page.getByLabel("Seller", { exact: true }).fill("  vinyl/shop  ");
    await page.getByRole("button", { name: "Search inventory" }).click();
    const run = await runs.next();
    await run.item({
      idx: 1,
      card: card(5, { title: 'Say "Hi"', year: null, genres: ["Electronic", "House"], styles: [], formats: ["Vinyl", "LP"], has_youtube: true, rating: null, condition: null, version_count: null, lowest_price: 12.5 }),
    });
    await run.item({ idx: 2, card: card(6, { uri: "https://www.discogs.com/sell/item/6", have: null, want: 0 }) });
    await run.item({ idx: 3, card: card(7, { uri: "" }) });
    await run.done({ found: 3, processed: 3, reason: "end_pages" });

    await page.getByRole("button", { name: "CSV (3) ↧" }).click();
    await page.getByText("CSV saved to Downloads.").waitFor();
    const [saved] = calls("save_csv_to_downloads");
    expect(saved.filename).toMatch(/^grooveseek-seller-vinyl-shop-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.csv$/);
    expect(saved.content).toBe(
      "\uFEFF" +
        [
          '"seller","listing_id","release_id","title","artist","year","condition","price","have","want","version_count","genres","styles","formats","country","has_youtube","num_for_sale","rating","discogs_url"',
          '"vinyl/shop","5","1005","Say ""Hi""","Artist","","","12.5","5","9","","Electronic | House","","Vinyl | LP","Germany","true","1","","https://www.discogs.com/release/1005"',
          '"vinyl/shop","6","1006","Title 6","Artist","1999","Near Mint (NM or M-)","10","","0","2","Electronic","Techno","Vinyl","Germany","false","1","4.5","https://www.discogs.com/sell/item/6"',
          '"vinyl/shop","7","1007","Title 7","Artist","1999","Near Mint (NM or M-)","10","5","9","2","Electronic","Techno","Vinyl","Germany","false","1","4.5","#"',
        ].join("\r\n"),
    );

    browser.native.handle("save_csv_to_downloads", () => {
      throw "Permission denied (os error 13)";
    });
    await page.getByRole("button", { name: "CSV (3) ↧" }).click();
    await page.getByRole("alert").getByText("Could not save the CSV in the Downloads folder: there is no permission to write there.").waitFor();
  });

  it("lists saved sellers newest first with their counts, reads past the row cap, and deletes after confirming", async () => {
    const { page, userId } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [
        { user_id: id, seller_username: "bob", added_at: "2026-10-01T00:00:00.000Z", last_refreshed_at: "2026-12-01T10:00:00.000Z" },
        { user_id: id, seller_username: "carl", added_at: "2026-11-01T00:00:00.000Z", last_refreshed_at: null },
      ]);
      await fake.insertRows("user_saved_seller_releases", [
        storedRow(id, 1),
        storedRow(id, 2),
        storedRow(id, 3, { still_for_sale: false }),
        ...Array.from({ length: 1001 }, (_, n) => storedRow(id, 5000 + n, { seller_username: "carl" })),
      ]);
    });
    const dialogs: string[] = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    await page.getByRole("tab", { name: "Saved (2)" }).click();
    await savedRow("bob").getByText(/^2 records — Last refreshed: /).waitFor();
    expect(await page.getByTestId("saved-seller").locator(".sellers-saved-name").allTextContents()).toEqual(["carl", "✓ bob"]);
    await savedRow("carl").getByText("1001 records — Never refreshed").waitFor();
    await expectAccessible(page, "saved sellers list");

    await savedRow("carl").getByRole("button", { name: "Refresh" }).click();
    const run = await runs.next();
    expect((run.args.knownListingIds as number[]).length).toBe(1001);

    await fake.fail({ method: "DELETE", path: "/rest/v1/user_saved_seller_releases", status: 500, body: { message: "delete refused" }, times: 1 });
    await savedRow("bob").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alert").getByText("delete refused").waitFor();
    expect(await savedRow("bob").count()).toBe(1);

    await savedRow("bob").getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => savedRow("bob").count()).toBe(0);
    expect(dialogs).toEqual(Array(2).fill("Delete saved seller “bob” and all of their saved releases?"));
    expect(calls("delete_seller_refresh_cache")).toEqual(Array(2).fill({ userId, sellerUsername: "bob" }));
    expect((await rowsOf("user_saved_sellers")).map((r) => r.seller_username)).toEqual(["carl"]);
    expect((await rowsOf("user_saved_seller_releases")).some((r) => r.seller_username === "bob")).toBe(false);
    await page.getByRole("tab", { name: "Saved (1)" }).waitFor();
  });

  it("searches a saved seller's rows by the static filters with a live re-check, and reopens on that seller", async () => {
    const { page, userId } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [{ user_id: id, seller_username: "bob" }]);
      await fake.insertRows("user_saved_seller_releases", [
        storedRow(id, 1, { year: 1995 }),
        storedRow(id, 2, { year: 2001, genres: ["Rock"] }),
        storedRow(id, 3, { year: 1999, genres: ["Electronic", "Funk / Soul"], price: 30 }),
        storedRow(id, 4, { year: null }),
        storedRow(id, 5, { year: 1992, genres: ["Funk / Soul"], price: 12, still_for_sale: false }),
      ]);
    });
    await page.getByRole("tab", { name: "Saved (1)" }).click();
    await page.getByRole("button", { name: "bob", exact: true }).click();
    await page.getByRole("heading", { name: "bob" }).waitFor();
    await page.getByText("Press Search to apply the filters to the saved releases.").waitFor();
    const genres = page.getByRole("list", { name: "Genres" });
    await genres.getByRole("button", { name: "Electronic" }).click();
    await genres.getByRole("button", { name: "Funk / Soul" }).click();
    await page.getByLabel("Maximum price").fill("20");
    await page.getByRole("button", { name: "Search inventory" }).click();

    const run = await verifications.next();
    const release = (n: number, price: number) => ({ release_id: 1000 + n, listing_id: n, price, condition: "Very Good (VG)", thumb: "", uri: `/release/${1000 + n}` });
    expect(run.args.userId).toBe(userId);
    expect(run.args.candidates).toEqual([release(1, 10), release(5, 12)]);
    expect(run.args.filters).toEqual({
      ...downloadFilters,
      year_start: 1990,
      year_end: new Date().getFullYear(),
      genres: ["Electronic", "Funk / Soul"],
      precio_maximo: 20,
    });
    await run.status({ message: "Comprobando 2 discos guardados...", page: 1, total_pages: 1, total_items: 2, found: 0, processed: 0 });
    await page.getByText("0 / 2 analyzed · 0 results").waitFor();
    await run.status({ page: 1, total_pages: 1, total_items: 2, found: 0, processed: 1 });
    await run.item({ idx: 1, card: card(1, { condition: "Very Good (VG)" }) });
    await run.status({ page: 1, total_pages: 1, total_items: 2, found: 1, processed: 1 });
    await page.getByText("1 / 2 analyzed · 1 results").waitFor();
    await cards().getByText("Condition Very Good (VG)").waitFor();

    // The search belongs to the provider: leaving and coming back shows it again.
    await sidebar("Grooveseek").click();
    await page.waitForURL("**/search/");
    await sidebar("Sellers").click();
    await page.getByRole("heading", { name: "bob" }).waitFor();
    expect(await cards().count()).toBe(1);
    await run.status({ page: 1, total_pages: 1, total_items: 2, found: 1, processed: 2 });
    await run.done({ found: 1, processed: 2, reason: "end_pages" });
    await statusLine("Search completed.").waitFor();
    await page.getByRole("button", { name: "CSV (1) ↧" }).waitFor();
    await expectAccessible(page, "saved seller with results", { strict: ["heading-order"] });

    // Nothing matches: no live run at all.
    await page.getByLabel("Year from").fill("1900");
    await page.getByLabel("Year to").fill("1901");
    await page.getByRole("button", { name: "Search inventory" }).click();
    await statusLine("No results.").waitFor();
    await page.getByText("No saved release matches the filters.").waitFor();
    expect(verifications.started).toHaveLength(1);

    // Back to the list: it stays there.
    await page.getByRole("button", { name: "← Back to the list" }).click();
    await page.getByText("Pick a saved seller to see their releases.").waitFor();
  });

  it("drops a saved-seller search that was cleared while its rows were being read", async () => {
    const { page } = await openSellers(async (id) => {
      await fake.insertRows("user_saved_sellers", [{ user_id: id, seller_username: "bob" }]);
      await fake.insertRows("user_saved_seller_releases", [storedRow(id, 1)]);
    });
    page.on("dialog", (dialog) => void dialog.accept());
    await page.getByRole("tab", { name: "Saved (1)" }).click();
    await page.getByRole("button", { name: "bob", exact: true }).click();
    await fake.hold({ method: "GET", path: "/rest/v1/user_saved_seller_releases" });
    await page.getByRole("button", { name: "Search inventory" }).click();
    await fake.waitForHeld(1);
    await page.getByRole("button", { name: "← Back to the list" }).click();
    await savedRow("bob").getByRole("button", { name: "Delete" }).click();
    // The seller is gone (and its search cleared) before its rows are answered.
    await expect.poll(() => savedRow("bob").count()).toBe(0);
    await fake.release();
    // Had the old search written its end, the page would open on the deleted seller.
    await sidebar("Grooveseek").click();
    await page.waitForURL("**/search/");
    await sidebar("Sellers").click();
    await page.getByText("Enter a seller and start the search.").waitFor();
    expect(await page.getByRole("tab", { name: "Search", exact: true }).getAttribute("aria-selected")).toBe("true");
    expect(verifications.started).toHaveLength(0);
  });
});
