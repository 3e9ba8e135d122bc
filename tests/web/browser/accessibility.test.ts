// Every page and screen, in each of its states, passes axe without a serious
// or critical violation. Later pages add their own states here or in their files.
import { describe, expect, it } from "vitest";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";
import { noUpdate } from "../support/update_states.mjs";

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
const optional = { ...noUpdate, available: true, version: "0.2.0", notes: "Faster search" };
const required = { ...optional, required: true };

const { fake, browser } = browserSuite({ freshPage: false });

async function signedIn(profile: Record<string, unknown> = accepted) {
  await fake.addUser({ email: "ana@example.com", password: "secret-1", profile });
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
}

describe("accessibility", () => {
  it("the pass itself fails on a serious violation and names it", async () => {
    await browser.fresh();
    await browser.page.setContent(`<html lang="en"><head><title>x</title></head><body><main><button></button></main></body></html>`);
    await expect(expectAccessible(browser.page, "broken")).rejects.toThrow(/broken:\n- button-name \(critical\)/);
  });

  it("sign-in page: sign in, recovery, account creation", async () => {
    await browser.fresh();
    await browser.goto("/login/");
    const page = browser.page;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await expectAccessible(page, "sign in");
    await page.getByRole("button", { name: "Recover access" }).click();
    await page.getByRole("heading", { name: "Recover access" }).waitFor();
    await expectAccessible(page, "recovery");
    await page.getByRole("tab", { name: "Create account" }).click();
    await page.getByLabel("Age group").selectOption("18plus");
    await page.getByLabel("Name").waitFor();
    await expectAccessible(page, "create account");
    await page.getByLabel("Age group").selectOption("under18");
    await page.getByText("You must be 18 or older to create an account.").waitFor();
    await expectAccessible(page, "create account, under 18");
  });

  it("sign-in page with a notice and with a session", async () => {
    await browser.fresh();
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    await signIn(browser, { email: "ana@example.com", password: "wrong-one" });
    await browser.page.getByText("The email or password is incorrect.").waitFor();
    await expectAccessible(browser.page, "wrong password notice");
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.waitForURL("**/search/");
    await browser.goto("/login/");
    await browser.page.getByText("Your session is ready.").waitFor();
    await expectAccessible(browser.page, "session ready");
  });

  it("new password page, invalid link", async () => {
    await browser.fresh();
    await browser.goto("/reset-password/");
    await browser.page.getByText("This recovery link is invalid or has expired. Request a new one.").waitFor();
    await expectAccessible(browser.page, "new password, invalid link");
  });

  it("terms screen", async () => {
    await browser.fresh();
    await signedIn({});
    await browser.page.getByRole("heading", { name: "Terms & Conditions" }).waitFor();
    await expectAccessible(browser.page, "terms");
  });

  it("every main page in the application frame", async () => {
    await browser.fresh();
    await signedIn({ ...accepted, is_admin: true });
    for (const route of ["/search/", "/sellers/", "/bandcamp/", "/trusted-raters/", "/metrics/", "/chat/", "/favorites/", "/listened/", "/settings/"]) {
      await browser.goto(route);
      await browser.page.locator(".app-frame").waitFor();
      await browser.page.locator(".app-content main").first().waitFor();
      await expectAccessible(browser.page, route);
    }
  });

  it("not-found page", async () => {
    await browser.fresh();
    await browser.goto("/no-such-page/");
    await browser.page.getByText("This page could not be found.").waitFor();
    await expectAccessible(browser.page, "not found");
  });

  it("update banner and required-update overlay", async () => {
    await browser.fresh({ check_app_update: () => optional });
    await browser.goto("/login/");
    await browser.page.locator(".update-banner").waitFor();
    await expectAccessible(browser.page, "update banner");
    await browser.fresh({ check_app_update: () => required });
    await browser.goto("/login/");
    await browser.page.locator(".update-overlay").waitFor();
    await expectAccessible(browser.page, "update overlay");
  });
});
