// What a new user meets at sign-in: the keyboard, focus, a form that holds
// still while its request runs, and a layout that fits the window.
import { describe, expect, it } from "vitest";
import { browserSuite } from "../support/suite.mjs";
import { noUpdate } from "../support/update_states.mjs";

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
const optional = { ...noUpdate, available: true, version: "0.2.0" };
const required = { ...optional, required: true };

const { fake, browser } = browserSuite({ freshPage: false });

async function openLogin(handlers: Record<string, (args: unknown) => unknown> = {}) {
  await browser.fresh(handlers);
  await browser.goto("/login/");
  await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
  return browser.page;
}

const focusedText = () => browser.page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);

describe("required-update overlay and the keyboard", () => {
  it("takes focus on its button and keeps it inside while shown", async () => {
    const page = await openLogin({ check_app_update: () => required, install_app_update: () => new Promise(() => {}) });
    const overlay = page.locator(".update-overlay");
    await overlay.waitFor();
    await expect.poll(focusedText).toBe("Update now");
    for (const key of ["Tab", "Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect(await focusedText()).toBe("Update now");
    }
    // Focus moved behind by a script comes back.
    await page.evaluate(() => (document.querySelector(".login-tabs button") as HTMLElement).focus());
    expect(await focusedText()).toBe("Update now");

    // Installing disables the button: focus still cannot walk out.
    await page.keyboard.press("Enter");
    await overlay.getByRole("button", { name: "Installing..." }).waitFor();
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press("Tab");
      const inside = await page.evaluate(() => document.querySelector(".update-overlay")!.contains(document.activeElement));
      expect(inside).toBe(true);
    }
  });

  it("an optional banner does not hold focus", async () => {
    const page = await openLogin({ check_app_update: () => optional });
    await page.locator(".update-banner").waitFor();
    await page.getByRole("tab", { name: "Sign in" }).focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest(".update-banner"))).toBeNull();
  });
});

describe("sign-in tabs", () => {
  it("are one tab stop, move with the arrow keys, Home and End, and label their panel", async () => {
    const page = await openLogin();
    const tabs = page.getByRole("tab");
    expect(await tabs.allTextContents()).toEqual(["Sign in", "Create account"]);
    expect(await page.getByRole("tablist").count()).toBe(1);

    const state = () =>
      page.evaluate(() => {
        const tabs = [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
        const panel = document.querySelector('[role="tabpanel"]')!;
        const selected = tabs.find((t) => t.getAttribute("aria-selected") === "true")!;
        return {
          selected: selected.textContent,
          focused: document.activeElement?.textContent,
          stops: tabs.filter((t) => t.tabIndex === 0).map((t) => t.textContent),
          labelledBy: panel.getAttribute("aria-labelledby") === selected.id,
          controls: tabs.every((t) => t.getAttribute("aria-controls") === panel.id),
          heading: panel.querySelector("h2")?.textContent,
        };
      });

    expect(await state()).toMatchObject({ selected: "Sign in", stops: ["Sign in"], labelledBy: true, controls: true });
    await page.getByRole("tab", { name: "Sign in" }).focus();
    const walk: [string, string, string][] = [
      ["ArrowRight", "Create account", "Create your profile"],
      ["ArrowRight", "Sign in", "Welcome back"],
      ["ArrowLeft", "Create account", "Create your profile"],
      ["Home", "Sign in", "Welcome back"],
      ["End", "Create account", "Create your profile"],
      ["ArrowDown", "Sign in", "Welcome back"],
    ];
    for (const [key, selected, heading] of walk) {
      await page.keyboard.press(key);
      expect(await state(), key).toMatchObject({ selected, focused: selected, stops: [selected], labelledBy: true, heading });
    }

    // One Tab leaves the tab list for the first field.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe("email");
    await page.keyboard.press("Shift+Tab");
    expect(await focusedText()).toBe("Sign in");
  });
});

describe("a running request locks its form", () => {
  it("sign-in: tabs, fields and links hold still until the answer, then the page moves on", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    const page = await openLogin();
    await fake.hold({ path: "/auth/v1/token" });
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("Password", { exact: true }).fill("secret-1");
    await page.getByRole("button", { name: /Enter Grooveseek/ }).click();
    await fake.waitForHeld();

    await page.getByRole("button", { name: /Signing in\.\.\./ }).waitFor();
    expect(await page.getByRole("button", { name: /Signing in\.\.\./ }).isDisabled()).toBe(true);
    expect(await page.getByRole("tab", { name: "Create account" }).isDisabled()).toBe(true);
    expect(await page.getByLabel("Email").isDisabled()).toBe(true);
    expect(await page.getByLabel("Password", { exact: true }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Recover access" }).isDisabled()).toBe(true);
    await page.getByRole("tab", { name: "Create account" }).click({ force: true });
    await page.getByRole("tab", { name: "Sign in" }).press("ArrowRight");
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByRole("tab", { name: "Sign in" }).getAttribute("aria-selected")).toBe("true");

    await fake.release();
    await page.waitForURL("**/search/");
  });

  it("account creation holds still too", async () => {
    const page = await openLogin();
    await fake.hold({ path: "/auth/v1/signup" });
    await page.getByRole("tab", { name: "Create account" }).click();
    await page.getByLabel("Age group").selectOption("18plus");
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("Password", { exact: true }).fill("secret-1");
    await page.getByLabel("Confirm password").fill("secret-1");
    await page.getByLabel(/I accept the/).check();
    await page.getByRole("button", { name: /Create account ↗/ }).click();
    await fake.waitForHeld();
    await page.getByRole("button", { name: /Creating account\.\.\./ }).waitFor();
    expect(await page.getByRole("tab", { name: "Sign in" }).isDisabled()).toBe(true);
    expect(await page.getByLabel("Age group").isDisabled()).toBe(true);
    expect(await page.getByLabel(/I accept the/).isDisabled()).toBe(true);
    await fake.release();
    await page.getByRole("heading", { name: "Terms & Conditions" }).waitFor();
  });
});

describe("new password page", () => {
  it("keeps its button disabled during the pause after success", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await browser.fresh();
    const res = await fetch(`${fake.url}/auth/v1/recover`, {
      method: "POST",
      headers: { apikey: "test-anon-key", "Content-Type": "application/json" },
      body: JSON.stringify({ email: "ana@example.com" }),
    });
    expect(res.status).toBe(200);
    const [recovery] = await fake.recoveries();
    await browser.goto(`/reset-password/#access_token=${recovery.access_token}&refresh_token=${recovery.refresh_token}`);
    const page = browser.page;
    const submit = page.getByRole("button", { name: "Save new password" });
    await submit.waitFor();
    await page.getByLabel("New password").fill("new-secret");
    await page.getByLabel("Confirm password").fill("new-secret");
    await submit.click();
    await page.getByText("Password updated. Redirecting to sign in...").waitFor();
    expect(await page.locator("button[type=submit]").isDisabled()).toBe(true);
    expect(await page.getByLabel("New password").isDisabled()).toBe(true);
    await page.waitForURL("**/login/");
    const updates = (await fake.requests()).filter((r: { method: string; path: string }) => r.method === "PUT" && r.path === "/auth/v1/user");
    expect(updates).toHaveLength(1);
  });
});

