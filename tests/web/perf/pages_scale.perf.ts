// Long result lists in Chromium, each figure beside a reference measured in the
// same run, repetitions interleaved (A B A B):
// - 10,000 cards streamed in bursts of 100 into the sellers page and into the
//   search page: total time, tasks over 50 ms, and the sellers/search ratio;
// - a sort change on the search page with 10,000 and 50,000 cards: time to the
//   next frame and until the cards are reordered, the longest task and the
//   longest gap between ticks of a 0 ms timer (which shows tasks under 50 ms
//   too), beside sorting the same cards alone in the page;
// - filter and sort changes on the Bandcamp page with 20,000 releases: the
//   same times, the longest task and (sorts) the longest timer gap;
// - reopening a recent search of 5,000 and 20,000 cards, finished and
//   unfinished (resumed): time until its pages show, the longest task and the
//   longest timer gap.
// Prints its figures; no part of the tests (npm run bench:pages).
// GS_BENCH_CPU_SLOWDOWN=N runs the page N times slower (Chromium's CPU
// throttling): a task that stays under 50 ms there has that much room here.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bandcampRelease, quietPageCommands, resultCard, signInForBench } from "../support/page_fixtures.mjs";
import { savedSearchCommands } from "../support/native_fake.mjs";
import { browserSuite } from "../support/suite.mjs";
import { longestGap, watchGaps } from "../support/timer_gaps.mjs";

const { fake, browser } = browserSuite({ freshPage: false });
const burst = 100;
const rounds = 3;

// Spread values, so that each order moves most cards.
const card = (n: number) =>
  resultCard(n, {
    have: (n * 7919) % 500,
    want: (n * 104729) % 300,
    lowest_price: n % 5 === 0 ? null : 5 + ((n * 31) % 40),
    listing_id: 500000 + n,
    release_id: 100000 + n,
    condition: "Near Mint (NM or M-)",
  });

const release = (n: number) =>
  bandcampRelease(n, {
    price: 1 + (n % 20),
    supportersCount: (n * 7919) % 300,
    tags: ["ebm", n % 3 === 0 ? "london" : "berlin"],
    year: 1990 + (n % 30),
  });

interface StreamResult {
  totalMs: number;
  longTasks: number[];
  shown: number;
}

/**
 * Emits the cards of one run in bursts, one burst per task as the window layer
 * delivers them, and waits after each for the store's batch and the drawing.
 * The wait hops through a message so that no timer nests (no 4 ms clamp).
 */
