import { describe, expect, it } from "vitest";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
const { fake, browser } = browserSuite();

async function signInAs(profile: Record<string, unknown>, route = "/login/", before?: (userId: string) => Promise<void>) {
  const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { ...accepted, ...profile } });
  await before?.(user.id);
  await signIn(browser, { email: "ana@example.com", password: "secret-1", route });
  await browser.page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
  return user;
}

const entryLabels = () =>
  browser.page.locator(".sidebar-entries button").evaluateAll((els) => els.map((el) => el.getAttribute("title")));

describe("sidebar", () => {
  it("lists the entries in order, metrics only for administrators", async () => {
    await signInAs({ full_name: "ana pérez", is_admin: false });
    await expect.poll(entryLabels).toEqual([
      "Grooveseek",
      "Sellers",
      "Bandcamp Grooveseek",
      "Trusted Raters",
      "Community Chat",
      "Favorites",
      "Listened",
      "Profile",
    ]);
    expect(await browser.page.locator(".sidebar-initials").textContent()).toBe("AN");
  });

  it("shows metrics to an administrator and marks the current entry", async () => {
    await signInAs({ full_name: null, is_admin: true });
    // The frame can come up before the profile that names an administrator.
    await expect.poll(entryLabels).toContain("Metrics");
    await browser.page.getByRole("button", { name: "Sellers" }).click();
    await browser.page.waitForURL("**/sellers/");
    await expect
      .poll(() => browser.page.getByRole("button", { name: "Sellers" }).getAttribute("aria-current"))
      .toBe("page");
    // Without a name the initials come from the e-mail.
    expect(await browser.page.locator(".sidebar-initials").textContent()).toBe("AN");
  });

  it("renders a profile name as text, never as markup", async () => {
    await signInAs({ full_name: "<img src=x onerror=\"window.__owned=1\">" });
    expect(await browser.page.locator(".sidebar-initials").textContent()).toBe("<I");
    expect(await browser.page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
  });

  it("navigates inside the page, with the progress bar showing and hiding again", async () => {
    await signInAs({});
    const page = browser.page;
    await page.evaluate(() => {
      // Gone if the navigation falls back to a full page load.
      (window as unknown as { __sameDocument: boolean }).__sameDocument = true;
      const bar = document.querySelector(".navigation-progress")!;
      const seen: string[] = [];
      (window as unknown as { __states: string[] }).__states = seen;
      new MutationObserver(() => {
        const state = bar.getAttribute("data-state")!;
        if (seen.at(-1) !== state) seen.push(state);
      }).observe(bar, { attributes: true, attributeFilter: ["data-state"] });
    });
    await page.getByRole("button", { name: "Favorites" }).click();
    await page.waitForURL("**/favorites/");
    await expect.poll(() => page.locator(".navigation-progress").getAttribute("data-state")).toBe("idle");
    const states = await page.evaluate(() => (window as unknown as { __states: string[] }).__states);
    // Shown, then hidden. The sign-in's own bar may still be hiding when the watch starts,
    // and a loaded machine may draw no frame before the hide, and so skip "growing".
    expect(states).toContain("started");
    expect(states.indexOf("started")).toBeLessThan(states.lastIndexOf("idle"));
    expect(states.at(-1)).toBe("idle");
    // Hidden once the fade ends.
    await expect.poll(() => page.locator(".navigation-progress").evaluate((el) => getComputedStyle(el).opacity)).toBe("0");
    expect(await page.evaluate(() => (window as unknown as { __sameDocument?: boolean }).__sameDocument)).toBe(true);
  });
});

describe("presence", () => {
  it("touches presence on sign-in and shows the service's count", async () => {
    await fake.setProcedureResult("count_online_users", "7");
    await signInAs({});
    await expect.poll(() => browser.page.getByTestId("online-count").textContent()).toBe("7");
    // The heartbeat is a request of its own beside the count's: the count may show first.
    await expect.poll(async () => (await fake.requests()).some((r: { path: string }) => r.path === "/rest/v1/rpc/touch_user_presence")).toBe(true);
    await expect.poll(async () => (await fake.rows("profiles"))[0]?.last_seen_at).toEqual(expect.any(String));
  });

  it("signed out, neither presence nor the count is asked for", async () => {
    await browser.goto("/login/");
    await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await browser.page.waitForTimeout(500);
    const rpcs = (await fake.requests()).filter((r: { path: string }) => r.path.startsWith("/rest/v1/rpc/"));
    expect(rpcs).toEqual([]);
  });
});

describe("language", () => {
  it("an unknown stored language gives English; the profile's choice wins at the next start", async () => {
    await browser.goto("/login/");
    await browser.page.evaluate(() => localStorage.setItem("grooveseek.language", "fr"));
    await signInAs({ preferred_language: "es" });
    expect(await entryLabels()).toContain("Sellers");
    await browser.page.reload();
    await expect.poll(entryLabels).toContain("Vendedores");
    expect(await browser.page.evaluate(() => document.documentElement.lang)).toBe("es");
    expect(await browser.page.evaluate(() => localStorage.getItem("grooveseek.language"))).toBe("es");
  });

  it("the stored choice holds without a session", async () => {
    await browser.goto("/login/");
    await browser.page.evaluate(() => localStorage.setItem("grooveseek.language", "es"));
    await browser.goto("/reset-password/");
    await browser.page.getByRole("heading", { name: "Restablecer contraseña" }).waitFor();
    expect(await browser.page.evaluate(() => document.documentElement.lang)).toBe("es");
  });
});

describe("chat notifications", () => {
  it("shows the newest four new messages as text, dismissable, leading to the chat", async () => {
    await signInAs({}, "/login/", (userId) => fake.insertRows("community_chat_users", [{ user_id: userId, username: "ana" }]));
    const other = "00000000-0000-4000-8000-000000000099";
    const base = Date.now() + 1000;
    const messages = [1, 2, 3, 4, 5].map((n) => ({
      id: `m${n}`,
      room_name: "Techno",
      user_id: other,
      username: "dj",
      body: n === 5 ? `<b>loud</b> ${"x".repeat(130)}` : `message ${n}`,
      created_at: new Date(base + n).toISOString(),
    }));
    await fake.insertRows("community_chat_messages", messages);
    const toasts = browser.page.getByTestId("chat-toast");
    await expect.poll(() => toasts.count()).toBe(4);
    const texts = await toasts.allTextContents();
    expect(texts.some((t) => t.includes("message 1"))).toBe(false);
    const newest = texts[0];
    expect(newest).toContain("New group message");
    expect(newest).toContain("Techno");
    expect(newest).toContain("@dj");
    expect(newest).toContain(`<b>loud</b> ${"x".repeat(120 - "<b>loud</b> ".length)}…`);
    expect(await browser.page.locator(".chat-toast b").count()).toBe(0);

    await toasts.first().getByRole("button", { name: "Dismiss notification" }).click();
    await expect.poll(() => toasts.count()).toBe(3);
    await toasts.first().locator(".chat-toast-body").click();
    await browser.page.waitForURL("**/chat/");
    // Later polls bring nothing already shown.
    await browser.page.waitForTimeout(4500);
    expect(await toasts.count()).toBeLessThanOrEqual(3);
  });
});
