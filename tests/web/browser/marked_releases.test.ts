import { describe, expect, it } from "vitest";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };

async function signInAt() {
  const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await browser.page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
  return user as { id: string };
}

async function visit(route: string) {
  await browser.page.getByRole("button", { name: route === "/favorites/" ? "Favorites" : "Listened" }).click();
  await browser.page.waitForURL(`**${route}`);
}

const discogsRow = (userId: string, n: number, extra: Record<string, unknown> = {}) => ({
  user_id: userId,
  release_uri: `/release/${n}-Title-${n}`,
  title: `Discogs ${n}`,
  artist: `Artist ${n}`,
  year: 1990 + n,
  thumb: "",
  country: "Spain",
  styles: ["Techno"],
  genres: ["Electronic"],
  formats: ["Vinyl"],
  is_favorite: true,
  listened: false,
  listened_at: null,
  updated_at: `2026-01-0${n}T00:00:00.000Z`,
  ...extra,
});

const bandcampRow = (userId: string, n: number, extra: Record<string, unknown> = {}) => ({
  user_id: userId,
  release_uri: `https://label${n}.bandcamp.com/album/b${n}`,
  title: `Bandcamp ${n}`,
  artist: `Band ${n}`,
  year: 2010 + n,
  thumb: "",
  location: "Lyon",
  tags: ["ebm", "lyon"],
  release_type: "album",
  supporters_count: 3,
  supporters_count_type: "public_collectors_exact",
  is_favorite: true,
  listened: false,
  listened_at: null,
  updated_at: `2026-01-0${n}T00:00:00.000Z`,
  ...extra,
});

const dropdown = (label: string) =>
  browser.page.locator(".listened-dropdown", { has: browser.page.getByText(label, { exact: true }) }).locator(".listened-dropdown-button");
const cards = () => browser.page.locator(".marked-card");
const cardTitles = () => browser.page.locator(".marked-card .marked-titles strong").allTextContents();
const opened = () => browser.native.callsOf("plugin:opener|open_url").map((c: { args: { url: string } }) => c.args.url);

