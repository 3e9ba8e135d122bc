// The Discogs token typed into the settings page inside the real application
// lands in the keyring under the signed-in user, and the page reads it back
// when it is opened again.
//
// node settings_in_app.mjs <executable> <account port>
// Screenshots go to $GS_ARTIFACTS.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { runSignedIn, waitFor } from "./in_app_session.mjs";

const run = promisify(execFile);
const [executable, accountPort] = process.argv.slice(2);
const token = "in-app-settings-token-1234";

/** The keyring's item for the user's token, or null. */
async function keyringToken(userId) {
  const found = await run("secret-tool", ["lookup", "service", "discogs-grooveseek", "account", `discogs-token:${userId}`]).catch(
    () => ({ stdout: "" }),
  );
  return found.stdout === "" ? null : found.stdout.replace(/\n$/, "");
}

await runSignedIn({
  executable,
  port: Number(accountPort),
  beforeStart: async ({ user }) => {
    if ((await keyringToken(user.id)) !== null) throw new Error("the keyring already holds a token for the test user");
  },
  signedIn: async ({ user, page }) => {
    await page.click("button.sidebar-profile");
    const field = "section[aria-labelledby=settings-token] input[type=password]";
    await page.fill(field, token);
    await page.click("section[aria-labelledby=settings-token] button.button-primary", "Save token");
    await page.find("section[aria-labelledby=settings-token]", "Token saved in the secure keyring.");
    const stored = await waitFor("the token in the keyring", () => keyringToken(user.id));
    if (stored !== token) throw new Error(`the keyring holds ${JSON.stringify(stored)}`);

    // Opened again, the page reads the token back from the keyring.
    await page.click("nav.sidebar button[aria-label=Grooveseek]");
    await waitFor("the search page", async () => (await page.path()) === "/search/");
    await page.click("button.sidebar-profile");
    await waitFor("the stored token in the field", async () => (await (await page.find(field)).getAttribute("value")) === token);
    await page.screenshot("in-app-settings-token.png");
    console.log("the Discogs token went from the settings page into the keyring and back");
  },
});
