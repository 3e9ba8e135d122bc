// Memory after 5,000 streamed cards: the application (a test build, driven
// through WebDriver and signed in against the fake account service) beside the
// bare WebKitGTK window of bench/start serving the same export under the same
// scheme and size, with an in-page stand-in for the native bridge answering the
// few commands a quiet search page asks. Both sign in the same way, choose the
// administrator's local catalog engine (no stored connection: the pages read
// the catalog server's stream) and receive the same 5,000 cards from the
// loopback catalog server fake through the pages' own stream reader.
//
// Memory: proportional set size of the subject's process tree (its UI process
// and every WebKit process below it; not the WebDriver), signed in and idle,
// and 2 s after the finished status, rounds interleaved A B B A. Prints the
// medians and ratios (application over bare) as one JSON text.
//
// Run by cards_memory.sh (a private network namespace for the fixed ports):
//   node cards_memory.mjs <application> <bare window> <export dir> [rounds]
import { readdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startAccountService } from "../../tests/fakes/account_service.mjs";
import { catalogStreamAdmin, startCatalogStream, streamBlock } from "../../tests/fakes/catalog_stream.mjs";
import { makeHome, signIn, sleep, startSession, waitFor } from "../../tests/web/app/in_app_session.mjs";
import { quietPageCommands, resultCard } from "../../tests/web/support/records.mjs";

const [application, bareWindow, exportDir, roundsText = "3"] = process.argv.slice(2);
if (!application || !bareWindow || !exportDir) {
  console.error("usage: node cards_memory.mjs <application> <bare window> <export dir> [rounds]");
  process.exit(2);
}
const rounds = Number(roundsText);
const total = 5000;
const accountPort = 54321;
const catalogPort = 54324;
const services = { accountService: `http://127.0.0.1:${accountPort}`, accountKey: "test-anon-key", catalogServer: `http://127.0.0.1:${catalogPort}` };

// The bare window's stand-in for window.__GROOVESEEK__: the quiet page's
// commands answered with their values, every other one refused as unknown.
const quietAnswers = Object.fromEntries(Object.entries(quietPageCommands).map(([cmd, answer]) => [cmd, answer()]));
const bareScript = `(() => {
  window.__GROOVESEEK_TEST_SERVICES__ = ${JSON.stringify(services)};
  const answers = ${JSON.stringify(quietAnswers)};
  let nextHandler = 1;
  const invoke = (cmd) => {
    if (cmd === "plugin:event|listen") return Promise.resolve(nextHandler++);
    if (cmd === "plugin:event|unlisten") return Promise.resolve(undefined);
    if (Object.hasOwn(answers, cmd)) return Promise.resolve(answers[cmd]);
    return Promise.reject("Command " + cmd + " not found");
  };
  const native = Object.freeze({
    invoke,
    listen: (event) => invoke("plugin:event|listen", { event }),
    unlisten: () => Promise.resolve(undefined),
  });
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, writable: false, configurable: false });
})();`;

// The catalog server's answer: a status, the cards, and the end.
const blocks = [
  streamBlock("status", { page: 1, total_pages: 1, processed: total, found: total }),
  ...Array.from({ length: total }, (_, i) => streamBlock("item", { idx: i + 1, card: resultCard(i + 1) })),
  streamBlock("done", { found: total, processed: total, reason: "end_pages" }),
];

/** The parent of `pid` (0 when it is gone). */
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // After "pid (comm) ": the state, then the parent.
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

