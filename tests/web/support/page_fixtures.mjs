// Records the pages draw, and the signed-in start of the page benchmarks.
import { signIn } from "./browser.mjs";

export { bandcampRelease, quietPageCommands, resultCard } from "./records.mjs";

/** Adds an administrator who accepted the terms and signs them in; resolves on the search page. */
export async function signInAsAdmin(fake, browser, email) {
  await fake.addUser({
    email,
    password: "secret-1",
    profile: { terms_accepted_at: "2026-01-01T00:00:00.000Z", is_admin: true },
  });
  await signIn(browser, { email, password: "secret-1" });
  await browser.page.waitForURL("**/search/");
}

/** Answers the native commands with `handlers` and signs an administrator in; resolves on the search page. */
export async function signInForBench(fake, browser, handlers) {
  for (const [cmd, handler] of Object.entries(handlers)) browser.native.handle(cmd, handler);
  await signInAsAdmin(fake, browser, "bench@example.com");
}
