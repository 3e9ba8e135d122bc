// A live search inside the real application: the build sends its Discogs
// requests to the loopback Discogs fake. Signs in as an administrator, starts
// a search, sees its cards on the page, stops it, and reopens it from the
// search history; then a run ends when the page reloads and when the user
// signs out.
//
// node search_in_app.mjs <executable> <account port> <discogs_fake_server> <discogs port>
// Screenshots go to $GS_ARTIFACTS.
import { startDiscogsFake, storeDiscogsToken } from "./discogs_process.mjs";
import { ceiling, runSignedIn, sleep, waitFor } from "./in_app_session.mjs";

const [executable, accountPort, discogsServer, discogsPort] = process.argv.slice(2);
const discogs = await startDiscogsFake(discogsServer, discogsPort, 20);
console.log("Discogs fake at", discogs.base);

// The search's own requests; once a request in flight has landed, a run that
// ended asks the fake nothing more.
const searchRequests = () => discogs.paths.filter((p) => !p.includes("/rating")).length;
async function expectNoMoreRequests(after) {
  await sleep(3000);
  const asked = searchRequests();
  await sleep(3000);
  if (searchRequests() !== asked) throw new Error(`the search went on after ${after} (${asked} -> ${searchRequests()} requests)`);
}
// The searches started on Discogs so far.
const searches = () => discogs.paths.filter((p) => p === "/database/search").length;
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
    // A new search, seen running: it reached Discogs, shows cards, and can still be stopped.
    const startSearch = async () => {
      const earlier = searches();
      await page.click(".search-actions button.button-primary", "Search");
      await waitFor("the search to reach Discogs", () => searches() > earlier);
      await waitFor("cards on the page", async () => (await cardCount(page)) > 0);
      if (await page.run("return document.querySelector('.search-actions button.button-ghost').disabled"))
        throw new Error("the search ended before the test went on");
      return releasesFetched() - (await cardCount(page));
    };
    // A run ended by `what` fetched fewer than all 20 releases: it did not end by itself.
    const expectEndedBy = async (what, fetchedBefore) => {
      await expectNoMoreRequests(what);
      if (releasesFetched() - fetchedBefore >= 20) throw new Error(`the search ended by itself before ${what}`);
    };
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
    // The native run was cancelled.
    await expectNoMoreRequests("the stop");
    const before = releasesFetched();
    if (before >= 20) throw new Error("the search ended by itself before the stop");
    const shown = await cardCount(page);
    await page.screenshot("in-app-search-stopped.png");

    // Reopened from the search history (the live engine keeps no saved copy of
    // its own): the stopped entry starts the same search again.
    const searchesBefore = searches();
    await page.click("button.sidebar-profile");
    const entry = await page.find("[data-testid=history-card]", "Stopped");
    if (!(await entry.getText()).includes(`Results: ${shown}`)) throw new Error(`the history entry says ${await entry.getText()}`);
    await page.click("[data-testid=history-card] button.button-primary", "Reuse");
    await waitFor("the search page again", async () => (await page.path()) === "/search/");
    await waitFor("the search to reach Discogs again", () => searches() > searchesBefore);
    await waitFor("cards of the reopened search", async () => (await cardCount(page)) > 0);
    await page.click(".search-actions button.button-ghost", "Stop");
    await waitFor("the stopped status again", async () => (await page.text(".search-status-text")) === "Search stopped.");

    // A reload mid-run: the page that started the run is gone, and so is its run.
    let fetchedBefore = await startSearch();
    await page.driver.navigate().refresh();
    await page.find("nav.sidebar", undefined, ceiling.start);
    await waitFor("the search page after the reload", async () => (await page.path()) === "/search/");
    await expectEndedBy("the reload", fetchedBefore);
    await page.find(".search-actions button.button-primary", "Search");

    // A sign-out mid-run ends the user's run before the sign-in page shows.
    fetchedBefore = await startSearch();
    await page.click(".sidebar-entry[aria-label=Favorites]");
    await page.click(".marked-actions button", "Sign out");
    await page.find("form.login-form", undefined, ceiling.start);
    await expectEndedBy("the sign-out", fetchedBefore);
    console.log(`live search inside the application: ${before} releases fetched, stopped, reopened; runs end on a reload and on a sign-out`);
  },
});
