// 10,000 item events in bursts of 100 into the search page: the longest
// main-thread task, and the page's cost per card beside a bare store append
// in the same page. Prints its figures; GS_BENCH_SCREENSHOT=file.png keeps a picture.
import { expect, it } from "vitest";
import { quietPageCommands, resultCard as card, signInForBench } from "../support/page_fixtures.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const total = 10_000;
const burst = 100;

it("10,000 cards in bursts of 100", async () => {
  await signInForBench(fake, browser, { ...quietPageCommands, start_discogs_search: () => "search-1" });
  const page = browser.page;
  await page.getByRole("button", { name: "Search ⟿" }).click();
  await expect.poll(() => browser.native.callsOf("start_discogs_search").length).toBe(1);
  await page.waitForTimeout(500);

  const cards = Array.from({ length: total }, (_, i) => card(i + 1));
  const result = await page.evaluate(
    async ([list, burstSize]) => {
      const longTasks: number[] = [];
      const observer = new PerformanceObserver((entries) => {
        for (const e of entries.getEntries()) longTasks.push(e.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      const emit = (window as unknown as { __gsFakeEmit: (e: string, p: unknown) => void }).__gsFakeEmit;
      // The store draws in a zero-delay timer after a burst: a timer queued after it runs after the drawing.
      const settle = () => new Promise((r) => setTimeout(r, 0));
      // One burst per task, as the window layer delivers them; the render follows.
      let pageMs = 0;
      for (let at = 0; at < list.length; at += burstSize) {
        const t0 = performance.now();
        for (let i = at; i < at + burstSize; i++)
          emit("discogs-search", { search_id: "search-1", event: "item", payload: { idx: i + 1, card: list[i] } });
        await settle();
        pageMs += performance.now() - t0;
      }
      const shown = document.querySelectorAll(".result-card").length;
      const pager = document.querySelector(".search-pager span")?.textContent ?? "";
      // A bare store in the same page: an array and one listener, nothing drawn.
      const store = { items: [] as unknown[], listeners: [() => {}] };
      let bareMs = 0;
      for (let at = 0; at < list.length; at += burstSize) {
        const t0 = performance.now();
        store.items = store.items.concat(list.slice(at, at + burstSize));
        for (const l of store.listeners) l();
        await settle();
        bareMs += performance.now() - t0;
      }
      await new Promise((r) => setTimeout(r, 100));
      observer.disconnect();
      return { pageMs, bareMs, shown, pager, longTasks };
    },
    [cards, burst] as const,
  );
  if (process.env.GS_BENCH_SCREENSHOT) await page.screenshot({ path: process.env.GS_BENCH_SCREENSHOT });
  const perCard = (ms: number) => `${((ms / total) * 1000).toFixed(1)} µs`;
  const over50 = result.longTasks.filter((d) => d > 50);
  console.log(`events: ${total} in bursts of ${burst}; cards shown: ${result.shown}; ${result.pager}`);
  console.log(`long tasks: ${result.longTasks.length}, over 50 ms: ${over50.length}, longest: ${Math.max(0, ...result.longTasks).toFixed(1)} ms`);
  console.log(`per card, page: ${perCard(result.pageMs)}; bare store append: ${perCard(result.bareMs)} (both including one zero-delay timer per burst); the page's own share: ${perCard(result.pageMs - result.bareMs)}`);
  expect(result.pager).toBe("Page 1 of 100");
});
