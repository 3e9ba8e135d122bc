// Opens the export in Debian's Chromium with a fresh profile and the native fake.
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { installNativeFake } from "./native_fake.mjs";
import { startStaticServer } from "./static_server.mjs";
import { noUpdate } from "./update_states.mjs";

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];


export async function startSite(exportDir) {
  return startStaticServer(exportDir);
}

/**
 * One Chromium for a test file. `fresh(handlers)` gives each test a new page with empty
 * storage and its own native command handlers (check_app_update answers "no update" unless given).
 * `services` are named to every page as a test build's window names them
 * (the fakes' addresses, whatever the export was built with).
 */
export async function openBrowser(site, services = {}) {
  const profileDir = await mkdtemp(path.join(os.tmpdir(), "grooveseek-chromium-"));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
    viewport: { width: 1440, height: 960 },
  });
  await context.addInitScript((named) => {
    Object.defineProperty(window, "__GROOVESEEK_TEST_SERVICES__", { value: Object.freeze(named) });
  }, services);
  const native = await installNativeFake(context);
  let page = context.pages()[0] ?? (await context.newPage());
  let errors = [];
  const session = {
    context,
    native,
    get page() {
      return page;
    },
    get errors() {
      return errors;
    },
    async fresh(handlers = {}) {
      const old = context.pages();
      page = await context.newPage();
      for (const p of old) await p.close();
      const cdp = await context.newCDPSession(page);
      await cdp.send("Storage.clearDataForOrigin", { origin: site.url, storageTypes: "all" });
      await cdp.detach();
      native.reset({ check_app_update: () => noUpdate, ...handlers });
      errors = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      return page;
    },
    url: (route) => `${site.url}${route}`,
    goto: (route) => page.goto(`${site.url}${route}`),
    /** Current path of the page (with the query). */
    path: () => {
      const u = new URL(page.url());
      return u.pathname + u.search;
    },
    close: async () => {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
  return session;
}

/** Signs in through the login page. */
export async function signIn(browser, { email, password, route = "/login/" }) {
  const { page } = browser;
  await browser.goto(route);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: /Enter Grooveseek/ }).click();
}
