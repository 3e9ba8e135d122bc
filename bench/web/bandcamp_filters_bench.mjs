// Filtering and sorting 20,000 Bandcamp releases on the Bandcamp page, in
// Debian's Chromium: every filter change should leave no main-thread task
// over 50 ms. Each change is followed at once by its reference in the same
// page: the same filter or order done bare over the same releases in plain
// script (one task), so each line shows the page's time beside the work's own
// and their ratio; the longest gap between ticks of a 0 ms timer shows the
// tasks under 50 ms too. Run by hand (CI does not run it):
//   node bench/web/bandcamp_filters_bench.mjs [--export DIR] [--releases N]
// Without --export it builds the pages against a loopback account fake first;
// an export built elsewhere (the application build's, build/web/frontend/export)
// is told the fake's address at run time, as the browser tests tell it.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { startAccountService } from "../../tests/fakes/account_service.mjs";
import { installNativeFake, savedSearchCommands } from "../../tests/web/support/native_fake.mjs";
import { startStaticServer } from "../../tests/web/support/static_server.mjs";
import { longestGap, watchGaps } from "../../tests/web/support/timer_gaps.mjs";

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
// As a test build's window names them: the export finds the fake whatever it was built with.
await context.addInitScript((named) => {
  Object.defineProperty(window, "__GROOVESEEK_TEST_SERVICES__", { value: Object.freeze(named) });
}, { accountService: fake.url, accountKey: fake.anonKey });

