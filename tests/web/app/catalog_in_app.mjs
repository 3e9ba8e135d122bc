// A catalog search inside the real application against the test PostgreSQL:
// the connection typed into the settings page, the catalog engine chosen on
// the search page, and a search of the history reused finds the catalog's
// releases of its filters.
//
// node catalog_in_app.mjs <executable> <account port> <discogs_fake_server> <discogs port> <socket to the PostgreSQL>
// Needs GS_PG_USER, GS_PG_PASSWORD and GS_PG_DATABASE of the seeded catalog.
import { startDiscogsFake, storeDiscogsToken } from "./discogs_process.mjs";
import { runSignedIn, waitFor } from "./in_app_session.mjs";
import { bridgeToSocket } from "./socket_bridge.mjs";

const [executable, accountPort, discogsServer, discogsPort, pgSocket] = process.argv.slice(2);
const discogs = await startDiscogsFake(discogsServer, discogsPort, 20);
const { GS_PG_USER: user, GS_PG_PASSWORD: password, GS_PG_DATABASE: database } = process.env;
if (!user || !password || !database) throw new Error("GS_PG_USER, GS_PG_PASSWORD and GS_PG_DATABASE must be set");
// The catalog as the application sees it, on the namespace's loopback.
const pgPort = 54323;
const bridge = await bridgeToSocket(pgPort, pgSocket);
let catalogConnections = 0;
bridge.on("connection", () => (catalogConnections += 1));
const dsn = `postgresql://${encodeURIComponent(user)}:${encodeURIComponent(password)}@127.0.0.1:${pgPort}/${database}?sslmode=disable`;

// The seed's Electronic / Techno releases of 2003 to 2005.
const filters = { year_start: 2003, year_end: 2005, genres: ["Electronic"], styles: ["Techno"], have_max: 1000 };
const expected = ["Phylyps Trak", "Tracks"];

await runSignedIn({
  executable,
  port: Number(accountPort),
  profile: { is_admin: true },
  // A search of those filters in the history, whose "Reuse" starts it again;
  // the catalog runs too want the user's Discogs token.
  beforeStart: async ({ fake, user }) => {
    fake.insertRows("user_searches", [{ user_id: user.id, summary: "Techno 2003-2005", filters, status: "completed", result_count: 2 }]);
    await storeDiscogsToken(user.id, "in-app-test-token");
  },
  signedIn: async ({ page }) => {
    await page.click("button.sidebar-profile");
    const section = "section[aria-labelledby=settings-catalog]";
    await page.fill(`${section} input[type=password]`, dsn);
    await page.click(`${section} button.button-primary`, "Save local connection");
    await page.find(section, "Configured");

    await page.click("nav.sidebar button[aria-label=Grooveseek]");
    await page.click(".search-engine button", "Local catalog");
    await page.find(".search-engine button[aria-pressed=true]", "Local catalog");
    await page.click("button.sidebar-profile");
    await page.click("[data-testid=history-card] button.button-primary", "Reuse");
    await waitFor("the search page", async () => (await page.path()) === "/search/");
    const status = await waitFor("the finished status", async () => {
      const text = await page.text(".search-status-text");
      return /^Finished/.test(text) ? text : null;
    });
    const titles = await Promise.all((await page.all("article.result-card .result-card-title")).map((e) => e.getText()));
    if (catalogConnections === 0) throw new Error(`the search never reached the catalog (${status})`);
    if (!status.includes(`${titles.length} result`)) throw new Error(`the status says ${status} for ${titles.length} cards`);
    if (JSON.stringify([...titles].sort()) !== JSON.stringify(expected)) throw new Error(`the catalog search showed ${JSON.stringify(titles)}`);
    // The Discogs fake is there to catch a search that took the live engine instead.
    if (discogs.paths.includes("/database/search")) throw new Error("the search went to Discogs, not to the catalog");
    await page.screenshot("in-app-catalog-search.png");
    console.log(`catalog search inside the application: ${titles.join(", ")}`);
  },
});
