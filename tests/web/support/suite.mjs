// Hooks shared by the browser test files: one site and one Chromium per file,
// a reset fake account service and a fresh page for every test.
import { afterAll, afterEach, beforeAll, beforeEach, expect, inject } from "vitest";
import { openBrowser, startSite } from "./browser.mjs";
import { fakeAdmin } from "./fake_admin.mjs";

export function browserSuite({ freshPage = true } = {}) {
  const fake = fakeAdmin(inject("accountServiceUrl"));
  let site;
  let session;
  beforeAll(async () => {
    site = await startSite(inject("exportDir"));
    session = await openBrowser(site, inject("testServices"));
  });
  afterAll(async () => {
    await session?.close();
    await site?.close();
  });
  beforeEach(async () => {
    // The last test's page goes first, so that nothing it still sends reaches the reset fake.
    if (freshPage) await session.fresh();
    await fake.reset();
  });
  afterEach(() => {
    expect(session.errors).toEqual([]);
  });
  // Stands for the file's browser session, which exists only once the hooks ran.
  const browser = new Proxy({}, { get: (_target, key) => Reflect.get(session, key) });
  return { fake, browser, siteUrl: () => site.url };
}