try {
  const items = releases(count);
  const summary = { id: "big", source: "bandcamp", label: "ebm", status: "completed", resultCount: count, favorite: false, createdAt: "1", updatedAt: "1" };
  await installNativeFake(context, {
    check_app_update: () => ({ available: false, required: false, version: null, notes: null, date: null }),
    find_running_saved_search: () => null,
    list_saved_searches: () => [summary],
    ...savedSearchCommands((id) => (id === summary.id ? { ...summary, resumeState: { tags: ["ebm"] }, items } : null)),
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

  // Long tasks from here on: every change below. The releases once more, for the references.
  await page.evaluate((list) => {
    const w = window;
    w.__longTasks = [];
    w.__benchItems = list;
    new PerformanceObserver((entries) => {
      for (const entry of entries.getEntries()) w.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask" });
  }, items);

  /**
   * The reference of a change: its filter or order done bare over the same
   * releases, then one 0 ms timer (the page's change takes at least a task);
   * the median of three such.
   */
  const bare = (kind, arg) =>
    page.evaluate(
      async ([k, a]) => {
        const items = window.__benchItems;
        const words = (r) => [r.title, r.artist, r.label, r.location, ...r.tags].join(" ").toLowerCase();
        const work = {
          text: () => items.filter((r) => words(r).includes(a)),
          yearMin: () => items.filter((r) => r.year !== null && r.year >= a),
          yearMax: () => items.filter((r) => r.year !== null && r.year <= a),
          titleYears: () => items.map((r) => r.year ?? Number(/\b(19|20)\d{2}\b/.exec(r.title)?.[0] ?? NaN)),
          all: () => items.filter(() => true),
          peopleMax: () => items.filter((r) => r.supportersCount <= a),
          onlyZero: () => items.filter((r) => r.supportersCount === 0),
          maxTags: () => items.filter((r) => r.tags.length <= a),
          excludeTags: () => items.filter((r) => !r.tags.some((t) => a.includes(t))),
          sort: () => [...items].sort((x, y) => (x[a] < y[a] ? -1 : x[a] > y[a] ? 1 : 0)),
          reverse: () => [...items].reverse(),
          page: () => items.slice(0, a),
        }[k];
        // The median of three, so that a collection pause in one does not stand for the work.
        const times = [];
        let kept = 0;
        for (let i = 0; i < 3; i += 1) {
          const t0 = performance.now();
          kept = work().length;
          await new Promise((resolve) => setTimeout(resolve, 0));
          times.push(performance.now() - t0);
        }
        return { ms: times.sort((x, y) => x - y)[1], kept };
      },
      [kind, arg],
    );

  /**
   * Runs one change, answering the time until the page was quiet again (no DOM change for 300 ms, the
   * deferred list included) and the long tasks that started after the change.
   */
  const measure = async (label, referenceOf, change) => {
    await watchGaps(page);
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
    const gap = await longestGap(page);
    const reference = await bare(...referenceOf);
    return { label, ms: end - start, gapMs: gap, longTasks: tasks.map((t) => Math.round(t.duration)), bareMs: reference.ms };
  };

  const results = [];
  const text = page.getByRole("textbox", { name: "Text filter" });
  for (const [i, ch] of [..."dark"].entries()) {
    const typed = "dark".slice(0, i + 1);
    results.push(await measure(`text filter "${typed}"`, ["text", typed], () => text.press(ch)));
  }
  results.push(await measure("text filter cleared", ["all"], () => text.fill("")));
  results.push(await measure("year min 1990", ["yearMin", 1990], () => page.getByLabel("Minimum year").fill("1990")));
  results.push(await measure("year max 1999", ["yearMax", 1999], () => page.getByLabel("Maximum year").fill("1999")));
  results.push(await measure("years from titles on", ["titleYears"], () => page.getByLabel("Include title years").check()));
  results.push(await measure("years from titles off", ["yearMax", 1999], () => page.getByLabel("Include title years").uncheck()));
  results.push(
    await measure("year bounds cleared", ["all"], async () => {
      await page.getByLabel("Minimum year").fill("");
      await page.getByLabel("Maximum year").fill("");
    }),
  );
  results.push(await measure("people max 150", ["peopleMax", 150], () => page.getByLabel("Maximum people").fill("150")));
  results.push(await measure("only 0 on", ["onlyZero"], () => page.getByLabel("Only 0").check()));
  results.push(await measure("only 0 off", ["peopleMax", 150], () => page.getByLabel("Only 0").uncheck()));
  results.push(await measure("maximum tags 4", ["maxTags", 4], () => page.getByLabel("Maximum tags").fill("4")));
  results.push(
    await measure("exclude tags", ["excludeTags", ["cold", "echo"]], () =>
      page.getByLabel("Tags to exclude, separated by commas").first().fill("cold, echo"),
    ),
  );
  results.push(await measure("filter while searching on", ["all"], () => page.getByLabel("Filter while searching").check()));
  const sortKeys = { year: "year", supporters: "supportersCount", artist: "artist", title: "title", position: "sourcePosition" };
  for (const [key, field] of Object.entries(sortKeys)) {
    results.push(await measure(`sort by ${key}`, ["sort", field], () => page.getByLabel("Sort by").selectOption(key)));
  }
  results.push(await measure("descending", ["reverse"], () => page.getByLabel("Ascending / Descending").selectOption("desc")));
  results.push(await measure("page size 500", ["page", 500], () => page.getByLabel("Page size").selectOption("500")));

  const filterChanges = results.filter((r) => !r.label.startsWith("sort") && r.label !== "descending" && r.label !== "page size 500");
  const worst = (list) => Math.max(0, ...list.flatMap((r) => r.longTasks));
  const ms = (value) => `${value.toFixed(0).padStart(5)} ms`;
  console.log(`releases: ${count}; saved search opened and first filtered in ${loadMs} ms`);
  console.log(`${"change".padEnd(28)} ${"page".padStart(8)} ${"bare".padStart(8)} ${"ratio".padStart(7)}  page's longest gap; long tasks`);
  for (const r of results) {
    const ratio = r.bareMs > 0 ? `${(r.ms / r.bareMs).toFixed(1)}x` : "-";
    console.log(
      `${r.label.padEnd(28)} ${ms(r.ms)} ${ms(r.bareMs)} ${ratio.padStart(7)}  ${r.gapMs.toFixed(0)} ms; ${r.longTasks.join(", ") || "none"}`,
    );
  }
  console.log("page: from the change until the page was quiet (its last DOM change); bare: the same filter or order in plain script, one task (median of three)");
  console.log(`longest task on a filter change: ${worst(filterChanges)} ms (target: none over 50 ms)`);
  console.log(`longest task on a sort or paging change: ${worst(results.filter((r) => !filterChanges.includes(r)))} ms`);
} finally {
  await context.close();
  await site.close();
  await fake.close();
  await rm(profile, { recursive: true, force: true });
  if (!givenExport) await rm(exportDir, { recursive: true, force: true });
}
