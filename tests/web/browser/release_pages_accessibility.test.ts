// The favourites, listened and Bandcamp pages pass axe in their main states.
import { describe, it } from "vitest";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();

const row = (userId: string) => ({
  user_id: userId,
  release_uri: "/release/1-T",
  title: "Night Drive",
  artist: "Ana",
  year: 1990,
  thumb: "",
  country: "Spain",
  styles: ["Techno"],
  genres: ["Electronic"],
  formats: ["Vinyl"],
  is_favorite: true,
  listened: true,
  listened_at: "2026-01-01T00:00:00.000Z",
  updated_at: "2026-01-01T00:00:00.000Z",
});

describe("accessibility of the release pages", () => {
  it("favourites, listened (with a drop-down open) and Bandcamp with results", async () => {
    const user = (await fake.addUser({
      email: "ana@example.com",
      password: "secret-1",
      profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z" },
    })) as { id: string };
    await fake.insertRows("user_releases", [row(user.id)]);
    browser.native.handle("find_running_saved_search", () => null);
    browser.native.handle("list_saved_searches", () => []);
    browser.native.handle("start_bandcamp_search", () => "bandcamp-search-1");
    const page = browser.page;
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await page.waitForURL("**/search/");

    await page.getByRole("button", { name: "Favorites" }).click();
    await page.locator(".marked-card").first().waitFor();
    await expectAccessible(page, "favourites");
    await page.getByRole("tab", { name: "Bandcamp (0)" }).click();
    await page.locator(".marked-empty").waitFor();
    await expectAccessible(page, "favourites, empty");

    await page.getByRole("button", { name: "Listened", exact: true }).click();
    await page.waitForURL("**/listened/");
    await page.locator(".marked-card").first().waitFor();
    await page.locator(".listened-dropdown-button").first().click();
    await expectAccessible(page, "listened, style drop-down open");

    await page.getByRole("button", { name: "Bandcamp Grooveseek" }).click();
    await page.waitForURL("**/bandcamp/");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await browser.native.emit(page, "bandcamp-search", {
      search_id: "bandcamp-search-1",
      event: "item",
      payload: {
        item: { uri: "https://a.bandcamp.com/album/x", title: "X 1995-1997", artist: "Y", tags: ["ebm", "london"], supportersCountType: "unavailable", year: 2001, sourcePosition: 1 },
      },
    });
    await page.locator(".bandcamp-card").first().waitFor();
    await expectAccessible(page, "Bandcamp, running with a result");
  });
});
