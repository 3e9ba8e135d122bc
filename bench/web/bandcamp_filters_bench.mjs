// Filtering and sorting 20,000 Bandcamp releases on the Bandcamp page, in
// Debian's Chromium: every filter change should leave no main-thread task
// over 50 ms. Run by hand (CI does not run it):
//   node bench/web/bandcamp_filters_bench.mjs [--export DIR] [--releases N]
// Without --export it builds the pages against a loopback account fake first.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { startAccountService } from "../../tests/fakes/account_service.mjs";
import { installNativeFake } from "../../tests/web/support/native_fake.mjs";
import { startStaticServer } from "../../tests/web/support/static_server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../web/frontend");
const { chromium } = await import(pathToFileURL(path.join(frontend, "node_modules/playwright-core/index.mjs")).href);

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const count = Number(option("--releases", "20000"));

const words = ["night", "drive", "cold", "wave", "dark", "room", "signal", "body", "echo", "mirror", "steel", "velvet"];
const places = ["london", "paris", "berlin", "japan", "lyon", "tokyo", "spain", "brooklyn", "ebm", "oslo"];
const types = ["public_collectors_exact", "visible_lower_bound", "unavailable"];

/** Releases shaped like a real search's: varied titles, years, tags and supporter counts. */
function releases(n) {
  const out = [];
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = (list) => list[Math.floor(next() * list.length)];
  for (let i = 1; i <= n; i += 1) {
    const year = next() < 0.1 ? null : 1970 + Math.floor(next() * 56);
    const title = `${pick(words)} ${pick(words)}${next() < 0.2 ? ` ${1980 + Math.floor(next() * 40)}` : ""}${next() < 0.05 ? " 1995-1997" : ""}`;
    const tags = Array.from({ length: 1 + Math.floor(next() * 8) }, () => pick(words)).concat(pick(places));
    out.push({
      artist: `${pick(words)} ${pick(words)}`,
      currency: "EUR",
      description: "",
      error: "",
      label: pick(words),
      location: pick(places),
      matchedTags: ["ebm"],
      price: Math.round(next() * 2000) / 100,
      releaseDate: "",
      releaseType: next() < 0.2 ? "track" : "album",
      sourcePosition: i,
      supportersCount: Math.floor(next() * 200),
      supportersCountType: pick(types),
      tags,
      thumb: "",
      title,
      trackCount: 1 + Math.floor(next() * 12),
      uri: `https://label${i}.bandcamp.com/album/release-${i}`,
      year,
    });
  }
  return out;
}

async function buildExport(fake) {
  const exports = path.join(frontend, ".next", "cache", "grooveseek-test-exports");
  await mkdir(exports, { recursive: true });
  const dir = await mkdtemp(path.join(exports, "bench-"));
  await promisify(execFile)(process.execPath, [path.join(frontend, "node_modules/next/dist/bin/next"), "build"], {
    cwd: frontend,
    env: { ...process.env, NEXT_TELEMETRY_DISABLED: "1", NEXT_PUBLIC_SUPABASE_URL: fake.url, NEXT_PUBLIC_SUPABASE_ANON_KEY: fake.anonKey, GS_EXPORT_DIR: dir },
    maxBuffer: 64 * 1024 * 1024,
  });
  return dir;
}

const fake = await startAccountService();
const givenExport = option("--export", null);
const exportDir = givenExport ?? (await buildExport(fake));
const site = await startStaticServer(exportDir);
const profile = await mkdtemp(path.join(os.tmpdir(), "grooveseek-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  viewport: { width: 1440, height: 960 },
});