async function stream(page: Page, event: string, searchId: string, cards: unknown[], selector: string): Promise<StreamResult> {
  return page.evaluate(
    async ([eventName, id, list, size, cardSelector]) => {
      const longTasks: number[] = [];
      const observer = new PerformanceObserver((entries) => {
        for (const e of entries.getEntries()) longTasks.push(e.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      const channel = new MessageChannel();
      const hop = () =>
        new Promise<void>((resolve) => {
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      const afterBatch = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
      const emit = (window as unknown as { __gsFakeEmit: (e: string, p: unknown) => void }).__gsFakeEmit;
      await hop();
      const t0 = performance.now();
      for (let at = 0; at < list.length; at += size) {
        for (let i = at; i < Math.min(list.length, at + size); i++)
          emit(eventName, { search_id: id, event: "item", payload: eventName === "bandcamp-search" ? { item: list[i] } : { idx: i + 1, card: list[i] } });
        await afterBatch();
        await hop();
      }
      const totalMs = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      return { totalMs, longTasks, shown: document.querySelectorAll(cardSelector).length };
    },
    [event, searchId, cards, burst, selector] as const,
  );
}

/**
 * Sets a select (by its label text) in the page and answers the time to the next
 * frame, the time until the first card shown changed (`firstCard` names it), and
 * the longest task in between.
 */
async function changeSelect(page: Page, label: string, value: string, firstCard: string) {
  await watchGaps(page);
  const changed = await page.evaluate(
    async ([labelText, next, cardSelector]) => {
      const field = [...document.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === labelText);
      const select = field?.querySelector("select");
      if (!select) throw new Error(`no select ${labelText}`);
      const first = () => document.querySelector(cardSelector)?.textContent ?? "";
      const before = first();
      const longTasks: number[] = [];
      const observer = new PerformanceObserver((entries) => {
        for (const e of entries.getEntries()) longTasks.push(e.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
      const t0 = performance.now();
      select.value = next;
      select.dispatchEvent(new Event("change", { bubbles: true }));
      await frame();
      const ms = performance.now() - t0;
      let drawnMs = ms;
      while (first() === before && performance.now() - t0 < 3000) {
        await frame();
        drawnMs = performance.now() - t0;
      }
      await new Promise((r) => setTimeout(r, 100));
      observer.disconnect();
      return { ms, drawnMs, longest: Math.max(0, ...longTasks) };
    },
    [label, value, firstCard] as const,
  );
  return { ...changed, longestGap: await longestGap(page) };
}

/** Sorts the same cards alone in the page, the way the page orders them: the sort's own cost. */
async function bareSort(page: Page, cards: unknown[], field: "lowest_price" | "have" | "want", ascending: boolean) {
  return page.evaluate(
    ([list, key, asc]) => {
      const t0 = performance.now();
      const sign = asc ? 1 : -1;
      const valueOf = (c: Record<string, unknown>) => (typeof c[key] === "number" ? (c[key] as number) : asc ? Infinity : -Infinity);
      [...(list as Record<string, unknown>[])].sort((a, b) => {
        const x = valueOf(a);
        const y = valueOf(b);
        return x === y ? 0 : x < y ? -sign : sign;
      });
      return performance.now() - t0;
    },
    [cards, field, ascending] as const,
  );
}

async function openSignedIn() {
  await browser.fresh();
  let searches = 0;
  let sellers = 0;
  await signInForBench(fake, browser, {
    ...quietPageCommands,
    cancel_bandcamp_search: () => null,
    start_discogs_search: () => `search-${++searches}`,
    start_seller_inventory_search: () => `seller-search-${++sellers}`,
    start_bandcamp_search: () => "bandcamp-search-1",
  });
  const slowdown = Number(process.env.GS_BENCH_CPU_SLOWDOWN ?? "1");
  if (slowdown > 1) {
    const cdp = await browser.page.context().newCDPSession(browser.page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
    console.log(`CPU slowed down ${slowdown} times`);
  }
  return { searchId: () => `search-${searches}`, sellerId: () => `seller-search-${sellers}` };
}

const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

it("10,000 cards in bursts of 100: sellers page beside the search page", async () => {
  const ids = await openSignedIn();
  const page = browser.page;
  const cards = Array.from({ length: 10_000 }, (_, i) => card(i + 1));
  const search: StreamResult[] = [];
  const sellers: StreamResult[] = [];
  for (let round = 0; round < rounds; round++) {
    await page.getByRole("button", { name: "Grooveseek", exact: true }).click();
    await page.waitForURL("**/search/");
    const startedSearches = browser.native.callsOf("start_discogs_search").length;
    await page.getByRole("button", { name: "Search ⟿" }).click();
    await expect.poll(() => browser.native.callsOf("start_discogs_search").length).toBe(startedSearches + 1);
    await page.waitForTimeout(300);
    search.push(await stream(page, "discogs-search", ids.searchId(), cards, ".result-card"));
    await page.getByRole("button", { name: "Stop" }).click();

    await page.getByRole("button", { name: "Sellers", exact: true }).click();
    await page.waitForURL("**/sellers/");
    await page.getByLabel("Seller", { exact: true }).fill("bench-seller");
    const startedSellers = browser.native.callsOf("start_seller_inventory_search").length;
    await page.getByRole("button", { name: "Search inventory", exact: true }).click();
    await expect.poll(() => browser.native.callsOf("start_seller_inventory_search").length).toBe(startedSellers + 1);
    await page.waitForTimeout(300);
    sellers.push(await stream(page, "discogs-search", ids.sellerId(), cards, ".seller-card"));
    expect(await page.locator(".search-pager span").first().textContent()).toBe("Page 1 of 100");
    await page.getByRole("button", { name: "Stop" }).click();
  }
  for (let i = 0; i < rounds; i++) {
    const s = search[i];
    const v = sellers[i];
    console.log(
      `round ${i + 1}: search ${fmt(s.totalMs)} (tasks > 50 ms: ${s.longTasks.filter((d) => d > 50).length}, longest ${fmt(Math.max(0, ...s.longTasks))}); ` +
        `sellers ${fmt(v.totalMs)} (tasks > 50 ms: ${v.longTasks.filter((d) => d > 50).length}, longest ${fmt(Math.max(0, ...v.longTasks))}); ratio ${(v.totalMs / s.totalMs).toFixed(2)}`,
    );
  }
  console.log(`median ratio sellers/search: ${median(sellers.map((v, i) => v.totalMs / search[i].totalMs)).toFixed(2)}; cards drawn per page: ${sellers[0].shown}`);
});

it("a sort change with 10,000 and 50,000 cards on the search page", async () => {
  const ids = await openSignedIn();
  const page = browser.page;
  for (const size of [10_000, 50_000]) {
    const cards = Array.from({ length: size }, (_, i) => card(i + 1));
    const started = browser.native.callsOf("start_discogs_search").length;
    await page.getByRole("button", { name: "Search ⟿" }).click();
    await expect.poll(() => browser.native.callsOf("start_discogs_search").length).toBe(started + 1);
    await page.waitForTimeout(300);
    await stream(page, "discogs-search", ids.searchId(), cards, ".result-card");
    await page.getByRole("button", { name: "Stop" }).click();
    const orders = [
      ["price:asc", "lowest_price", true],
      ["have:desc", "have", false],
      ["want:asc", "want", true],
      ["none:asc", null, true],
    ] as const;
    for (let round = 0; round < rounds; round++) {
      const line: string[] = [];
      for (const [order, field, asc] of orders) {
        const changed = await changeSelect(page, "Sort by", order, ".result-card .result-card-title");
        const reference = field === null ? 0 : await bareSort(page, cards, field, asc);
        line.push(
          `${order} next frame ${fmt(changed.ms)}, cards reordered ${fmt(changed.drawnMs)}, longest task ${fmt(changed.longest)}, longest gap ${fmt(changed.longestGap)} (sort alone ${fmt(reference)})`,
        );
      }
      console.log(`${size} cards, round ${round + 1}: ${line.join("; ")}`);
    }
  }
});

it("filter and sort changes on the Bandcamp page with 20,000 releases", async () => {
  await openSignedIn();
  const page = browser.page;
  await page.getByRole("button", { name: "Bandcamp Grooveseek" }).click();
  await page.waitForURL("**/bandcamp/");
  await page.getByRole("heading", { name: "Bandcamp search" }).waitFor();
  await page.getByLabel("house, deep house, detroit").fill("ebm");
  await page.getByRole("button", { name: "Search", exact: true }).click();
  await expect.poll(() => browser.native.callsOf("start_bandcamp_search").length).toBe(1);
  await page.waitForTimeout(300);
  const releases = Array.from({ length: 20_000 }, (_, i) => release(i + 1));
  await stream(page, "bandcamp-search", "bandcamp-search-1", releases, ".bandcamp-card");
  browser.native.emit(page, "bandcamp-search", { search_id: "bandcamp-search-1", event: "done", payload: { reason: "complete" } });
  await page.waitForTimeout(500);
  for (let round = 0; round < rounds; round++) {
    const line: string[] = [];
    for (const [label, value] of [
      ["Sort by", "year"],
      ["Sort by", "supporters"],
    ] as const) {
      const changed = await changeSelect(page, label, value, ".bandcamp-card strong");
      line.push(
        `sort ${value}: next frame ${fmt(changed.ms)}, cards reordered ${fmt(changed.drawnMs)}, longest task ${fmt(changed.longest)}, longest gap ${fmt(changed.longestGap)}`,
      );
    }
    for (const checked of [true, false]) {
      const changed = await page.evaluate(async (on) => {
        const field = [...document.querySelectorAll("label.check")].find((l) => l.querySelector("span")?.textContent === "Only 0");
        const box = field?.querySelector<HTMLInputElement>("input[type=checkbox]");
        if (!box) throw new Error("no checkbox");
        const longTasks: number[] = [];
        const observer = new PerformanceObserver((entries) => {
          for (const e of entries.getEntries()) longTasks.push(e.duration);
        });
        observer.observe({ type: "longtask", buffered: false });
        const t0 = performance.now();
        if (box.checked !== on) box.click();
        for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => r(null)));
        const ms = performance.now() - t0;
        await new Promise((r) => setTimeout(r, 100));
        observer.disconnect();
        return { ms, longest: Math.max(0, ...longTasks) };
      }, checked);
      line.push(`"Only 0" ${checked ? "on" : "off"}: ${fmt(changed.ms)} to the third frame, longest task ${fmt(changed.longest)}`);
    }
    console.log(`20,000 releases, round ${round + 1}: ${line.join("; ")}`);
  }
});

it("reopening a recent search of 5,000 and 20,000 cards on the search page", async () => {
  await openSignedIn();
  const page = browser.page;
  const saved: Record<string, unknown> = {};
  const summaries: unknown[] = [];
  for (const [size, status] of [
    [5_000, "completed"],
    [20_000, "completed"],
    [5_000, "aborted"],
    [20_000, "aborted"],
  ] as const) {
    const id = `saved-${size}-${status}`;
    summaries.push({ id, userId: "u", label: `Saved ${size} ${status}`, status, resultCount: size, favorite: false, createdAt: "1700000000000", updatedAt: "1700000000000" });
    saved[id] = {
      ...(summaries.at(-1) as object),
      resumeState: { offset: 0, in_page: 0, processed: size, found: size, filters: { year_start: 1988, year_end: 1989 } },
      items: Array.from({ length: size }, (_, i) => card(i + 1)),
    };
  }
  browser.native.handle("list_saved_searches", () => summaries);
  for (const [cmd, handler] of Object.entries(savedSearchCommands((id: string) => saved[id]))) browser.native.handle(cmd, handler);
  browser.native.handle("start_remote_hybrid_search", () => "remote-hybrid-1");
  browser.native.handle("cancel_remote_hybrid_search", () => null);
  for (let round = 0; round < rounds; round++) {
    const line: string[] = [];
    for (const id of Object.keys(saved)) {
      await page.reload();
      await page.waitForURL("**/search/");
      await page.getByRole("button", { name: `Recent searches (${summaries.length})` }).click();
      const entry = page.getByRole("button", { name: new RegExp(`^Saved ${id.slice(6).replace("-", " ")}`) });
      await entry.waitFor();
      await page.evaluate(() => {
        const w = window as unknown as { __gsLongTasks: number[]; __gsObserver: PerformanceObserver };
        w.__gsLongTasks = [];
        w.__gsObserver = new PerformanceObserver((entries) => {
          for (const e of entries.getEntries()) w.__gsLongTasks.push(e.duration);
        });
        w.__gsObserver.observe({ type: "longtask", buffered: false });
      });
      await watchGaps(page);
      const t0 = Date.now();
      await entry.click();
      const size = (saved[id] as { items: unknown[] }).items.length;
      await expect.poll(() => page.locator(".search-pager span").first().textContent(), { timeout: 20_000 }).toBe(`Page 1 of ${size / 100}`);
      const shownMs = Date.now() - t0;
      await page.waitForTimeout(300);
      const longest = await page.evaluate(() => {
        const w = window as unknown as { __gsLongTasks: number[]; __gsObserver: PerformanceObserver };
        w.__gsObserver.disconnect();
        return Math.max(0, ...w.__gsLongTasks);
      });
      const gap = await longestGap(page);
      line.push(`${id.slice(6)}: all pages shown ${fmt(shownMs)}, longest task ${fmt(longest)}, longest gap ${fmt(gap)}`);
    }
    console.log(`reopen round ${round + 1}: ${line.join("; ")}`);
  }
});
