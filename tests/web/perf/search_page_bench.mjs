// Benchmark (run by hand, not by the tests): 10,000 item events in bursts of
// 100 into the search page in Chromium. Reports the longest main-thread task
// and the page's cost per card beside a bare store append in the same page.
//
//   node tests/web/perf/search_page_bench.mjs
//
// Builds the export against the fake account service first (about a minute).
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startAccountService } from "../../fakes/account_service.mjs";
import { fakeAdmin } from "../support/fake_admin.mjs";
import { openBrowser, signIn, startSite } from "../support/browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../../web/frontend");
const total = 10_000;
const burst = 100;

const card = (n) => ({
  title: `Title ${n}`,
  artist: `Artist ${n}`,
  year: 1990 + (n % 30),
  have: n % 500,
  want: n % 300,
  genres: ["Electronic"],
  styles: ["EBM", "Industrial"],
  formats: ["Vinyl", "LP"],
  country: "Germany",
  has_youtube: n % 2 === 0,
  num_for_sale: n % 7,
  lowest_price: n % 5 === 0 ? null : 5 + (n % 40),
  rating: null,
  uri: `/release/${100000 + n}-Title-${n}`,
  thumb: "",
});

const fake = await startAccountService();
const exportDir = await mkdtemp(path.join(frontend, ".next", "cache", "grooveseek-bench-"));
try {
  await promisify(execFile)(process.execPath, [path.join(frontend, "node_modules/next/dist/bin/next"), "build"], {
    cwd: frontend,
    env: {
      ...process.env,
      NEXT_TELEMETRY_DISABLED: "1",
      NEXT_PUBLIC_SUPABASE_URL: fake.url,
      NEXT_PUBLIC_SUPABASE_ANON_KEY: fake.anonKey,
      NEXT_PUBLIC_CATALOG_SERVER_URL: "http://127.0.0.1:9",
      GS_EXPORT_DIR: exportDir,
    },
    maxBuffer: 64 * 1024 * 1024,
  });
  const site = await startSite(exportDir);
  const browser = await openBrowser(site);
  try {
    await browser.fresh({
      load_catalog_dsn: () => "",
      list_saved_searches: () => [],
      find_running_saved_search: () => null,
      cancel_discogs_search: () => null,
      fetch_rater_ratings: () => [],
      start_discogs_search: () => "search-1",
    });
    await fakeAdmin(fake.url).addUser({
      email: "bench@example.com",
      password: "secret-1",
      profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z", is_admin: true },
    });
    const { page } = browser;
    await signIn(browser, { email: "bench@example.com", password: "secret-1" });
    await page.waitForURL("**/search/");
    await page.getByRole("button", { name: "Search ⟿" }).click();
    await page.waitForFunction(() => document.querySelector("[role=status]")?.textContent?.startsWith("Conectando"));
    await new Promise((r) => setTimeout(r, 500));

    const cards = Array.from({ length: total }, (_, i) => card(i + 1));
    const result = await page.evaluate(
      async ([list, burstSize]) => {
        const longTasks = [];
        const observer = new PerformanceObserver((entries) => {
          for (const e of entries.getEntries()) longTasks.push(e.duration);
        });
        observer.observe({ type: "longtask", buffered: false });
        const nextFrame = () => new Promise((r) => setTimeout(r, 0));
        const emit = window.__gsFakeEmit;

        // The page: every burst is one task, as the window layer delivers them; the
        // store's render follows in its own task.
        let pageMs = 0;
        for (let at = 0; at < list.length; at += burstSize) {
          const t0 = performance.now();
          for (let i = at; i < at + burstSize; i++) emit("discogs-search", { search_id: "search-1", event: "item", payload: { idx: i + 1, card: list[i] } });
          await nextFrame();
          await new Promise((r) => requestAnimationFrame(() => r()));
          pageMs += performance.now() - t0;
        }
        const shown = document.querySelectorAll(".result-card").length;

        // A bare store in the same page: an array and one listener, no rendering.
        const store = { items: [], listeners: [() => {}] };
        let bareMs = 0;
        for (let at = 0; at < list.length; at += burstSize) {
          const t0 = performance.now();
          for (let i = at; i < at + burstSize; i++) {
            store.items = store.items.concat([list[i]]);
            for (const l of store.listeners) l();
          }
          await nextFrame();
          await new Promise((r) => requestAnimationFrame(() => r()));
          bareMs += performance.now() - t0;
        }
        await nextFrame();
        observer.disconnect();
        return { pageMs, bareMs, shown, longTasks, pager: document.querySelector(".search-pager span")?.textContent };
      },
      [cards, burst],
    );
    const perCard = (ms) => `${((ms / total) * 1000).toFixed(1)} µs`;
    console.log(JSON.stringify({ ...result, longTasks: undefined }, null, 0));
    console.log(`events: ${total} in bursts of ${burst}; cards on the page: ${result.shown}; ${result.pager}`);
    console.log(`main-thread tasks over 50 ms: ${result.longTasks.filter((d) => d > 50).length}; longest task: ${Math.max(0, ...result.longTasks).toFixed(1)} ms`);
    console.log(`page, per card (with frames): ${perCard(result.pageMs)}; bare store append, per card (with frames): ${perCard(result.bareMs)}`);
  } finally {
    await browser.close();
    await site.close();
  }
} finally {
  await fake.close();
  await rm(exportDir, { recursive: true, force: true });
}
