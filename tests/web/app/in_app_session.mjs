// The real application window, signed in against the fake account service:
// shared by the in-app tests. Needs DISPLAY (Xvfb) and xdotool; runs inside a
// private network namespace (see in_app_test.sh), so the fixed ports the
// build was pointed at cannot clash with anything else.
import { execFile, spawn } from "node:child_process";
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { startAccountService } from "../../fakes/account_service.mjs";

const run = promisify(execFile);
const artifacts = process.env.GS_ARTIFACTS ?? os.tmpdir();
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, test, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

export const xdotool = (...args) => run("xdotool", args.map(String));

/**
 * Starts the fake account service on `port` with one user, the application,
 * and signs in through its window; then runs `signedIn({ fake, user, window,
 * screenshot, failed })` and ends everything. Exits the process: 0 when all
 * went well, 1 with the failure otherwise.
 */
export async function runSignedIn({ executable, port, profile = {}, beforeStart = async () => {}, signedIn = async () => {} }) {
  const fake = await startAccountService({ port });
  const home = await mkdtemp(path.join(os.tmpdir(), "grooveseek-in-app-"));
  let app;
  let failure = null;
  let stopping = false;
  let window = null;
  const screenshot = (name) =>
    run("import", ["-window", window, path.join(artifacts, name)]).catch((e) => console.warn("no screenshot:", e.message));
  const failed = () => failure;
  try {
    const user = fake.addUser({
      email: "ana@example.com",
      password: "secret-1",
      profile: { full_name: "Ana", terms_accepted_at: "2026-01-01T00:00:00.000Z", ...profile },
    });
    await beforeStart({ fake, user });
    // No shader cache on disk: WebKit's helpers would write it after the app ended, into the folder removed below.
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      MESA_SHADER_CACHE_DISABLE: "true",
    };
    await Promise.all(["data", "cache", "config"].map((d) => mkdir(path.join(home, d))));
    app = spawn(executable, [], { env, stdio: ["ignore", "inherit", "inherit"] });
    const exited = new Promise((resolve) => app.on("exit", (code, signal) => resolve({ code, signal })));
    exited.then((how) => {
      if (!failure && !stopping) failure = new Error(`the application ended early: ${JSON.stringify(how)}`);
    });
    window = await waitFor(
      "the main window",
      async () => {
        if (failure) throw failure;
        const found = await xdotool("search", "--onlyvisible", "--name", "^GROOVESEEK$").catch(() => ({ stdout: "" }));
        return found.stdout.trim().split("\n").filter(Boolean)[0];
      },
      30_000,
    );

    // Only the signed-in frame of the main routes reads the terms acceptance.
    const signedInFrame = () =>
      fake.requests.some((r) => r.method === "GET" && r.path === "/rest/v1/profiles" && String(r.query.select).includes("terms_accepted_at"));
    // Typing into a window can lose keys or land in the wrong field on a busy
    // machine: try again until the signed-in frame is up, alternating between
    // clicking the fields and walking to them with Tab.
    const fill = async (attempt) => {
      if (attempt % 2 === 0) {
        await xdotool("mousemove", "--window", window, 1083, 449, "click", 1);
        await xdotool("key", "--window", window, "ctrl+a");
        await xdotool("type", "--window", window, "--delay", 20, "ana@example.com");
        await xdotool("mousemove", "--window", window, 1083, 515, "click", 1);
        await xdotool("key", "--window", window, "ctrl+a");
      } else {
        // A click on the brand column puts keyboard focus before the sign-in form;
        // the tab list is one stop, then comes the e-mail field.
        await xdotool("mousemove", "--window", window, 120, 900, "click", 1);
        await xdotool("key", "--window", window, "Tab", "Tab", "ctrl+a");
        await xdotool("type", "--window", window, "--delay", 20, "ana@example.com");
        await xdotool("key", "--window", window, "Tab", "ctrl+a");
      }
      await xdotool("type", "--window", window, "--delay", 20, "secret-1");
      await xdotool("key", "--window", window, "Return");
    };
    for (let attempt = 0; attempt < 10 && !signedInFrame(); attempt += 1) {
      await sleep(1500);
      if (failure) throw failure;
      await xdotool("windowfocus", "--sync", window).catch(() => {});
      await fill(attempt);
      await waitFor("an answer to the sign-in", async () => signedInFrame() || failure, 6_000).catch(() => {});
    }
    if (fake.requestsTo("/auth/v1/token", "POST").length === 0) throw new Error("the sign-in page never sent the sign-in");
    await waitFor("the signed-in frame", signedInFrame, 20_000);
    await waitFor("the presence heartbeat", () => fake.requestsTo("/rest/v1/rpc/touch_user_presence").length > 0, 20_000);
    await sleep(800);
    await signedIn({ fake, user, window, screenshot, failed });
  } catch (error) {
    failure = failure ?? error;
    if (window) await screenshot("in-app-failure.png");
  } finally {
    stopping = true;
    const stillRunning = app && app.exitCode === null && app.signalCode === null;
    if (stillRunning) {
      const ended = new Promise((resolve) => app.once("exit", resolve));
      app.kill("SIGTERM");
      await Promise.race([ended, sleep(5000)]);
      if (app.exitCode === null && app.signalCode === null) app.kill("SIGKILL");
    }
    await fake.close();
    // WebKit helpers can outlive the app by a moment and still write their caches;
    // a folder that will not go is left to the test run's own clean-up.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch((error) =>
      console.warn(`could not remove ${home}: ${error.message}`),
    );
  }
  if (failure) {
    console.error(failure);
    process.exit(1);
  }
  process.exit(0);
}
