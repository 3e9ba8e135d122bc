// A seller's inventory saved inside the real application, on the native
// inventory run against the loopback Discogs fake (seller "shop", 250
// listings): the download is stopped part way, resumed from its checkpoint,
// completes, and a refresh afterwards keeps the same releases.
//
// node sellers_in_app.mjs <executable> <account port> <discogs_fake_server> <discogs port>
// Screenshots go to $GS_ARTIFACTS.
import { createServer } from "node:http";
import { startDiscogsFake, storeDiscogsToken } from "./discogs_process.mjs";
import { runSignedIn, waitFor } from "./in_app_session.mjs";

const [executable, accountPort, discogsServer, discogsPort] = process.argv.slice(2);
const discogs = await startDiscogsFake(discogsServer, discogsPort, 20);

// The catalog server on the port the test build's pages name: it knows none
// of the seller's releases, so the inventory keeps what Discogs tells.
const catalogAsked = [];
const catalog = createServer((req, res) => {
  catalogAsked.push(`${req.method} ${req.url}`);
  req.resume();
  req.on("end", () => {
    res.writeHead(req.url === "/catalog/releases/by-ids" ? 200 : 404, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ items: [] }));
  });
});
await new Promise((resolve) => catalog.listen(54324, "127.0.0.1", resolve));
const listings = 250;

const download = ".seller-downloads [data-testid=seller-download]";
const savedRow = "[data-testid=saved-seller]";

await runSignedIn({
  executable,
  port: Number(accountPort),
  beforeStart: ({ user }) => storeDiscogsToken(user.id, "in-app-test-token"),
  signedIn: async ({ fake, page }) => {
    const stored = () => fake.tables.user_saved_seller_releases.filter((r) => r.seller_username === "shop");
    const inventoryAsked = () => discogs.paths.filter((p) => p.startsWith("/users/shop/inventory")).length;

    await page.click("nav.sidebar button[aria-label=Sellers]");
    await page.click("#sellers-tab-saved");
    await page.fill(".sellers-new input", "shop");
    await page.click(".sellers-new button.button-primary", "Save seller");

    // Stopped once the first releases are written.
    await page.find(`${download}.is-running`);
    await waitFor("the first saved releases", () => stored().length > 0);
    await page.click(`${download}.is-running button`, "Stop");
    const stopped = await page.find(`${download}.is-stopped`);
    const stoppedText = await stopped.getText();
    const match = /Stopped: (\d+) releases saved/.exec(stoppedText);
    if (!match) throw new Error(`the stopped download says ${JSON.stringify(stoppedText)}`);
    const kept = stored().length;
    if (kept >= listings) throw new Error("the download ended by itself before the stop");
    await page.screenshot("in-app-sellers-stopped.png");

    // Resumed: the saved seller's refresh goes on and completes the inventory.
    const askedBefore = inventoryAsked();
    await page.click(`${savedRow} button.button-ghost`, "Refresh");
    await page.find(`${download}.is-done`, `Seller saved: ${listings} releases.`);
    if (stored().length !== listings) throw new Error(`${stored().length} releases stored after the resumed download, not ${listings}`);
    // The Discogs fake reports its requests every 100 ms: its log may come after the page.
    await waitFor("the resumed download's requests to Discogs", () => inventoryAsked() > askedBefore);
    if (catalogAsked.length === 0) throw new Error("the download never asked the catalog server");
    const refreshed = () => fake.tables.user_saved_sellers.find((r) => r.seller_username === "shop")?.last_refreshed_at;
    const firstRefresh = await waitFor("the seller marked refreshed", refreshed);
    await page.find(savedRow, `${listings} records`);

    // A refresh of the complete seller: the same releases, a later refresh time.
    const askedAfterResume = inventoryAsked();
    await page.click(`${savedRow} button.button-ghost`, "Refresh");
    await waitFor("the refresh to ask Discogs", () => inventoryAsked() > askedAfterResume);
    await page.find(`${download}.is-done`, `Seller saved: ${listings} releases.`);
    await waitFor("a later refresh time", () => refreshed() !== firstRefresh);
    if (stored().length !== listings) throw new Error(`${stored().length} releases stored after the refresh, not ${listings}`);
    await page.screenshot("in-app-sellers-refreshed.png");
    console.log(`seller inventory: stopped at ${kept}, resumed to ${listings}, refreshed`);
  },
});
