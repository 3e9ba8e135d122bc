import { describe, expect, it } from "vitest";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
const { fake, browser, siteUrl } = browserSuite();

describe("guards", () => {
  it.each(["/", "/search/", "/settings/", "/metrics/"])("a signed-out visit of %s ends on the sign-in page", async (route) => {
    await browser.goto(route);
    await browser.page.waitForURL("**/login/");
    await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
  });

  it("an unknown path shows the export's not-found page", async () => {
    const answer = await browser.goto("/no-such-page/");
    expect(answer?.status()).toBe(404);
    await browser.page.getByText("This page could not be found.").waitFor();
  });
});

describe("password sign-in", () => {
  it("leads to the requested page of the application", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    await signIn(browser, { email: "  Ana@Example.com ", password: "secret-1", route: "/login/?redirectTo=/favorites" });
    await browser.page.waitForURL("**/favorites/");
    await browser.page.getByRole("heading", { name: "Favorites" }).waitFor();
    const signIns = (await fake.requests()).filter((r: { path: string }) => r.path === "/auth/v1/token");
    expect(signIns.map((r: { body: { email: string } }) => r.body.email)).toEqual(["ana@example.com"]);
  });

  it("opens the requested page only once the new session is read, without a detour", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    // The profile read of the new session stays unanswered while the page moves on.
    await fake.hold({ path: "/rest/v1/profiles" });
    const page = browser.page;
    const visited: string[] = [];
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame()) visited.push(new URL(frame.url()).pathname);
    });
    await signIn(browser, { email: "ana@example.com", password: "secret-1", route: "/login/?redirectTo=/favorites" });
    await fake.waitForHeld();
    await page.waitForURL("**/favorites/");
    await page.getByText("Checking access...").waitFor();
    await fake.release();
    await page.getByRole("heading", { name: "Favorites" }).waitFor();
    expect(visited.filter((p) => p !== "/login/")).toEqual(["/favorites/"]);
  });

  it.each([
    ["//evil.example/steal", "/search/"],
    ["https://evil.example/", "/search/"],
    ["/\\evil.example", "/search/"],
    ["/listened?tab=bandcamp", "/listened/?tab=bandcamp"],
  ])("redirectTo %s leads to %s", async (redirectTo, expected) => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    await signIn(browser, { email: "ana@example.com", password: "secret-1", route: `/login/?redirectTo=${encodeURIComponent(redirectTo)}` });
    await browser.page.waitForURL((u) => u.pathname !== "/login/");
    await browser.page.waitForFunction((p) => location.pathname + location.search === p, expected);
    expect(new URL(browser.page.url()).origin).toBe(siteUrl());
  });

  it("names wrong credentials plainly", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await signIn(browser, { email: "ana@example.com", password: "wrong-password" });
    await browser.page.getByText("The email or password is incorrect.").waitFor();
    expect(browser.path()).toBe("/login/");
  });

  it("shows any other service error with the service's own text", async () => {
    await fake.fail({ path: "/auth/v1/token", status: 422, body: { code: 422, error_code: "validation_failed", msg: "Database is on fire" } });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.getByText("Database is on fire").waitFor();
  });

  it("keeps the session across a reload and offers to open the app or sign out", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.waitForURL("**/search/");
    await browser.goto("/login/");
    await browser.page.getByText("Your session is ready.").waitFor();
    await browser.page.getByRole("button", { name: "Open app" }).click();
    await browser.page.waitForURL("**/search/");

    await browser.goto("/login/");
    await browser.page.getByRole("button", { name: "Sign out" }).click();
    await browser.page.waitForURL("**/login/");
    await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
    const keys = await browser.page.evaluate(() => Object.keys(localStorage));
    expect(keys.filter((k) => k.includes("auth-token"))).toEqual([]);
    const logouts = (await fake.requests()).filter((r: { path: string }) => r.path === "/auth/v1/logout");
    expect(logouts.map((r: { query: { scope: string } }) => r.query.scope)).toEqual(["local"]);
  });
});

