import { describe, expect, inject, it } from "vitest";
import { browserSuite } from "../support/suite.mjs";

const fakeUrl = inject("accountServiceUrl");
const { fake, browser } = browserSuite();

/** Asks the fake for a recovery mail the way a browser would and answers its link's fragment. */
async function recoveryFragment(email: string) {
  const anonKey = "test-anon-key";
  const res = await fetch(`${fakeUrl}/auth/v1/recover`, {
    method: "POST",
    headers: { apikey: anonKey, Authorization: `Bearer ${anonKey}`, "Content-Type": "application/json" },
    body: JSON.stringify({ email }),
  });
  expect(res.status).toBe(200);
  const [recovery] = await fake.recoveries();
  return `#access_token=${recovery.access_token}&refresh_token=${recovery.refresh_token}&type=recovery`;
}

async function signInWorks(email: string, password: string) {
  const res = await fetch(`${fakeUrl}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: "test-anon-key", "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  return res.status === 200;
}

describe("new password page", () => {
  it.each(["/reset-password/", "/reset-password/?code=not-a-real-code", "/reset-password/#access_token=x&refresh_token=y"])(
    "%s without a usable link says so and keeps the form disabled",
    async (route) => {
      await browser.goto(route);
      const page = browser.page;
      await page.getByText("This recovery link is invalid or has expired. Request a new one.").waitFor();
      expect(await page.getByLabel("New password").isDisabled()).toBe(true);
      expect(await page.getByRole("button", { name: "Validating link..." }).isDisabled()).toBe(true);
    },
  );

  it("a recovery link leads to a new password, then to sign-in", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await browser.goto(`/reset-password/${await recoveryFragment("ana@example.com")}`);
    const page = browser.page;
    const submit = page.getByRole("button", { name: "Save new password" });
    await submit.waitFor();
    expect(new URL(page.url()).hash).toBe("");

    await page.getByLabel("New password").fill("12345");
    await page.getByLabel("Confirm password").fill("12345");
    await submit.click();
    await page.getByText("The password must be at least 6 characters long.").waitFor();
    await page.getByLabel("New password").fill("new-secret");
    await submit.click();
    await page.getByText("Passwords do not match.").waitFor();
    const updates = (await fake.requests()).filter((r: { method: string; path: string }) => r.method === "PUT" && r.path === "/auth/v1/user");
    expect(updates).toEqual([]);

    await page.getByLabel("Confirm password").fill("new-secret");
    await submit.click();
    await page.getByText("Password updated. Redirecting to sign in...").waitFor();
    await page.waitForURL("**/login/");
    expect(await signInWorks("ana@example.com", "new-secret")).toBe(true);
    expect(await signInWorks("ana@example.com", "secret-1")).toBe(false);
  });

  it("shows the service's own text when it refuses the password", async () => {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    await browser.goto(`/reset-password/${await recoveryFragment("ana@example.com")}`);
    const page = browser.page;
    await page.getByLabel("New password").fill("secret-1");
    await page.getByLabel("Confirm password").fill("secret-1");
    await page.getByRole("button", { name: "Save new password" }).click();
    await page.getByText("New password should be different from the old password.").waitFor();
    expect(browser.path()).toBe("/reset-password/");
  });
});