try {
  const items = releases(count);
  const summary = { id: "big", source: "bandcamp", label: "ebm", status: "completed", resultCount: count, favorite: false, createdAt: "1", updatedAt: "1" };
  await installNativeFake(context, {
    check_app_update: () => ({ available: false, required: false, version: null, notes: null, date: null }),
    find_running_saved_search: () => null,
    list_saved_searches: () => [summary],
    load_saved_search: () => ({ ...summary, resumeState: { tags: ["ebm"] }, items }),
  });
  fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z" } });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${site.url}/login/`);
  await page.getByLabel("Email").fill("ana@example.com");
  await page.getByLabel("Password", { exact: true }).fill("secret-1");
  await page.getByRole("button", { name: /Enter Grooveseek/ }).click();
  await page.waitForURL("**/search/");
  await page.getByRole("button", { name: "Bandcamp Grooveseek" }).click();
  await page.waitForURL("**/bandcamp/");
  await page.getByRole("button", { name: /Recent searches/ }).click();
  const loadStart = Date.now();
  await page.getByRole("button", { name: /^ebm/ }).click();
  await page.locator('[data-counter="results"] dd').filter({ hasNotText: /^0$/ }).waitFor({ timeout: 120_000 });
  const loadMs = Date.now() - loadStart;

  // Long tasks from here on: every change below.
  await page.evaluate(() => {
    const w = window;
    w.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask" });
  });

  /**
   * Runs one change, answering the time until the page was quiet again (no DOM change for 300 ms, the
   * deferred list included) and the long tasks that started after the change.
   */
  const measure = async (label, change) => {
    const start = await page.evaluate(() => performance.now());
    await change();
    const end = await page.evaluate(
      () =>
        new Promise((resolve) => {
          let last = performance.now();
          const seen = new MutationObserver(() => (last = performance.now()));
          seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
          const check = () => {
            if (performance.now() - last >= 300) {
              seen.disconnect();
              resolve(last);
            } else setTimeout(check, 50);
          };
          setTimeout(check, 50);
        }),
    );
    const tasks = await page.evaluate((from) => window.__longTasks.filter((t) => t.start >= from), start);
    return { label, ms: Math.round(end - start), longTasks: tasks.map((t) => Math.round(t.duration)) };
  };

  const results = [];
  const text = page.getByRole("textbox", { name: "Text filter" });
  for (const [i, ch] of [..."dark"].entries()) {
    results.push(await measure(`text filter "${"dark".slice(0, i + 1)}"`, () => text.press(ch)));
  }
  results.push(await measure("text filter cleared", () => text.fill("")));
  results.push(await measure("year min 1990", () => page.getByLabel("Minimum year").fill("1990")));
  results.push(await measure("year max 1999", () => page.getByLabel("Maximum year").fill("1999")));
  results.push(await measure("years from titles on", () => page.getByLabel("Include title years").check()));
  results.push(await measure("years from titles off", () => page.getByLabel("Include title years").uncheck()));
  results.push(await measure("year bounds cleared", async () => {
    await page.getByLabel("Minimum year").fill("");
    await page.getByLabel("Maximum year").fill("");
  }));
  results.push(await measure("people max 150", () => page.getByLabel("Maximum people").fill("150")));
  results.push(await measure("only 0 on", () => page.getByLabel("Only 0").check()));
  results.push(await measure("only 0 off", () => page.getByLabel("Only 0").uncheck()));
  results.push(await measure("maximum tags 4", () => page.getByLabel("Maximum tags").fill("4")));
  results.push(await measure("exclude tags", () => page.getByLabel("Tags to exclude, separated by commas").first().fill("cold, echo")));
  results.push(await measure("filter while searching on", () => page.getByLabel("Filter while searching").check()));
  for (const key of ["year", "supporters", "artist", "title", "position"]) {
    results.push(await measure(`sort by ${key}`, () => page.getByLabel("Sort by").selectOption(key)));
  }
  results.push(await measure("descending", () => page.getByLabel("Ascending / Descending").selectOption("desc")));
  results.push(await measure("page size 500", () => page.getByLabel("Page size").selectOption("500")));

  const filterChanges = results.filter((r) => !r.label.startsWith("sort") && r.label !== "descending" && r.label !== "page size 500");
  const worst = (list) => Math.max(0, ...list.flatMap((r) => r.longTasks));
  console.log(`releases: ${count}; saved search opened and first filtered in ${loadMs} ms`);
  for (const r of results) console.log(`${r.label.padEnd(28)} ${String(r.ms).padStart(5)} ms until quiet; long tasks: ${r.longTasks.join(", ") || "none"}`);
  console.log(`longest task on a filter change: ${worst(filterChanges)} ms (target: none over 50 ms)`);
  console.log(`longest task on a sort or paging change: ${worst(results.filter((r) => !filterChanges.includes(r)))} ms`);
} finally {
  await context.close();
  await site.close();
  await fake.close();
  await rm(profile, { recursive: true, force: true });
  if (!givenExport) await rm(exportDir, { recursive: true, force: true });
}