describe("favourites page", () => {
  it("lists each source's favourites newest first and re-marks both kinds", async () => {
    const user = await signInAt();
    await fake.insertRows("user_releases", [
      discogsRow(user.id, 1),
      discogsRow(user.id, 2, { listened: true, listened_at: "2026-01-05T10:00:00.000Z" }),
      discogsRow(user.id, 3, { is_favorite: false, listened: true }),
    ]);
    await fake.insertRows("user_bandcamp_releases", [bandcampRow(user.id, 1)]);
    await visit("/favorites/");
    const page = browser.page;
    await expect.poll(cardTitles).toEqual(["Discogs 2 (1992)", "Discogs 1 (1991)"]);
    await expect(page.getByRole("tab", { name: "Discogs (2)" }).getAttribute("aria-selected")).resolves.toBe("true");
    await page.getByRole("tab", { name: "Bandcamp (1)" }).click();
    await expect.poll(cardTitles).toEqual(["Bandcamp 1 (2011)"]);

    // Opening marks a release listened first, then opens its page.
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect.poll(opened).toEqual(["https://label1.bandcamp.com/album/b1"]);
    const [saved] = await fake.rows("user_bandcamp_releases");
    expect(saved).toMatchObject({ listened: true, is_favorite: true, location: "Lyon", tags: ["ebm", "lyon"], release_type: "album" });
    await expect.poll(() => cards().first().getAttribute("class")).toContain("listened");

    // Marking a Discogs favourite listened keeps its genres and formats and shows today.
    await page.getByRole("tab", { name: "Discogs (2)" }).click();
    await cards().nth(1).getByRole("button", { name: "Mark listened" }).click();
    await expect.poll(async () => (await fake.rows("user_releases")).find((r: { title: string }) => r.title === "Discogs 1")?.listened).toBe(true);
    const discogs1 = (await fake.rows("user_releases")).find((r: { title: string }) => r.title === "Discogs 1");
    expect(discogs1).toMatchObject({ genres: ["Electronic"], formats: ["Vinyl"], styles: ["Techno"], is_favorite: true });
    const today = await page.evaluate(() => new Date().toLocaleDateString("es-ES"));
    await expect.poll(() => cards().nth(1).textContent()).toContain(today);

    // Removing the favourite of a listened release drops the card; the release stays listened.
    await cards().first().getByRole("button", { name: "Remove from favorites" }).click();
    await expect.poll(cardTitles).toEqual(["Discogs 1 (1991)"]);
    const discogs2 = (await fake.rows("user_releases")).find((r: { title: string }) => r.title === "Discogs 2");
    expect(discogs2).toMatchObject({ is_favorite: false, listened: true });
    expect(Date.parse(discogs2.listened_at)).toBeGreaterThan(Date.parse("2026-01-05T10:00:00.000Z"));
  });

  it("shows a failed mark update and leaves the card as it was; empty sources say so", async () => {
    const user = await signInAt();
    await fake.insertRows("user_releases", [discogsRow(user.id, 1)]);
    await visit("/favorites/");
    const page = browser.page;
    await expect.poll(cardTitles).toEqual(["Discogs 1 (1991)"]);
    await fake.fail({ path: "/rest/v1/user_releases", method: "POST", status: 500, body: { code: "XX000", message: "write refused" } });
    await page.getByRole("button", { name: "Remove from favorites" }).click();
    await expect.poll(() => page.locator(".notice-error").textContent()).toContain("write refused");
    expect(await cardTitles()).toEqual(["Discogs 1 (1991)"]);
    await page.getByRole("tab", { name: "Bandcamp (0)" }).click();
    await expect.poll(() => page.locator(".marked-empty").textContent()).toContain("You have no favorites yet");
  });

  it("names the migrations when a table cannot be read and shows what was read", async () => {
    const user = await signInAt();
    await fake.insertRows("user_releases", [discogsRow(user.id, 1)]);
    await fake.fail({ path: "/rest/v1/user_bandcamp_releases", status: 404, body: { code: "PGRST205", message: "no such table" } });
    await visit("/favorites/");
    await expect.poll(() => browser.page.locator(".notice-error").textContent()).toBe("no such table · apply the Supabase release migrations.");
    expect(await cardTitles()).toEqual(["Discogs 1 (1991)"]);
  });
});

