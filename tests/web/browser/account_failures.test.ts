// What the pages say when the account service fails: its own words when its
// answer has some, else the page's own sentence; never "{}" or a raw browser text.
import { describe, expect, inject, it } from "vitest";
import { browserSuite } from "../support/suite.mjs";

const fakeUrl = inject("accountServiceUrl");
const { fake, browser } = browserSuite();

const failedText = "The account service could not complete the request. Try again in a moment.";
const unreachableText = "Could not reach the account service. Check your connection and try again.";

type Failure = { name: string; status?: number; body?: unknown; raw?: string; expected: string };
const failures: Failure[] = [
  { name: "5xx with the service's text", status: 503, body: { code: 503, error_code: "unexpected_failure", msg: "Auth is under maintenance" }, expected: "Auth is under maintenance" },
  { name: "5xx with an empty body", status: 500, raw: "", expected: failedText },
  { name: "5xx with a proxy's HTML page", status: 502, raw: "<html><body>Bad gateway</body></html>", expected: failedText },
  { name: "5xx with a JSON body without text", status: 504, body: {}, expected: failedText },
  { name: "unreachable service", expected: unreachableText },
];

/** Makes the next request to the path fail as the case says. */
async function arrange(failure: Failure, path: string) {
  if (failure.status === undefined) {
    await browser.page.route(`${fakeUrl}${path}**`, (route) => route.abort("connectionrefused"));
  } else {
    await fake.fail({ path, status: failure.status, body: failure.body, raw: failure.raw });
  }
}

/** The notice text shown, after checking the page shows no raw failure text anywhere. */
async function noticeText() {
  const notice = browser.page.locator(".notice-error");
  await notice.waitFor();
  const body = await browser.page.locator("body").innerText();
  expect(body).not.toContain("{}");
  expect(body).not.toMatch(/Failed to fetch|Bad gateway/);
  return (await notice.textContent())?.trim();
}

describe.each(failures)("$name", (failure) => {
  it("sign-in", async () => {
    await browser.goto("/login/");
    await arrange(failure, "/auth/v1/token");
    await browser.page.getByLabel("Email").fill("ana@example.com");
    await browser.page.getByLabel("Password", { exact: true }).fill("secret-1");
    await browser.page.getByRole("button", { name: /Enter Grooveseek/ }).click();
    expect(await noticeText()).toBe(failure.expected);
    expect(browser.path()).toBe("/login/");
  });

  it("account creation", async () => {
    await browser.goto("/login/");
    await arrange(failure, "/auth/v1/signup");
    const page = browser.page;
    await page.getByRole("tab", { name: "Create account" }).click();
    await page.getByLabel("Age group").selectOption("18plus");
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("Password", { exact: true }).fill("secret-1");
    await page.getByLabel("Confirm password").fill("secret-1");
    await page.getByLabel(/I accept the/).check();
    await page.getByRole("button", { name: /Create account ↗/ }).click();
    expect(await noticeText()).toBe(failure.expected);
  });

  it("recovery", async () => {
    await browser.goto("/login/");
    await arrange(failure, "/auth/v1/recover");
    const page = browser.page;
    await page.getByRole("button", { name: "Recover access" }).click();
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByRole("button", { name: /Send recovery link/ }).click();
    expect(await noticeText()).toBe(failure.expected);
    await page.getByRole("heading", { name: "Recover access" }).waitFor();
  });
});

describe("new password page", () => {
  const localized: Record<string, { en: string; es: string }> = {
    [failedText]: { en: "Could not update the password.", es: "No se pudo actualizar la contraseña." },
    [unreachableText]: {
      en: "Could not reach the account service. Check your connection and try again.",
      es: "No se pudo conectar con el servicio de cuentas. Comprueba tu conexion y vuelve a intentarlo.",
    },
  };

  /** Opens the page with a fresh recovery session, in the given language. */
  async function openReady(language: "en" | "es") {
    await fake.addUser({ email: "ana@example.com", password: "secret-1" });
    const res = await fetch(`${fakeUrl}/auth/v1/recover`, {
      method: "POST",
      headers: { apikey: "test-anon-key", "Content-Type": "application/json" },
      body: JSON.stringify({ email: "ana@example.com" }),
    });
    expect(res.status).toBe(200);
    const [recovery] = await fake.recoveries();
    await browser.goto("/login/");
    await browser.page.evaluate((l) => localStorage.setItem("grooveseek.language", l), language);
    await browser.goto(`/reset-password/#access_token=${recovery.access_token}&refresh_token=${recovery.refresh_token}&type=recovery`);
  }

  it.each(failures.flatMap((f) => (["en", "es"] as const).map((language) => ({ ...f, language }))))(
    "$name, in $language",
    async (failure) => {
      await openReady(failure.language);
      const page = browser.page;
      const submit = page.locator("button[type=submit]");
      await page.locator("input[type=password]:not([disabled])").first().waitFor();
      await arrange(failure, "/auth/v1/user");
      await page.locator("input[type=password]").nth(0).fill("new-secret");
      await page.locator("input[type=password]").nth(1).fill("new-secret");
      await submit.click();
      const expected = localized[failure.expected]?.[failure.language] ?? failure.expected;
      expect(await noticeText()).toBe(expected);
      expect(await submit.isEnabled()).toBe(true);
    },
  );
});
