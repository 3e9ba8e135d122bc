import path from "node:path";
import { describe, expect, it } from "vitest";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();

// The window's minimum size, and a common laptop screen.
const sizes = [
  { width: 1200, height: 760 },
  { width: 1280, height: 900 },
];

const handlers = {
  load_catalog_dsn: () => "",
  load_discogs_token: () => "",
  list_saved_searches: () => [],
  find_running_saved_search: () => null,
};

/** What sticks out past the right edge of the window: the page's own width and its widest boxes. */
async function overflow() {
  return browser.page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out: string[] = [];
    if (document.documentElement.scrollWidth > width) out.push(`page ${document.documentElement.scrollWidth} > ${width}`);
    for (const el of document.querySelectorAll("main, main section, main form, main .panel, .login-panel, .sidebar")) {
      const rect = el.getBoundingClientRect();
      if (rect.width > 0 && Math.round(rect.right) > width) out.push(`${el.tagName.toLowerCase()}.${el.className} ends at ${Math.round(rect.right)}`);
    }
    return out;
  });
}

/** With GS_SCREENSHOT_DIR set, each checked page is kept there as a picture to look at. */
async function shoot(name: string) {
  const dir = process.env.GS_SCREENSHOT_DIR;
  if (dir) await browser.page.screenshot({ path: path.join(dir, `${name}.png`) });
}

describe("every page fits the window from its minimum size up", () => {
  it.each(sizes)("the sign-in page at $width x $height", async (size) => {
    await browser.page.setViewportSize(size);
    await browser.goto("/login/");
    await browser.page.getByRole("button", { name: /Enter Grooveseek/ }).waitFor();
    await shoot(`login-${size.width}x${size.height}`);
    expect(await overflow()).toEqual([]);
    const card = await browser.page.locator(".login-panel").boundingBox();
    expect(card!.x).toBeGreaterThanOrEqual(0);
    expect(card!.x + card!.width).toBeLessThanOrEqual(size.width);
  });

  it.each(sizes)("the signed-in pages at $width x $height", async (size) => {
    await browser.fresh(handlers);
    await browser.page.setViewportSize(size);
    await fake.addUser({
      email: "ana@example.com",
      password: "secret-1",
      profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z", is_admin: true },
    });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.waitForURL("**/search/");
    for (const route of ["search", "sellers", "bandcamp", "favorites", "listened", "chat", "settings", "trusted-raters", "metrics"]) {
      await browser.goto(`/${route}/`);
      await browser.page.locator("main h1").first().waitFor();
      await shoot(`${route}-${size.width}x${size.height}`);
      expect({ route, out: await overflow() }).toEqual({ route, out: [] });
    }
  });
});