describe("listened page", () => {
  const listened = (at: string) => ({ listened: true, listened_at: at, is_favorite: false });

  it("sorts by address, filters with cross-counting drop-downs and keeps the chosen source", async () => {
    const user = await signInAt();
    await fake.insertRows("user_releases", [
      discogsRow(user.id, 1, { ...listened("2026-02-01T10:00:00.000Z"), styles: [" techno "], country: "Germany" }),
      discogsRow(user.id, 2, { ...listened("2026-02-03T10:00:00.000Z"), styles: ["Techno"], country: "Spain" }),
      discogsRow(user.id, 3, { ...listened("2026-02-02T10:00:00.000Z"), styles: ["House"], country: "Germany", year: null }),
      // A Bandcamp page kept in the Discogs table still counts as Bandcamp.
      discogsRow(user.id, 4, { ...listened("2026-02-04T10:00:00.000Z"), release_uri: "https://x.bandcamp.com/album/y" }),
    ]);
    await fake.insertRows("user_bandcamp_releases", [
      bandcampRow(user.id, 1, listened("2026-02-01T10:00:00.000Z")),
      // A look-alike host is no Bandcamp address.
      bandcampRow(user.id, 2, { ...listened("2026-02-05T10:00:00.000Z"), release_uri: "https://evilbandcamp.com/album/z", title: "Elsewhere" }),
    ]);
    await visit("/listened/");
    const page = browser.page;
    await expect.poll(cardTitles).toEqual(["Elsewhere (2012)", "Discogs 2 (1992)", "Discogs 3 (-)", "Discogs 1 (1991)"]);
    await expect(page.getByRole("tab", { name: "Bandcamp (2)" }).isVisible()).resolves.toBe(true);

    // Techno and " techno " are one entry counted twice, shown as first met (the newest comes first).
    await dropdown("Style").click();
    const styleEntries = await page.locator(".listened-dropdown-list button").allTextContents();
    expect(styleEntries).toEqual(["All styles", "ebm (1)", "House (1)", "lyon (1)", "Techno (2)"]);
    await page.getByRole("button", { name: "Techno (2)" }).click();
    await expect.poll(cardTitles).toEqual(["Discogs 2 (1992)", "Discogs 1 (1991)"]);

    // A country choice leaves the style counts alone.
    await dropdown("Country").click();
    await page.getByRole("button", { name: "Germany (1)" }).click();
    await expect.poll(cardTitles).toEqual(["Discogs 1 (1991)"]);
    await dropdown("Style").click();
    expect(await page.locator(".listened-dropdown-list button").allTextContents()).toEqual([
      "All styles",
      "ebm (1)",
      "House (1)",
      "lyon (1)",
      "Techno (2)",
    ]);
    // A click outside closes it.
    await page.locator("h1").click();
    await expect.poll(() => page.locator(".listened-dropdown-list").count()).toBe(0);
    await page.getByRole("button", { name: "Clear filters" }).click();
    await page.getByLabel("Sort by").selectOption("yearDesc");
    await expect.poll(cardTitles).toEqual(["Elsewhere (2012)", "Discogs 2 (1992)", "Discogs 1 (1991)", "Discogs 3 (-)"]);

    await page.getByRole("tab", { name: "Bandcamp (2)" }).click();
    await expect.poll(cardTitles).toEqual(["Bandcamp 1 (2011)", "Discogs 4 (1994)"]);
    // The tab is kept, the order is not.
    await page.reload();
    await expect.poll(cardTitles).toEqual(["Discogs 4 (1994)", "Bandcamp 1 (2011)"]);
  });

  it("re-marks both kinds in their own tables", async () => {
    const user = await signInAt();
    await fake.insertRows("user_releases", [discogsRow(user.id, 1, listened("2026-02-01T10:00:00.000Z"))]);
    await fake.insertRows("user_bandcamp_releases", [bandcampRow(user.id, 1, listened("2026-02-01T10:00:00.000Z"))]);
    await visit("/listened/");
    const page = browser.page;
    await expect.poll(cardTitles).toEqual(["Discogs 1 (1991)"]);
    await page.getByRole("button", { name: "Save to favorites" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Remove from favorites" }).count()).toBe(1);
    expect((await fake.rows("user_releases"))[0]).toMatchObject({ is_favorite: true, listened: true, genres: ["Electronic"] });
    await page.getByRole("button", { name: "Abrir en Discogs" }).click();
    await expect.poll(opened).toEqual(["https://www.discogs.com/release/1-Title-1"]);

    await page.getByRole("tab", { name: "Bandcamp (1)" }).click();
    await expect.poll(() => page.locator(".marked-tiles").textContent()).toContain("Bandcamp");
    await page.getByRole("button", { name: "Quitar escuchado" }).click();
    await expect.poll(() => page.locator(".marked-empty").count()).toBe(1);
    expect((await fake.rows("user_bandcamp_releases"))[0]).toMatchObject({ listened: false, listened_at: null });
    expect((await fake.rows("user_releases"))).toHaveLength(1);
  });

  it("ignores a stored source it does not know", async () => {
    await signInAt();
    await browser.page.evaluate(() => window.localStorage.setItem("listened-release-source", "xyz"));
    await visit("/listened/");
    await expect
      .poll(() => browser.page.getByRole("tab", { name: "Discogs (0)" }).getAttribute("aria-selected"))
      .toBe("true");
  });
});