describe("layout", () => {
  const contrast = (a: string, b: string) => {
    const lum = (c: string) => {
      const [r, g, bl] = (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map((v) => {
        const x = Number(v) / 255;
        return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  it("the form keeps a readable width on a wide window and fields have visible borders", async () => {
    const page = await openLogin();
    await page.setViewportSize({ width: 1920, height: 1080 });
    try {
      const width = await page.getByLabel("Email").evaluate((el) => el.getBoundingClientRect().width);
      expect(width).toBeLessThanOrEqual(480);
      expect(width).toBeGreaterThan(250);
      const colours = await page.getByLabel("Email").evaluate((el) => {
        const panel = el.closest(".login-panel")!;
        return {
          border: getComputedStyle(el).borderTopColor,
          field: getComputedStyle(el).backgroundColor,
          panel: getComputedStyle(panel).backgroundColor,
        };
      });
      expect(contrast(colours.border, colours.field)).toBeGreaterThanOrEqual(3);
      expect(contrast(colours.border, colours.panel)).toBeGreaterThanOrEqual(3);
    } finally {
      await page.setViewportSize({ width: 1440, height: 960 });
    }
  });

  it("an optional update banner pushes the sign-in screen down instead of covering it", async () => {
    const page = await openLogin({ check_app_update: () => optional });
    const banner = page.locator(".update-banner");
    await banner.waitFor();
    const bannerBottom = await banner.evaluate((el) => el.getBoundingClientRect().bottom);
    for (const target of [page.getByRole("tab", { name: "Sign in" }), page.getByRole("heading", { name: "Welcome back" }), page.locator(".login-title")]) {
      const hit = await target.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const at = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return { top: box.top, own: el === at || el.contains(at) };
      });
      expect(hit.own).toBe(true);
      expect(hit.top).toBeGreaterThanOrEqual(bannerBottom);
    }
  });

  it("before any script runs, the exported page shows the sign-in screen's frame in the middle of the window", async () => {
    await browser.fresh();
    const page = browser.page;
    await page.route("**/_next/static/**/*.js", (route) => route.abort());
    await browser.goto("/login/");
    const middle = await page.evaluate(() => {
      const el = [...document.querySelectorAll("main *")].find((e) => e.children.length === 0 && (e.textContent ?? "").trim() !== "")!;
      const box = el.getBoundingClientRect();
      return { text: el.textContent, centre: box.top + box.height / 2, height: window.innerHeight };
    });
    expect(middle.text).toBe("Preparing your workspace");
    expect(Math.abs(middle.centre - middle.height / 2)).toBeLessThan(middle.height * 0.25);
    await page.unroute("**/_next/static/**/*.js");
  });

  it("the not-found page has the application's look and a way back", async () => {
    await browser.fresh();
    const answer = await browser.goto("/no-such-page/");
    expect(answer?.status()).toBe(404);
    const page = browser.page;
    await page.getByText("This page could not be found.").waitFor();
    expect(await page.title()).toBe("404: This page could not be found.");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).not.toBe("rgb(255, 255, 255)");
    await page.getByRole("link", { name: "Back to Grooveseek" }).click();
    await page.waitForURL("**/login/");
  });
});