describe("an ended session", () => {
  it("a load whose reads and refresh are refused goes to sign-in with a notice, not to the terms", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: accepted });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    const page = browser.page;
    await page.waitForURL("**/search/");
    await fake.fail({ path: "/rest/v1/", status: 401, body: { code: "PGRST301", message: "JWT expired", details: null, hint: null } });
    await fake.fail({
      path: "/auth/v1/token",
      query: { grant_type: "refresh_token" },
      status: 400,
      body: { code: 400, error_code: "refresh_token_not_found", msg: "Invalid Refresh Token: Refresh Token Not Found" },
    });
    await page.reload();
    await page.waitForURL("**/login/");
    await page.getByRole("alert").filter({ hasText: "Your session has ended. Please sign in again." }).waitFor();
    expect(await page.getByRole("heading", { name: "Terms & Conditions" }).count()).toBe(0);
    // Signing in again works and the notice is gone.
    await fake.clearFailures();
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await page.waitForURL("**/search/");
  });
});

describe("terms", () => {
  it("a user without a profile row: accepting makes the row, and the frame stays after a reload", async () => {
    const user = await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    const page = browser.page;
    await page.getByRole("heading", { name: "Terms & Conditions" }).waitFor();
    // Four points, none of them empty.
    const points = await page.locator(".terms-points li").allTextContents();
    expect(points).toHaveLength(4);
    expect(points.every((p) => p.replace("·", "").trim() !== "")).toBe(true);
    const accept = page.getByRole("button", { name: "Accept and continue" });
    expect(await accept.isDisabled()).toBe(true);
    await page.getByLabel("I have read and accept the Terms and Conditions and Privacy Policy of Grooveseek.").check();
    await accept.click();
    await page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
    const rows = await fake.rows("profiles");
    expect(rows).toHaveLength(1);
    expect(rows[0].id).toBe(user.id);
    expect(Date.parse(rows[0].terms_accepted_at)).toBeGreaterThan(Date.now() - 60_000);
    await page.reload();
    await page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
  });

  it("an acceptance the service does not store says so and keeps the terms screen", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { full_name: "Ana", terms_accepted_at: null } });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    const page = browser.page;
    await page.getByRole("heading", { name: "Terms & Conditions" }).waitFor();
    await fake.fail({ method: "POST", path: "/rest/v1/profiles", status: 403, body: { code: "42501", message: "denied" }, times: 1 });
    await page.getByLabel(/I have read and accept/).check();
    await page.getByRole("button", { name: "Accept and continue" }).click();
    await page.getByRole("alert").filter({ hasText: "Your acceptance of the terms could not be saved. Please try again." }).waitFor();
    expect(await page.getByRole("heading", { name: "Terms & Conditions" }).count()).toBe(1);
    expect((await fake.rows("profiles"))[0].terms_accepted_at).toBeNull();
    // A second try that lands goes on.
    await page.getByRole("button", { name: "Accept and continue" }).click();
    await page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
  });

  it("accepting stores the time on the profile and the frame stays after a reload", async () => {
    const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { full_name: "Ana", terms_accepted_at: null } });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    const page = browser.page;
    await page.getByLabel(/I have read and accept/).check();
    await page.getByRole("button", { name: "Accept and continue" }).click();
    await page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
    const [row] = await fake.rows("profiles");
    expect(row.id).toBe(user.id);
    expect(Date.parse(row.terms_accepted_at)).toBeGreaterThan(Date.now() - 60_000);
    await page.reload();
    await page.getByRole("navigation", { name: "Grooveseek" }).waitFor();
  });

  it("the terms link opens the product site through the native opener", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.getByRole("link", { name: "Read the full Terms and Conditions →" }).click();
    await expect.poll(() => browser.native.callsOf("plugin:opener|open_url")).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://grooveseek.app/terminos" } },
    ]);
    expect(browser.context.pages()).toHaveLength(1);
  });

  it("signing out from the terms screen ends at the sign-in page", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await signIn(browser, { email: "ana@example.com", password: "secret-1" });
    await browser.page.getByRole("button", { name: "Sign out" }).click();
    await browser.page.waitForURL("**/login/");
    await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
  });
});

