import path from "node:path";
import { describe, expect, it } from "vitest";
import { resultCard, signInAsAdmin } from "../support/page_fixtures.mjs";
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
    await signInAsAdmin(fake, browser, "ana@example.com");
    for (const route of ["search", "sellers", "bandcamp", "favorites", "listened", "chat", "settings", "trusted-raters", "metrics"]) {
      await browser.goto(`/${route}/`);
      await browser.page.locator("main h1").first().waitFor();
      await shoot(`${route}-${size.width}x${size.height}`);
      expect({ route, out: await overflow() }).toEqual({ route, out: [] });
    }
  });
});

describe("result cards keep their text inside their boxes", () => {
  const long = "An Extraordinarily Long Release Title With Many Words That Wraps Over Several Lines";
  const unbroken = "Überlangertitelohnejedeleerstelleüberlangertitelohnejedeleerstelle";
  // A cover that never loads shows its text; a title without spaces; a long title and artist.
  const cards = [
    resultCard(1, { title: long, thumb: "http://127.0.0.1:9/cover-1.jpg" }),
    resultCard(2, { title: unbroken, artist: unbroken, thumb: "http://127.0.0.1:9/cover-2.jpg" }),
    resultCard(3, { title: "", thumb: "http://127.0.0.1:9/cover-3.jpg" }),
    resultCard(4, { title: long, artist: long }),
  ];

  /**
   * What a card shows outside its box: the lines of its texts (as far as a part
   * that clips them lets them show) and its parts' boxes; also the lines of the
   * cover's text outside the cover, and a card without its cover box.
   */
  async function spills(cardSelector: string, coverSelector: string) {
    return browser.page.evaluate(
      ([cardsAt, coverAt]) => {
        const out: string[] = [];
        const inside = (inner: DOMRect, outer: DOMRect) =>
          inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
        // A line's rectangle as far as the parts between it and `top` let it show; null when they hide it.
        const shown = (rect: DOMRect, from: Element, top: Element): DOMRect | null => {
          let r = DOMRect.fromRect(rect);
          for (let el: Element | null = from; el && el !== top; el = el.parentElement) {
            if (getComputedStyle(el).overflow === "visible") continue;
            const clip = el.getBoundingClientRect();
            const left = Math.max(r.left, clip.left);
            const right = Math.min(r.right, clip.right);
            const topEdge = Math.max(r.top, clip.top);
            const bottom = Math.min(r.bottom, clip.bottom);
            if (right <= left || bottom <= topEdge) return null;
            r = new DOMRect(left, topEdge, right - left, bottom - topEdge);
          }
          return r;
        };
        const lines = (root: Element, box: DOMRect, what: string) => {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent?.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const rect of range.getClientRects()) {
              const visible = shown(rect, node.parentElement as Element, root);
              if (visible && !inside(visible, box)) out.push(`${what}: "${node.textContent.slice(0, 24)}" ends outside`);
            }
          }
        };
        for (const card of document.querySelectorAll(cardsAt)) {
          const box = card.getBoundingClientRect();
          const place = `card ${card.getAttribute("aria-posinset")}`;
          for (const part of card.querySelectorAll("*")) {
            const rect = part.getBoundingClientRect();
            if (rect.width > 0 && !inside(rect, box)) out.push(`${place}: ${part.tagName.toLowerCase()}.${part.className} outside its card`);
          }
          lines(card, box, place);
          const cover = card.querySelector(coverAt);
          if (cover) lines(cover, cover.getBoundingClientRect(), `${place} cover`);
          else out.push(`${place}: no cover box`);
        }
        return out;
      },
      [cardSelector, coverSelector] as const,
    );
  }

  /**
   * Waits for every card under `cardSelector`, the three covers that cannot
   * load showing their text instead, and finds nothing of them outside its box.
   */
  async function expectCardsInside(cardSelector: string, shot: string) {
    await expect.poll(() => browser.page.locator(cardSelector).count()).toBe(cards.length);
    await expect.poll(() => browser.page.locator(`${cardSelector} .card-cover-text`).allTextContents()).toEqual([long, unbroken, "Portada"]);
    await browser.page.locator(cardSelector).first().scrollIntoViewIfNeeded();
    await shoot(shot);
    expect(await spills(cardSelector, ".card-cover")).toEqual([]);
  }

  it.each(sizes)("search and seller cards at $width x $height", async (size) => {
    await browser.fresh({
      ...handlers,
      cancel_discogs_search: () => null,
      fetch_rater_ratings: () => [],
      start_discogs_search: () => "search-1",
      start_seller_inventory_search: () => "seller-search-1",
    });
    await browser.page.setViewportSize(size);
    await signInAsAdmin(fake, browser, "ana@example.com");
    const emit = (id: string) => async () => {
      for (const [i, card] of cards.entries())
        await browser.native.emit(browser.page, "discogs-search", { search_id: id, event: "item", payload: { idx: i + 1, card } });
    };

    await browser.page.getByRole("button", { name: "Search ⟿" }).click();
    await expect.poll(() => browser.native.callsOf("start_discogs_search").length).toBe(1);
    await emit("search-1")();
    await expectCardsInside(".result-card", `search-cards-${size.width}x${size.height}`);

    await browser.page.getByRole("button", { name: "Sellers", exact: true }).click();
    await browser.page.waitForURL("**/sellers/");
    await browser.page.getByLabel("Seller", { exact: true }).fill("bob");
    await browser.page.getByRole("button", { name: "Search inventory", exact: true }).click();
    await expect.poll(() => browser.native.callsOf("start_seller_inventory_search").length).toBe(1);
    await emit("seller-search-1")();
    await expectCardsInside(".seller-card", `seller-cards-${size.width}x${size.height}`);
  });
});

