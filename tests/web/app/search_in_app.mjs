// A live search inside the real application: the build sends its Discogs
// requests to the loopback Discogs fake. Signs in as an administrator, starts
// a search, sees its cards on the page, and stops it.
//
// node search_in_app.mjs <executable> <account port> <discogs_fake_server> <discogs port>
// Screenshots go to $GS_ARTIFACTS.
import { execFile, spawn } from "node:child_process";
import { rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { runSignedIn, sleep, waitFor, xdotool } from "./in_app_session.mjs";

const run = promisify(execFile);
const [executable, accountPort, discogsServer, discogsPort] = process.argv.slice(2);

// The Discogs fake, and the paths it was asked for.
const discogsPaths = [];
const discogs = spawn(discogsServer, [discogsPort, "20"], { stdio: ["ignore", "pipe", "inherit"] });
process.on("exit", () => discogs.kill("SIGTERM"));
const lines = createInterface({ input: discogs.stdout });
const ready = new Promise((resolve, reject) => {
  discogs.once("exit", (code) => reject(new Error(`the Discogs fake ended: ${code}`)));
  lines.on("line", (line) => {
    if (line.startsWith("ready ")) resolve(line.slice(6));
    else discogsPaths.push(line);
  });
});
console.log("Discogs fake at", await ready);

/** The window's pixels as {width, height, rgb}. */
async function capture(window) {
  const file = path.join(os.tmpdir(), `grooveseek-in-app-${process.pid}.png`);
  await run("import", ["-window", window, file]);
  const { stdout } = await run("identify", ["-format", "%w %h", file]);
  const [width, height] = stdout.trim().split(" ").map(Number);
  const raw = await run("convert", [file, "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  await rm(file, { force: true });
  return { width, height, rgb: raw.stdout };
}

/**
 * The page's primary buttons: blocks of the accent's cyan (their gradient
 * starts with it) at least 15 pixels wide and tall; answers them top to bottom.
 */
function primaryButtons({ width, height, rgb }) {
  const cyan = (x, y) => {
    const i = (y * width + x) * 3;
    return rgb[i] < 110 && rgb[i + 1] > 170 && rgb[i + 2] > 200;
  };
  const blobs = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; ) {
      if (!cyan(x, y)) {
        x++;
        continue;
      }
      let end = x;
      while (end < width && cyan(end, y)) end++;
      if (end - x >= 15) {
        const blob = blobs.find((b) => b.bottom >= y - 1 && b.left < end && x < b.right);
        if (blob) Object.assign(blob, { bottom: y, left: Math.min(blob.left, x), right: Math.max(blob.right, end) });
        else blobs.push({ top: y, bottom: y, left: x, right: end });
      }
      x = end;
    }
  }
  return blobs.filter((b) => b.bottom - b.top >= 15).sort((a, b) => a.top - b.top);
}

/** The right edge of the button around (x, y): where the panel's dark colour begins. */
function buttonRightEdge({ width, rgb }, x, y) {
  const dark = (px) => {
    const i = (y * width + px) * 3;
    return rgb[i] < 40 && rgb[i + 1] < 50 && rgb[i + 2] < 70;
  };
  let px = x;
  while (px + 3 < width && !(dark(px) && dark(px + 1) && dark(px + 2))) px++;
  return px;
}

const click = async (window, x, y) => {
  await xdotool("windowfocus", "--sync", window).catch(() => {});
  await xdotool("mousemove", "--window", window, Math.round(x), Math.round(y), "click", 1);
};

await runSignedIn({
  executable,
  port: Number(accountPort),
  profile: { is_admin: true },
  beforeStart: async ({ user }) => {
    // The live search reads the user's Discogs token from the keyring.
    const store = spawn("secret-tool", ["store", "--label=discogs-grooveseek", "service", "discogs-grooveseek", "account", `discogs-token:${user.id}`], {
      stdio: ["pipe", "inherit", "inherit"],
    });
    store.stdin.end("in-app-test-token");
    const code = await new Promise((resolve) => store.on("exit", resolve));
    if (code !== 0) throw new Error(`secret-tool could not store the token (${code})`);
  },
  signedIn: async ({ fake, window, screenshot, failed }) => {
    const marksRead = (what) => fake.requests.filter((r) => r.method === "GET" && r.path === "/rest/v1/user_releases" && what(r));
    // The search page is up once it read the user's marks.
    await waitFor("the search page", () => marksRead(() => true).length > 0 || failed(), 30_000);
    if (failed()) throw failed();
    await sleep(1000);

    const searched = () => discogsPaths.some((p) => p === "/database/search");
    let search = null;
    for (let attempt = 0; attempt < 5 && !searched(); attempt++) {
      const buttons = primaryButtons(await capture(window));
      search = buttons.at(-1);
      if (!search) throw new Error("no start button on the page");
      await click(window, search.left + 12, (search.top + search.bottom) / 2);
      await waitFor("the search to reach Discogs", searched, 5_000).catch(() => {});
    }
    if (!searched()) throw new Error("the search never reached the Discogs fake");
    if (!fake.requestsTo("/rest/v1/user_searches", "POST").length) {
      await waitFor("the history entry", () => fake.requestsTo("/rest/v1/user_searches", "POST").length > 0, 10_000);
    }

    // Cards on the page: their marks are looked up once they are shown.
    await waitFor("cards on the page", () => marksRead((r) => String(r.query.release_uri ?? "").includes("release")).length > 0, 60_000);
    await sleep(500);
    await screenshot("in-app-search-cards.png");

    // Stop: the ghost button right of the start button.
    const frame = await capture(window);
    const y = (search.top + search.bottom) / 2;
    // Along the button's top padding, above its (dark) label.
    const stopX = buttonRightEdge(frame, search.left + 12, search.top + 2) + 40;
    const aborted = () =>
      fake.requestsTo("/rest/v1/user_searches", "PATCH").some((r) => JSON.stringify(r.body ?? "").includes("aborted"));
    for (let attempt = 0; attempt < 5 && !aborted(); attempt++) {
      await click(window, stopX, y);
      await waitFor("the history entry to be marked aborted", aborted, 5_000).catch(() => {});
    }
    if (!aborted()) throw new Error("stopping did not mark the history entry aborted");
    // The native run was cancelled: the fake is asked nothing more.
    const searchRequests = () => discogsPaths.filter((p) => !p.includes("/rating")).length;
    await sleep(3000);
    const asked = searchRequests();
    await sleep(3000);
    if (searchRequests() !== asked) throw new Error(`the search went on after the stop (${asked} -> ${searchRequests()} requests)`);
    const releases = discogsPaths.filter((p) => p.startsWith("/releases/")).length;
    if (releases >= 20) throw new Error("the search ended by itself before the stop");
    await screenshot("in-app-search-stopped.png");
    console.log(`live search inside the application: ${releases} releases fetched, stopped`);
  },
});