describe("account creation", () => {
  const openCreate = async () => {
    await browser.goto("/login/");
    await browser.page.getByRole("tab", { name: "Create account" }).click();
    await browser.page.getByRole("heading", { name: "Create your profile" }).waitFor();
  };

  it("under 18 blocks the form until the page is opened again", async () => {
    await openCreate();
    const page = browser.page;
    const age = page.getByLabel("Age group");
    await age.selectOption("18plus");
    await page.getByLabel("Name").fill("Ana");
    await age.selectOption("under18");
    await page.getByText("You must be 18 or older to create an account.").waitFor();
    expect(await age.isDisabled()).toBe(true);
    expect(await page.getByLabel("Name").count()).toBe(0);
    expect(await page.getByRole("button", { name: /Create account ↗/ }).isDisabled()).toBe(true);
    await page.reload();
    await page.getByRole("tab", { name: "Create account" }).click();
    expect(await page.getByLabel("Age group").isDisabled()).toBe(false);
  });

  it("creates the account, its profile row and signs in", async () => {
    await openCreate();
    const page = browser.page;
    expect(await page.getByLabel("Email").count()).toBe(0);
    await page.getByLabel("Age group").selectOption("18plus");
    await page.getByLabel("Name").fill("  Ana Pérez ");
    await page.getByLabel("Email").fill("Ana@Example.com");
    await page.getByLabel("Password", { exact: true }).fill("secret-1");
    await page.getByLabel("Confirm password").fill("secret-1");
    const submit = page.getByRole("button", { name: /Create account ↗/ });
    expect(await submit.isDisabled()).toBe(true);
    await page.getByLabel(/I accept the/).check();
    await submit.click();
    await page.getByRole("heading", { name: "Terms & Conditions" }).waitFor();
    const [profile] = await fake.rows("profiles");
    expect(profile).toMatchObject({ email: "ana@example.com", full_name: "Ana Pérez" });
    const [signup] = (await fake.requests()).filter((r: { path: string }) => r.path === "/auth/v1/signup");
    expect(signup.body.data).toEqual({
      full_name: "Ana Pérez",
      signup_age_group: "18plus",
      signup_terms_accepted: true,
      signup_policy_version: "2026-09-29",
    });
  });

  it("asks to confirm the address when the service gives no session", async () => {
    await fake.options({ autoconfirm: false });
    await openCreate();
    const page = browser.page;
    await page.getByLabel("Age group").selectOption("18plus");
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("Password", { exact: true }).fill("secret-1");
    await page.getByLabel("Confirm password").fill("secret-2");
    await page.getByLabel(/I accept the/).check();
    await page.getByRole("button", { name: /Create account ↗/ }).click();
    await page.getByText("The passwords do not match.").waitFor();
    await page.getByLabel("Confirm password").fill("secret-1");
    await page.getByRole("button", { name: /Create account ↗/ }).click();
    await page.getByText("Account created. Check your email to confirm your address.").waitFor();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByLabel("Password", { exact: true }).inputValue()).toBe("");
    expect(await fake.rows("profiles")).toEqual([]);
  });
});

describe("recovery", () => {
  it("sends the recovery mail with the web application's return address", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await browser.goto("/login/");
    const page = browser.page;
    await page.getByRole("button", { name: "Recover access" }).click();
    await page.getByRole("heading", { name: "Recover access" }).waitFor();
    expect(await page.getByLabel("Password", { exact: true }).isDisabled()).toBe(true);
    await page.getByLabel("Email").fill(" ANA@example.com");
    await page.getByRole("button", { name: /Send recovery link/ }).click();
    await page.getByText("We sent you an email with a password recovery link.").waitFor();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    const [recovery] = await fake.recoveries();
    expect(recovery).toMatchObject({ email: "ana@example.com", redirect_to: "https://app.grooveseek.app/reset-password/" });
  });
});
