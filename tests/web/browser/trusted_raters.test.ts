import { describe, expect, it } from "vitest";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };

async function openRaters(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}, before?: (userId: string) => Promise<void>) {
  await browser.fresh(handlers);
  const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { ...accepted, full_name: "Ana" } });
  await before?.(user.id);
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await browser.page.getByRole("button", { name: "Trusted Raters", exact: true }).click();
  await browser.page.getByRole("heading", { name: "Your trusted critics" }).waitFor();
  return { user, page: browser.page };
}

const listHeading = () => browser.page.getByRole("heading", { name: /^Your list — / });

describe("trusted raters page", () => {
  it("adds a rater trimmed and in lower case, shows the counts and removes it", async () => {
    const { user, page } = await openRaters({}, async () => {
      const bob = await fake.addUser({ email: "bob@example.com", password: "secret-1", profile: accepted });
      await fake.insertRows("trusted_raters", [{ user_id: bob.id, discogs_username: "someuser" }]);
      await fake.insertRows("trusted_rater_releases", [{ discogs_username: "someuser", release_uri: "/release/1", rating: 5 }]);
    });
    await page.getByText("No trusted raters yet. Add a Discogs username above.").waitFor();
    expect(await listHeading().textContent()).toBe("Your list — 0 raters");
    const field = page.getByPlaceholder("Discogs username…");
    await field.fill("  SomeUser ");
    await field.press("Enter");
    await expect.poll(() => listHeading().textContent()).toBe("Your list — 1 rater");
    expect(await field.inputValue()).toBe("");
    const rows = (await fake.rows("trusted_raters")).filter((r: { user_id: string }) => r.user_id === user.id);
    expect(rows.map((r: { discogs_username: string }) => r.discogs_username)).toEqual(["someuser"]);
    const line = await page.locator(".rater-open").first().textContent();
    expect(line).toMatch(/^someuser1 shared release · used by 2 users · added \d\d\/\d\d\/\d{4}$/);

    // A name already listed, in another case or spacing, is refused before anything is sent;
    // one added elsewhere meanwhile gets the same words from the service's refusal.
    const inserts = async () =>
      (await fake.requests()).filter((r: { method: string; path: string }) => r.method === "POST" && r.path === "/rest/v1/trusted_raters").length;
    await fake.insertRows("trusted_raters", [{ user_id: user.id, discogs_username: "other" }]);
    for (const [typed, shown, sent] of [
      [" SOMEUSER ", "someuser is already in your list.", 1],
      ["Other", "other is already in your list.", 2],
    ] as const) {
      await field.fill(typed);
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe(shown);
      expect(await field.inputValue()).toBe(typed);
      expect(await inserts()).toBe(sent);
    }
    await page.reload();
    await page.getByRole("button", { name: "Remove other" }).click();
    await expect.poll(() => listHeading().textContent()).toBe("Your list — 1 rater");

    await page.getByRole("button", { name: "Remove someuser" }).click();
    await page.getByText("No trusted raters yet. Add a Discogs username above.").waitFor();
    expect((await fake.rows("trusted_raters")).filter((r: { user_id: string }) => r.user_id === user.id)).toEqual([]);
  });

  it("takes a name in any kind of spaces once, refuses an over-long one, and shows markup as text", async () => {
    const { user, page } = await openRaters();
    const field = page.getByPlaceholder("Discogs username…");
    const add = async (typed: string) => {
      await field.fill(typed);
      await page.getByRole("button", { name: "Add", exact: true }).click();
    };
    await add("deep digger");
    await expect.poll(() => listHeading().textContent()).toBe("Your list — 1 rater");
    await add("Deep\u00a0digger");
    await expect.poll(() => page.locator(".notice-error").textContent()).toBe("deep digger is already in your list.");
    await add("x".repeat(65));
    await expect.poll(() => page.locator(".notice-error").textContent()).toBe("A name can have at most 64 characters.");
    await add("<b>bold</b>");
    await expect.poll(() => listHeading().textContent()).toBe("Your list — 2 raters");
    await page.getByText("<b>bold</b>", { exact: true }).waitFor();
    expect(await page.locator(".rater b").count()).toBe(0);
    const names = (await fake.rows("trusted_raters")).filter((r: { user_id: string }) => r.user_id === user.id).map((r: { discogs_username: string }) => r.discogs_username);
    expect(names.sort()).toEqual(["<b>bold</b>", "deep digger"]);
  });

  it("lists the raters from the table with 0 releases used by 1 user when the procedure fails", async () => {
    const { page } = await openRaters({}, async (userId) => {
      await fake.insertRows("trusted_raters", [
        { user_id: userId, discogs_username: "first", created_at: "2026-01-02T10:00:00.000Z" },
        { user_id: userId, discogs_username: "second", created_at: "2026-02-03T10:00:00.000Z" },
      ]);
      await fake.fail({ path: "/rest/v1/rpc/get_user_trusted_raters", status: 404, body: { code: "PGRST202", message: "missing" } });
    });
    expect(await listHeading().textContent()).toBe("Your list — 2 raters");
    expect(await page.locator(".rater-open").allTextContents()).toEqual([
      "first0 shared releases · used by 1 user · added 02/01/2026",
      "second0 shared releases · used by 1 user · added 03/02/2026",
    ]);
  });

  it("shows a rater's releases, opens them through the opener, and removing the open rater closes its panel", async () => {
    const { page } = await openRaters({}, async (userId) => {
      await fake.insertRows("trusted_raters", [{ user_id: userId, discogs_username: "someuser" }]);
      await fake.insertRows("trusted_rater_releases", [
        { discogs_username: "someuser", release_uri: "/release/10-Title", release_title: "Ten", release_year: 1994, release_artist: "Art", release_thumb: "javascript:alert(1)", styles: ["Techno"], rating: 5 },
        { discogs_username: "someuser", release_uri: "https://www.discogs.com/release/5", release_title: null, rating: 3, styles: ["House"] },
      ]);
    });
    await page.getByRole("button", { name: /^someuser/ }).click();
    const panel = page.getByTestId("rater-panel");
    await panel.getByRole("heading", { name: "Releases rated by someuser — discovered by the community" }).waitFor();
    const links = panel.locator("a.rater-release");
    await expect.poll(() => links.count()).toBe(2);
    expect(await links.nth(0).textContent()).toBe("Ten (1994)ArtTechno⭐ 5/5");
    expect(await links.nth(1).textContent()).toBe("Unknown-House⭐ 3/5");
    // A thumbnail that is no web address is not loaded.
    expect(await panel.locator("img").count()).toBe(0);
    // Every release has styles: nothing to fetch.
    expect(await panel.getByRole("button", { name: "Fetch styles" }).count()).toBe(0);

    await links.nth(0).click();
    await links.nth(1).click();
    await expect.poll(() => browser.native.callsOf("plugin:opener|open_url").map((c: { args: { url: string } }) => c.args.url)).toEqual([
      "https://www.discogs.com/release/10-Title",
      "https://www.discogs.com/release/5",
    ]);

    await page.getByRole("button", { name: "Remove someuser" }).click();
    await expect.poll(() => panel.count()).toBe(0);
  });

  it("fetches missing styles for release addresses only, pacing and reporting, and stops when the panel closes", async () => {
    const calls: string[] = [];
    let hold: (styles: string[]) => void = () => {};
    const { page } = await openRaters(
      {
        fetch_release_styles: ({ releaseId }: Record<string, unknown>) => {
          calls.push(String(releaseId));
          if (releaseId === "3") return new Promise((resolve) => (hold = resolve));
          if (releaseId === "2") throw "HTTP 404 Not Found";
          return ["Deep House"];
        },
      },
      async (userId) => {
        await fake.insertRows("trusted_raters", [{ user_id: userId, discogs_username: "someuser" }]);
        await fake.insertRows("trusted_rater_releases", [
          { discogs_username: "someuser", release_uri: "/release/1", rating: 5, styles: [] },
          { discogs_username: "someuser", release_uri: "/master/99", rating: 4, styles: [] },
          { discogs_username: "someuser", release_uri: "/release/2", rating: 3, styles: [] },
          { discogs_username: "someuser", release_uri: "/release/3", rating: 2, styles: [] },
        ]);
      },
    );
    await page.getByRole("button", { name: /^someuser/ }).click();
    const panel = page.getByTestId("rater-panel");
    await panel.getByRole("button", { name: "Fetch styles" }).click();
    await expect.poll(() => calls).toEqual(["1", "2", "3"]);
    // The master address was skipped: no call with its number.
    expect(calls).not.toContain("99");
    const rows = await fake.rows("trusted_rater_releases");
    expect(rows.find((r: { release_uri: string }) => r.release_uri === "/release/1").styles).toEqual(["Deep House"]);
    expect(await panel.locator("a.rater-release").first().textContent()).toContain("Deep House");

    // Closing the panel while the third is asked for: its answer goes nowhere.
    await page.getByRole("button", { name: /^someuser/ }).click();
    await expect.poll(() => panel.count()).toBe(0);
    hold(["Techno"]);
    await page.waitForTimeout(1500);
    const after = await fake.rows("trusted_rater_releases");
    expect(after.find((r: { release_uri: string }) => r.release_uri === "/release/3").styles).toEqual([]);
    expect(calls).toEqual(["1", "2", "3"]);
  });

  it("reports the progress text to the end", async () => {
    const { page } = await openRaters(
      { fetch_release_styles: () => [] },
      async (userId) => {
        await fake.insertRows("trusted_raters", [{ user_id: userId, discogs_username: "someuser" }]);
        await fake.insertRows("trusted_rater_releases", [{ discogs_username: "someuser", release_uri: "/release/1", rating: 5, styles: [] }]);
      },
    );
    await page.getByRole("button", { name: /^someuser/ }).click();
    const panel = page.getByTestId("rater-panel");
    await panel.getByRole("button", { name: "Fetch styles" }).click();
    await panel.getByText("Done — 0 updated").waitFor();
  });

  it("passes the accessibility check with a rater's panel open", async () => {
    const { page } = await openRaters({}, async (userId) => {
      await fake.insertRows("trusted_raters", [{ user_id: userId, discogs_username: "someuser" }]);
      await fake.insertRows("trusted_rater_releases", [
        { discogs_username: "someuser", release_uri: "/release/1", release_title: "One", rating: 5, styles: [] },
        { discogs_username: "someuser", release_uri: "/release/2", release_title: "Two", release_thumb: "https://img.example/t.jpg", rating: 4, styles: ["House"] },
      ]);
    });
    await expectAccessible(page, "trusted raters");
    await page.getByRole("button", { name: /^someuser/ }).click();
    await page.getByTestId("rater-panel").getByRole("button", { name: "Fetch styles" }).waitFor();
    await expectAccessible(page, "trusted raters with a panel");
  });
});
