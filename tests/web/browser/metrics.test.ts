import { describe, expect, it } from "vitest";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
// 00:30 on 10 March in Madrid, still 9 March in UTC.
const fixedNow = new Date("2026-03-09T23:30:00.000Z");

/** A fresh page in Madrid's time zone whose clock stands still at `fixedNow`. */
async function madridPage() {
  const page = await browser.fresh();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Emulation.setTimezoneOverride", { timezoneId: "Europe/Madrid" });
  await page.clock.setFixedTime(fixedNow);
  // Nobody's presence moves while the page is open: the heartbeat is a no-op here.
  await fake.setProcedureResult("touch_user_presence", null);
  return page;
}

async function signInAs(profile: Record<string, unknown>) {
  const user = await fake.addUser({ email: "boss@example.com", password: "secret-1", profile: { ...accepted, ...profile } });
  await signIn(browser, { email: "boss@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  return user;
}

describe("metrics page", () => {
  it("turns a non-administrator away to the search page without reading any figure", async () => {
    await madridPage();
    await signInAs({ is_admin: false });
    await browser.goto("/metrics/");
    await browser.page.waitForURL("**/search/");
    const requests = await fake.requests();
    expect(requests.filter((r: { method: string }) => r.method === "HEAD")).toEqual([]);
    expect(requests.filter((r: { path: string }) => /user_searches|user_bandcamp_releases|yearless/.test(r.path))).toEqual([]);
    expect(await browser.page.getByText("Cargando metricas...").count()).toBe(0);
  });

  it("counts today's rows today on Madrid's calendar, keeps undated rows for the whole history, and says when nobody is active", async () => {
    const page = await madridPage();
    const boss = await signInAs({ is_admin: true, full_name: "Boss", created_at: "2026-03-01T10:00:00.000Z" });
    const newcomer = await fake.addUser({ email: "new@example.com", password: "secret-1", profile: { created_at: "2026-03-09T23:10:00.000Z" } });
    await fake.addUser({ email: "undated@example.com", password: "secret-1", profile: {} });
    await fake.insertRows("user_searches", [
      { user_id: newcomer.id, status: "completed", result_count: 4, created_at: "2026-03-09T23:15:00.000Z", filters: { genres: ["Electronic"] } },
      { user_id: boss.id, status: "aborted", created_at: "2026-03-09T22:00:00.000Z", filters: {} },
    ]);
    await fake.insertRows("user_releases", [
      { user_id: newcomer.id, release_uri: "/release/1", listened: true, listened_at: "2026-03-09T23:20:00.000Z", updated_at: "2026-03-09T23:20:00.000Z" },
      { user_id: newcomer.id, release_uri: "https://label.bandcamp.com/album/x", listened: true, listened_at: "2026-03-09T23:20:00.000Z", updated_at: "2026-03-09T23:20:00.000Z" },
    ]);
    await fake.insertRows("user_bandcamp_releases", [
      { user_id: newcomer.id, release_uri: "https://label.bandcamp.com/album/x", listened: true, listened_at: "2026-03-09T23:20:00.000Z", updated_at: "2026-03-09T23:20:00.000Z", tags: ["ambient"] },
    ]);

    await page.getByRole("button", { name: "Metrics", exact: true }).click();
    await page.getByRole("heading", { name: "Panel maestro de negocio, uso y catálogo." }).waitFor();
    await page.getByText("Ningún usuario activo en los últimos 15 minutos.").waitFor();
    expect(await page.getByTestId("active-count").textContent()).toBe("0 activos");
    const card = (label: string) => page.locator(".metric-card", { has: page.getByText(label, { exact: true }) }).locator(".tile-value");
    expect(await card("Usuarios").first().textContent()).toBe("3");
    expect(await card("Escuchados 30d").textContent()).toBe("2");

    await page.getByRole("button", { name: "Cargar dashboard completo" }).click();
    const dashboard = page.getByTestId("metrics-dashboard");
    await dashboard.waitFor();
    expect(await page.getByRole("button", { name: "Detalle cargado" }).isDisabled()).toBe(true);
    expect(await dashboard.locator(".metric-card", { has: page.getByText("Altas hoy", { exact: true }) }).locator(".tile-value").textContent()).toBe("1");
    expect(await dashboard.locator(".metric-card", { has: page.getByText("Búsquedas hoy", { exact: true }) }).locator(".tile-value").textContent()).toBe("1");
    expect(await dashboard.locator(".metric-card", { has: page.getByText("Bandcamp / Discogs", { exact: true }) }).locator(".tile-value").textContent()).toBe("1 / 1");
    const users = () => dashboard.locator(".metric-card", { has: page.getByText("Usuarios", { exact: true }) }).locator(".tile-value").first().textContent();
    expect(await users()).toBe("2");
    await dashboard.getByRole("button", { name: "Toda la historia" }).click();
    await expect.poll(users).toBe("3");
    // The charts are drawn.
    await dashboard.locator("details", { hasText: "Crecimiento y actividad" }).locator("summary").first().click();
    await expect.poll(() => dashboard.locator(".recharts-surface").count()).toBeGreaterThan(0);
  });

  it("shows the failing table's message in place of the dashboard", async () => {
    const page = await madridPage();
    await signInAs({ is_admin: true });
    await fake.fail({ path: "/rest/v1/user_bandcamp_releases", method: "GET", status: 500, body: { code: "XX000", message: "no policy" } });
    await page.getByRole("button", { name: "Metrics", exact: true }).click();
    await page.getByRole("button", { name: "Cargar dashboard completo" }).click();
    await page.getByText("No se pudo cargar user_bandcamp_releases: no policy").waitFor();
    expect(await page.getByTestId("metrics-dashboard").count()).toBe(0);
  });

  it("passes the accessibility check, summary and dashboard with every section open", async () => {
    const page = await madridPage();
    const boss = await signInAs({ is_admin: true, full_name: "Boss", created_at: "2026-03-01T10:00:00.000Z", last_seen_at: "2026-03-09T23:25:00.000Z" });
    await fake.insertRows("user_searches", [{ user_id: boss.id, status: "completed", result_count: 4, created_at: "2026-03-09T23:15:00.000Z", filters: { genres: ["Electronic"] } }]);
    await fake.insertRows("trusted_raters", [{ user_id: boss.id, discogs_username: "someuser" }]);
    await page.getByRole("button", { name: "Metrics", exact: true }).click();
    await page.getByRole("button", { name: "Cargar dashboard completo" }).waitFor();
    await expectAccessible(page, "metrics summary");
    await page.getByRole("button", { name: "Cargar dashboard completo" }).click();
    const dashboard = page.getByTestId("metrics-dashboard");
    await dashboard.getByText("someuser").waitFor();
    await dashboard.locator("details:not([open]) > summary").evaluateAll((els) => els.forEach((el) => (el as HTMLElement).click()));
    await expect.poll(() => dashboard.locator(".recharts-surface").count()).toBeGreaterThan(2);
    await expectAccessible(page, "metrics dashboard");
  });
});
