// Signs in inside the real application window, against the fake account
// service, and checks that the signed-in frame comes up.
//
// node sign_in_in_app.mjs <executable> <port>
// A screenshot goes to $GS_ARTIFACTS.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { runSignedIn } from "./in_app_session.mjs";

const [executable, portText] = process.argv.slice(2);

// A test build names the argument WebKitWebDriver starts it with.
const { stdout: usage } = await promisify(execFile)(executable, ["--help"]);
if (!usage.includes("--automation")) throw new Error(`the test build's usage has no --automation:\n${usage}`);

await runSignedIn({
  executable,
  port: Number(portText),
  signedIn: async ({ page }) => {
    // The session drives the window a user sees, with its injected bridge:
    // the version comes from the native side.
    const version = await page.invoke("plugin:app|version");
    if (!/^\d+\.\d+\.\d+/.test(String(version))) throw new Error(`the bridge answered the version ${JSON.stringify(version)}`);
    await page.screenshot("in-app-signed-in.png");
    console.log("signed in inside the application; the signed-in frame is up");
  },
});
