// A live search inside the real application: the build sends its Discogs
// requests to the loopback Discogs fake. Signs in as an administrator, starts
// a search, sees its cards on the page, stops it, and reopens it from the
// search history.
//
// node search_in_app.mjs <executable> <account port> <discogs_fake_server> <discogs port>
// Screenshots go to $GS_ARTIFACTS.
import { startDiscogsFake, storeDiscogsToken } from "./discogs_process.mjs";
import { runSignedIn, sleep, waitFor } from "./in_app_session.mjs";

const [executable, accountPort, discogsServer, discogsPort] = process.argv.slice(2);
const discogs = await startDiscogsFake(discogsServer, discogsPort, 20);
console.log("Discogs fake at", discogs.base);

const releasesFetched = () => discogs.paths.filter((p) => p.startsWith("/releases/")).length;
// The cards of the page shown: the list draws only those around the view, and
// each card carries the size of its list.
const cardCount = (page) =>
  page.run("const card = document.querySelector('article.result-card'); return card ? Number(card.getAttribute('aria-setsize')) : 0;");

await runSignedIn({
  executable,
  port: Number(accountPort),
  profile: { is_admin: true },
  beforeStart: ({ user }) => storeDiscogsToken(user.id, "in-app-test-token"),
  signedIn: async ({ fake, page }) => {
    await page.click(".search-actions button.button-primary", "Search");
    await waitFor("the search to reach Discogs", () => discogs.paths.includes("/database/search"));
    await waitFor("the history entry", () => fake.requestsTo("/rest/v1/user_searches", "POST").length > 0);
    await waitFor("cards on the page", async () => (await cardCount(page)) > 0);
    await page.screenshot("in-app-search-cards.png");

    await page.click(".search-actions button.button-ghost", "Stop");
    await waitFor("the stopped status", async () => (await page.text(".search-status-text")) === "Search stopped.");
    await waitFor("the history entry to be marked aborted", () =>
      fake.requestsTo("/rest/v1/user_searches", "PATCH").some((r) => JSON.stringify(r.body ?? "").includes("aborted")),
    );
    // The native run was cancelled: once a request in flight has landed, the fake is asked nothing more.
    const searchRequests = () => discogs.paths.filter((p) => !p.includes("/rating")).length;
    await sleep(3000);
    const asked = searchRequests();
    await sleep(3000);
    if (searchRequests() !== asked) throw new Error(`the search went on after the stop (${asked} -> ${searchRequests()} requests)`);
    const before = releasesFetched();
    if (before >= 20) throw new Error("the search ended by itself before the stop");
    const shown = await cardCount(page);
    await page.screenshot("in-app-search-stopped.png");

    // Reopened from the search history (the live engine keeps no saved copy of
    // its own): the stopped entry starts the same search again.
    const searchesBefore = discogs.paths.filter((p) => p === "/database/search").length;
    await page.click("button.sidebar-profile");
    const entry = await page.find("[data-testid=history-card]", "Stopped");
    if (!(await entry.getText()).includes(`Results: ${shown}`)) throw new Error(`the history entry says ${await entry.getText()}`);
    await page.click("[data-testid=history-card] button.button-primary", "Reuse");
    await waitFor("the search page again", async () => (await page.path()) === "/search/");
    await waitFor("the search to reach Discogs again", () => discogs.paths.filter((p) => p === "/database/search").length > searchesBefore);
    await waitFor("cards of the reopened search", async () => (await cardCount(page)) > 0);
    await page.click(".search-actions button.button-ghost", "Stop");
    await waitFor("the stopped status again", async () => (await page.text(".search-status-text")) === "Search stopped.");
    console.log(`live search inside the application: ${before} releases fetched, stopped, reopened`);
  },
});
