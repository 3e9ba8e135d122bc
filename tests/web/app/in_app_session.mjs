// The real application window, driven through WebDriver and signed in against
// the fake account service: shared by the in-app tests. Needs DISPLAY (Xvfb),
// WebKitWebDriver and a build made with GROOVESEEK_AUTOMATION; runs inside a
// private network namespace (see in_app_test.sh), so the fixed ports the
// application is pointed at (GROOVESEEK_TEST_*) cannot clash with anything else.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { startAccountService } from "../../fakes/account_service.mjs";

// The WebDriver client is one of the pages' development packages.
const require = createRequire(new URL("../../../web/frontend/package.json", import.meta.url));
const { By, WebDriver } = require("selenium-webdriver");
const http = require("selenium-webdriver/http");

const artifacts = process.env.GS_ARTIFACTS ?? os.tmpdir();
const driverPort = 54330;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ceilings well above what a loaded 2-core machine takes; the waits end as
// soon as what they wait for is there.
export const ceiling = { start: 90_000, step: 60_000 };

/**
 * Waits until `test()` answers something truthy and answers it; checks every 100 ms.
 * `what` names it: a text, or a function answering one when the wait ends (to show the state then).
 */
export async function waitFor(what, test, timeoutMs = ceiling.step) {
  const started = Date.now();
  const until = started + timeoutMs;
  const named = () => (typeof what === "function" ? what() : what);
  for (;;) {
    const value = await test();
    if (value) {
      // Long waits show in the log: what a loaded machine makes slow.
      if (Date.now() - started > 5000) console.log(`waited ${((Date.now() - started) / 1000).toFixed(1)} s for ${named()}`);
      return value;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${named()}`);
    await sleep(100);
  }
}

// What a click or typing meets when the page re-renders under it.
const reRendered = new Set(["ElementNotInteractableError", "ElementClickInterceptedError", "StaleElementReferenceError"]);

/** Page helpers over one WebDriver session. */
export function pageOf(driver) {
  const page = {
    driver,
    /** The elements matching `css` (optionally whose text includes `text`), now. */
    async all(css, text) {
      const found = await driver.findElements(By.css(css));
      if (text === undefined) return found;
      const texts = await Promise.all(found.map((e) => e.getText().catch(() => "")));
      return found.filter((_, i) => texts[i].includes(text));
    },
    /** Waits for a shown element matching `css` (and `text`). */
    async find(css, text, timeoutMs) {
      return waitFor(
        text === undefined ? `\`${css}\`` : `\`${css}\` with "${text}"`,
        async () => {
          for (const element of await page.all(css, text)) {
            if (await element.isDisplayed().catch(() => false)) return element;
          }
          return null;
        },
        timeoutMs,
      );
    },
    /**
     * Waits for an enabled element matching `css` (and `text`) and clicks it;
     * a click that lands while the layout still moves is tried again.
     */
    async click(css, text, timeoutMs) {
      return waitFor(
        `a click on an enabled \`${css}\`${text === undefined ? "" : ` with "${text}"`}`,
        async () => {
          const shown = await page.find(css, text, timeoutMs);
          if (!(await shown.isEnabled().catch(() => false))) return null;
          try {
            await shown.click();
            return shown;
          } catch (error) {
            if (reRendered.has(error?.name)) return null;
            throw error;
          }
        },
        timeoutMs,
      );
    },
    /** Replaces the value of the field matching `css`; tried again while the layout still moves. */
    async fill(css, value) {
      return waitFor(`\`${css}\` to hold the typed value`, async () => {
        const field = await page.find(css);
        try {
          await field.clear();
          await field.sendKeys(value);
        } catch (error) {
          if (reRendered.has(error?.name)) return null;
          throw error;
        }
        return (await field.getAttribute("value")) === value ? field : null;
      });
    },
    text: async (css) => (await page.find(css)).getText(),
    /** Runs `script` (a function body) in the page and answers its value. */
    run: (script, ...args) => driver.executeScript(script, ...args),
    /** Calls a native command through the page's bridge; answers its value or throws its error. */
    async invoke(command, args) {
      const answer = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__GROOVESEEK__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ value }),
           (error) => done({ error: String(error?.message ?? error) }));`,
        command,
        args ?? {},
      );
      if ("error" in answer) throw new Error(`${command}: ${answer.error}`);
      return answer.value;
    },
    path: async () => new URL(await driver.getCurrentUrl()).pathname,
    async screenshot(name) {
      try {
        await writeFile(path.join(artifacts, name), await driver.takeScreenshot(), "base64");
      } catch (error) {
        console.warn("no screenshot:", error.message);
      }
    },
  };
  return page;
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");

/** Ends `pid`: SIGTERM, then SIGKILL when it is still there after 5 s. */
async function end(pid) {
  for (const [signal, ms] of [["SIGTERM", 5000], ["SIGKILL", 2000]]) {
    if (!alive(pid)) return;
    try {
      process.kill(pid, signal);
    } catch {
      return;
    }
    const until = Date.now() + ms;
    while (alive(pid) && Date.now() < until) await sleep(50);
  }
}

/**
 * Starts WebKitWebDriver on the fixed port with `env`; answers { url, pid, close }.
 * `close` ends the application it started too, so that no window outlives
 * the test (and holds the output the test runner waits on).
 */
export async function startDriver(env) {
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  const url = `http://127.0.0.1:${driverPort}`;
  await waitFor("WebKitWebDriver", async () => {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${driver.exitCode}`);
    return fetch(`${url}/status`).then((r) => r.ok, () => false);
  });
  return {
    url,
    pid: driver.pid,
    async close() {
      const children = await readFile(`/proc/${driver.pid}/task/${driver.pid}/children`, "utf8").catch(() => "");
      for (const pid of children.trim().split(/\s+/).filter(Boolean).map(Number)) await end(pid);
      await end(driver.pid);
    },
  };
}

/** Waits for `promise`, or `ms`, with a warning, when it takes longer. */
const bounded = (what, promise, ms = 15_000) =>
  Promise.race([promise, sleep(ms).then(() => console.warn(`${what} took longer than ${ms / 1000} s`))]);

/** A fresh HOME for one start (a temporary folder named after `prefix`), with its data, cache and config folders. */
export async function makeHome(prefix) {
  const home = await mkdtemp(path.join(os.tmpdir(), prefix));
  await Promise.all(["data", "cache", "config"].map((d) => mkdir(path.join(home, d))));
  return home;
}

/**
 * Starts `binary` with `args` under WebDriver, its HOME and XDG folders in
 * `home` and `environment` added; answers { driver, page, close }. `close`
 * ends the session, the WebDriver and what it started; each step is bounded,
 * so a stuck one still lets the others run.
 */
export async function startSession({ home, binary, args = ["--automation"], environment = {} }) {
  // WebKitWebDriver starts the application with its own environment.
  // No shader cache on disk: WebKit's helpers would write it after the app
  // ended, into a folder the caller removes.
  const driverService = await startDriver({
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    MESA_SHADER_CACHE_DISABLE: "true",
    ...environment,
  });
  let driver;
  try {
    driver = await WebDriver.createSession(new http.Executor(new http.HttpClient(driverService.url)), {
      "webkitgtk:browserOptions": { binary, args },
      timeouts: { script: ceiling.step, pageLoad: ceiling.step },
    });
  } catch (error) {
    await driverService.close();
    throw error;
  }
  return {
    driver,
    page: pageOf(driver),
    async close() {
      await bounded(
        "ending the WebDriver session",
        driver.quit().catch((error) => console.warn("ending the WebDriver session:", error.name, error.message)),
      );
      await driverService.close();
    },
  };
}

/** Signs in through the login form and waits for the signed-in frame's sidebar. */
export async function signIn(page, email, password) {
  await page.fill("input[type=email]", email);
  await page.fill("input[type=password]", password);
  await page.click("form.login-form button[type=submit]");
  await page.find("nav.sidebar", undefined, ceiling.start);
}

/**
 * Starts the fake account service on `port` with one user, the application
 * under WebDriver, and signs in through its window; then runs
 * `signedIn({ fake, user, page, home })` and ends everything. `environment`
 * adds variables for the application; `beforeStart` may answer
 * `{ executable }` to start another copy of it. Exits the process: 0 when all went
 * well, 1 with the failure otherwise.
 */
export async function runSignedIn({
  executable,
  port,
  profile = {},
  environment = {},
  beforeStart = async () => {},
  signedIn = async () => {},
}) {
  const fake = await startAccountService({ port });
  const home = await makeHome("grooveseek-in-app-");
  let session = null;
  let page = null;
  let failure = null;
  try {
    const user = fake.addUser({
      email: "ana@example.com",
      password: "secret-1",
      profile: { full_name: "Ana", terms_accepted_at: "2026-01-01T00:00:00.000Z", ...profile },
    });
    // The set-up may start the application from another copy of it.
    const binary = (await beforeStart({ fake, user, home }))?.executable ?? executable;
    session = await startSession({ home, binary, environment });
    page = session.page;

    // The signed-in frame: its sidebar, and the profile read with the terms acceptance.
    await signIn(page, "ana@example.com", "secret-1");
    await waitFor("the signed-in profile read", () =>
      fake.requests.some((r) => r.method === "GET" && r.path === "/rest/v1/profiles" && String(r.query.select).includes("terms_accepted_at")),
    );
    await waitFor("the presence heartbeat", () => fake.requestsTo("/rest/v1/rpc/touch_user_presence").length > 0);
    await signedIn({ fake, user, page, home });
  } catch (error) {
    failure = error;
    if (page) await page.screenshot("in-app-failure.png");
  } finally {
    // Ending the session ends the application.
    if (session) await session.close();
    await bounded("closing the account fake", fake.close());
    // WebKit helpers can outlive the app by a moment and still write their caches;
    // a folder that will not go is left to the test run's own clean-up.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch((error) =>
      console.warn(`could not remove ${home}: ${error.message}`),
    );
  }
  if (failure) {
    console.error(failure);
    process.exit(1);
  }
  process.exit(0);
}