/** The processes running `program` with HOME `home`. */
function processesOf(program, home) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        const argv0 = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0];
        return argv0 === program && readFileSync(`/proc/${name}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** `root` and every process below it. */
function processTree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const parent = parentOf(name);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

function treePssMiB(root) {
  let kib = 0;
  for (const pid of processTree(root)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith("Pss:"));
      if (line) kib += Number(line.slice(4).trim().split(/\s+/)[0]);
    } catch {
      // ended meanwhile
    }
  }
  return kib / 1024;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const catalog = await startCatalogStream({ port: catalogPort });
// Every search of the run gets the same answer.
await catalogStreamAdmin(catalog.url).script({ blocks });
const scriptFile = path.join(await mkdtemp(path.join(os.tmpdir(), "gs-cards-memory-")), "bare_native.js");
await writeFile(scriptFile, bareScript);

/** One start of `subject` ("app" or "bare"): signs in, idles, streams the cards; answers the two memories. */
async function measure(subject) {
  const fake = await startAccountService({ port: accountPort });
  const home = await makeHome("gs-cards-memory-home-");
  let session = null;
  try {
    fake.addUser({
      email: "bench@example.com",
      password: "secret-1",
      profile: { full_name: "Bench", terms_accepted_at: "2026-01-01T00:00:00.000Z", is_admin: true },
    });
    const browserOptions =
      subject === "app" ? { binary: application, args: ["--automation"] } : { binary: bareWindow, args: [exportDir, scriptFile, "--automation"] };
    session = await startSession({
      home,
      ...browserOptions,
      environment: {
        GROOVESEEK_TEST_ACCOUNT_SERVICE: services.accountService,
        GROOVESEEK_TEST_ACCOUNT_KEY: services.accountKey,
        GROOVESEEK_TEST_CATALOG_SERVER: services.catalogServer,
      },
    });
    // The WebDriver starts the subject detached: once the session is there, it is the one program of this start's home.
    await session.driver.getSession();
    const started = processesOf(browserOptions.binary, home);
    if (started.length !== 1) throw new Error(`${subject}: ${started.length} processes of ${browserOptions.binary}`);
    const [uiProcess] = started;
    const { page } = session;
    await signIn(page, "bench@example.com", "secret-1");
    await waitFor("the search page", async () => (await page.path()) === "/search/");
    await page.click(".search-engine button", "Local catalog");
    await sleep(2000);
    const idle = treePssMiB(uiProcess);

    await page.click(".search-actions button.button-primary", "Search");
    const status = await waitFor("the finished status", async () => {
      const text = await page.text(".search-status-text");
      return text.startsWith("Finished") && text;
    }, 300_000);
    // Pages of 100 cards: the pager counts them all.
    const pager = await page.text(".search-pager span");
    if (Number(status.replace(/\D/g, "")) !== total || pager !== `Page 1 of ${total / 100}`)
      throw new Error(`${subject}: "${status}", "${pager}" after ${total} cards`);
    await sleep(2000);
    return { idle, cards: treePssMiB(uiProcess) };
  } finally {
    if (session) await session.close();
    await fake.close();
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch(() => {});
  }
}

const values = { app: { idle: [], cards: [] }, bare: { idle: [], cards: [] } };
for (let round = 0; round < rounds; round++) {
  for (const subject of round % 2 === 0 ? ["app", "bare"] : ["bare", "app"]) {
    // A start whose window or WebDriver ended on the way (seldom, on a loaded machine) is made again, once.
    const memory = await measure(subject).catch((error) => {
      console.warn(`round ${round + 1} ${subject}: ${error.message}; started again`);
      return measure(subject);
    });
    console.log(`round ${round + 1} ${subject}: idle ${memory.idle.toFixed(1)} MiB, after ${total} cards ${memory.cards.toFixed(1)} MiB`);
    values[subject].idle.push(memory.idle);
    values[subject].cards.push(memory.cards);
  }
}
await catalog.close();
const result = { rounds };
for (const when of ["idle", "cards"]) {
  const app = median(values.app[when]);
  const bare = median(values.bare[when]);
  Object.assign(result, { [`app_${when}_MiB`]: app, [`bare_${when}_MiB`]: bare, [`${when}_ratio`]: app / bare });
  result[`app_${when}_range`] = [Math.min(...values.app[when]), Math.max(...values.app[when])];
  result[`bare_${when}_range`] = [Math.min(...values.bare[when]), Math.max(...values.bare[when])];
}
console.log(JSON.stringify(result));
process.exit(0);
