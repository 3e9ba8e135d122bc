// The account records of the search features against the fake account service.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  addTrustedRater,
  normalizeUsername,
  RaterNameError,
  raterNameMaxLength,
  raterNameProblem,
  adminListTrustedRaters,
  createSearchHistoryEntry,
  deleteSearchHistoryEntry,
  listGlobalRaterUsernames,
  listRaterReleases,
  listSearchHistory,
  listTrustedRaters,
  listYearlessHits,
  readAppSetting,
  removeTrustedRater,
  reportYearlessHit,
  saveRaterRelease,
  searchSummary,
  updateRaterReleaseStyles,
  updateSearchHistoryEntry,
  writeAppSetting,
} from "@/lib/records";
import { startAccountService } from "../../fakes/account_service.mjs";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

async function signIn(email: string, profile: Record<string, unknown> = {}): Promise<{ client: SupabaseClient; userId: string }> {
  const user = fake.addUser({ email, password: "secret-1", profile: { full_name: email.split("@")[0], ...profile } });
  const client = createClient(fake.url, fake.anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
  const { error } = await client.auth.signInWithPassword({ email, password: "secret-1" });
  expect(error).toBeNull();
  return { client, userId: user.id };
}

const baseFilters = { genres: [], styles: ["Techno", "House"], sin_anyo: false, year_start: 1990, year_end: 1999, precio_minimo: 0, precio_maximo: 25 };

describe("search history", () => {
  it.each([
    ["no genres, two styles, a price cap", baseFilters, "Sin genero / Techno, House / 1990-1999 / 0EUR-25EUR"],
    ["no price cap", { ...baseFilters, precio_maximo: 0 }, "Sin genero / Techno, House / 1990-1999 / 0EUR-sin tope"],
    [
      "year-less, decimals, no styles",
      { genres: ["Electronic", "Rock"], styles: [], sin_anyo: true, year_start: 1990, year_end: 1999, precio_minimo: 12.5, precio_maximo: 10 },
      "Electronic, Rock / Sin estilo / Sin ano / 12.5EUR-10EUR",
    ],
    ["a negative minimum counts as none", { ...baseFilters, precio_minimo: -3 }, "Sin genero / Techno, House / 1990-1999 / 0EUR-25EUR"],
  ])("summarises %s", (_name, filters, summary) => {
    expect(searchSummary(filters)).toBe(summary);
  });

  it("creates entries with numeric ids, updates, lists newest first and deletes", async () => {
    const ana = await signIn("ana@example.com");
    const first = await createSearchHistoryEntry(ana.client, ana.userId, baseFilters);
    const second = await createSearchHistoryEntry(ana.client, ana.userId, { ...baseFilters, precio_maximo: 0 });
    expect(typeof first).toBe("number");
    expect(second).toBeGreaterThan(first);
    const stored = fake.tables.user_searches.find((r: { id: number }) => r.id === first);
    expect(stored).toMatchObject({ user_id: ana.userId, status: "running", result_count: 0, filters: baseFilters, summary: searchSummary(baseFilters) });

    await updateSearchHistoryEntry(ana.client, first, { status: "completed", result_count: 42 });
    expect(fake.tables.user_searches.find((r: { id: number }) => r.id === first)).toMatchObject({ status: "completed", result_count: 42 });

    // Created times decide the order, not insertion.
    fake.tables.user_searches.find((r: { id: number }) => r.id === first).created_at = "2030-01-01T00:00:00.000Z";
    const listed = await listSearchHistory(ana.client, ana.userId);
    expect(listed.map((e) => e.id)).toEqual([first, second]);
    expect(listed[0]).toEqual({
      id: first,
      summary: searchSummary(baseFilters),
      filters: baseFilters,
      status: "completed",
      result_count: 42,
      created_at: "2030-01-01T00:00:00.000Z",
    });

    await deleteSearchHistoryEntry(ana.client, first);
    expect((await listSearchHistory(ana.client, ana.userId)).map((e) => e.id)).toEqual([second]);
  });

  it("lists at most 20 entries, only the user's own", async () => {
    const ana = await signIn("ana@example.com");
    const bob = await signIn("bob@example.com");
    fake.insertRows(
      "user_searches",
      Array.from({ length: 25 }, (_, i) => ({ user_id: ana.userId, summary: `s${i}`, filters: {}, status: "completed", created_at: new Date(Date.UTC(2026, 0, i + 1)).toISOString() })),
    );
    fake.insertRows("user_searches", [{ user_id: bob.userId, summary: "bob", filters: {}, status: "running" }]);
    const listed = await listSearchHistory(ana.client, ana.userId);
    expect(listed).toHaveLength(20);
    expect(listed[0].summary).toBe("s24");
    expect(listed.every((e) => e.summary !== "bob")).toBe(true);
  });

  it("throws the service's message", async () => {
    const ana = await signIn("ana@example.com");
    fake.fail({ path: "/rest/v1/user_searches", status: 500, body: { code: "XX000", message: "history is down" } });
    await expect(createSearchHistoryEntry(ana.client, ana.userId, baseFilters)).rejects.toThrow("history is down");
    await expect(listSearchHistory(ana.client, ana.userId)).rejects.toThrow("history is down");
    await expect(updateSearchHistoryEntry(ana.client, 1, { status: "failed" })).rejects.toThrow("history is down");
    await expect(deleteSearchHistoryEntry(ana.client, 1)).rejects.toThrow("history is down");
  });
});

describe("year-less hits", () => {
  it("reports a card through the procedure and lists the most recently found first", async () => {
    const ana = await signIn("ana@example.com");
    const card = { uri: "/release/5", title: "T", artist: "A", year: null, thumb: "http://x/t.jpg", country: "UK", genres: ["Electronic"], styles: ["Techno"], formats: ["Vinyl"] };
    await reportYearlessHit(ana.client, card);
    const call = fake.requestsTo("/rest/v1/rpc/report_yearless_release_hit").at(-1);
    expect(call?.body).toEqual({
      p_release_uri: "/release/5",
      p_title: "T",
      p_artist: "A",
      p_year: null,
      p_thumb: "http://x/t.jpg",
      p_country: "UK",
      p_genres: ["Electronic"],
      p_styles: ["Techno"],
      p_formats: ["Vinyl"],
    });
    fake.insertRows("yearless_release_hits", [
      { release_uri: "/release/1", title: "Old", last_found_at: "2020-01-01T00:00:00.000Z", times_found: 3 },
      { release_uri: "/release/2", title: "Older", last_found_at: "2019-01-01T00:00:00.000Z", times_found: 1 },
    ]);
    const hits = await listYearlessHits(ana.client);
    expect(hits.map((h) => h.release_uri)).toEqual(["/release/5", "/release/1", "/release/2"]);
    expect(hits[0]).toMatchObject({ title: "T", times_found: 1, genres: ["Electronic"], year: null });
    expect((await listYearlessHits(ana.client, 2)).map((h) => h.release_uri)).toEqual(["/release/5", "/release/1"]);
  });
});

describe("application settings", () => {
  it("reads null for a missing key and for a failed read", async () => {
    const ana = await signIn("ana@example.com");
    expect(await readAppSetting(ana.client, "trusted_raters_enrichment_enabled")).toBeNull();
    fake.insertRows("app_settings", [{ key: "trusted_raters_enrichment_enabled", value: "false" }]);
    expect(await readAppSetting(ana.client, "trusted_raters_enrichment_enabled")).toBe("false");
    fake.fail({ path: "/rest/v1/app_settings", status: 500 });
    expect(await readAppSetting(ana.client, "trusted_raters_enrichment_enabled")).toBeNull();
  });

  it("writes a setting where no row existed, and updates one that does", async () => {
    const ana = await signIn("ana@example.com");
    await writeAppSetting(ana.client, "trusted_raters_enrichment_enabled", "false");
    expect(fake.tables.app_settings).toEqual([{ key: "trusted_raters_enrichment_enabled", value: "false", updated_at: expect.any(String) }]);
    expect(await readAppSetting(ana.client, "trusted_raters_enrichment_enabled")).toBe("false");
    await writeAppSetting(ana.client, "trusted_raters_enrichment_enabled", "true");
    expect(fake.tables.app_settings).toHaveLength(1);
    expect(await readAppSetting(ana.client, "trusted_raters_enrichment_enabled")).toBe("true");
    expect(Date.parse(fake.tables.app_settings[0].updated_at)).not.toBeNaN();
  });

  it("fails with the service's message, and when nothing was written", async () => {
    const ana = await signIn("ana@example.com");
    fake.fail({ path: "/rest/v1/app_settings", method: "POST", status: 403, body: { code: "42501", message: "only administrators" }, times: 1 });
    await expect(writeAppSetting(ana.client, "k", "v")).rejects.toThrow("only administrators");
    // A policy that filters the write away answers no rows and no error.
    fake.fail({ path: "/rest/v1/app_settings", method: "POST", status: 200, body: [], times: 1 });
    await expect(writeAppSetting(ana.client, "k", "v")).rejects.toThrow("No se guardo el ajuste k.");
  });
});

describe("trusted raters", () => {
  it("stores names trimmed and in lower case, with counts from the procedure", async () => {
    const ana = await signIn("ana@example.com");
    const bob = await signIn("bob@example.com");
    await addTrustedRater(ana.client, ana.userId, "  SomeUser ");
    await addTrustedRater(bob.client, bob.userId, "someuser");
    await addTrustedRater(ana.client, ana.userId, "Other");
    expect(fake.tables.trusted_raters.map((r: { discogs_username: string }) => r.discogs_username)).toEqual(["someuser", "someuser", "other"]);
    await saveRaterRelease(ana.client, { discogsUsername: " SomeUser", releaseUri: "/release/1", releaseTitle: "One", rating: 5 });

    const raters = await listTrustedRaters(ana.client, ana.userId);
    expect(raters.map(({ discogs_username, release_count, shared_by_users }) => ({ discogs_username, release_count, shared_by_users }))).toEqual([
      { discogs_username: "someuser", release_count: 1, shared_by_users: 2 },
      { discogs_username: "other", release_count: 0, shared_by_users: 1 },
    ]);
    expect(await listGlobalRaterUsernames(ana.client)).toEqual(["other", "someuser"]);

    await expect(addTrustedRater(ana.client, ana.userId, "OTHER")).rejects.toThrow(/duplicate key/);
    await removeTrustedRater(ana.client, raters[1].id);
    expect((await listTrustedRaters(ana.client, ana.userId)).map((r) => r.discogs_username)).toEqual(["someuser"]);
  });

  it.each([
    ["deep\u00a0digger", "deep digger"],
    ["Deep \u2003\t digger", "deep digger"],
    ["\u3000ｄｅｅｐ digger\u202f", "deep digger"],
    ["deep\u200bdigger\ufeff", "deepdigger"],
    ["<b>x</b>", "<b>x</b>"],
  ])("compares %j as %j", (typed, stored) => {
    expect(normalizeUsername(typed)).toBe(stored);
  });

  it("takes one name in whatever spaces it comes, and refuses empty and over-long names before sending", async () => {
    const ana = await signIn("ana@example.com");
    await addTrustedRater(ana.client, ana.userId, "deep digger");
    await expect(addTrustedRater(ana.client, ana.userId, "Deep\u00a0Digger")).rejects.toThrow(/duplicate key/);
    const before = fake.requestsTo("/rest/v1/trusted_raters").length;
    expect(raterNameProblem("x".repeat(raterNameMaxLength))).toBeNull();
    await expect(addTrustedRater(ana.client, ana.userId, "x".repeat(raterNameMaxLength + 1))).rejects.toThrow(RaterNameError);
    await expect(addTrustedRater(ana.client, ana.userId, " \u00a0\u200b ")).rejects.toMatchObject({ problem: "empty" });
    expect(fake.requestsTo("/rest/v1/trusted_raters").length).toBe(before);
    expect(fake.tables.trusted_raters.map((r: { discogs_username: string }) => r.discogs_username)).toEqual(["deep digger"]);
  });

  it("falls back to the table when the procedure fails, with 0 releases used by 1 user", async () => {
    const ana = await signIn("ana@example.com");
    fake.insertRows("trusted_raters", [
      { user_id: ana.userId, discogs_username: "late", created_at: "2026-02-01T00:00:00.000Z" },
      { user_id: ana.userId, discogs_username: "early", created_at: "2026-01-01T00:00:00.000Z" },
    ]);
    fake.fail({ path: "/rest/v1/rpc/get_user_trusted_raters", status: 404, body: { code: "PGRST202", message: "no such function" } });
    const raters = await listTrustedRaters(ana.client, ana.userId);
    expect(raters.map(({ discogs_username, release_count, shared_by_users }) => [discogs_username, release_count, shared_by_users])).toEqual([
      ["early", 0, 1],
      ["late", 0, 1],
    ]);
    fake.fail({ path: "/rest/v1/trusted_raters", status: 500, body: { code: "XX000", message: "table is down" } });
    await expect(listTrustedRaters(ana.client, ana.userId)).rejects.toThrow("table is down");
  });

  it("upserts rater releases on name and address, and updates their styles", async () => {
    const ana = await signIn("ana@example.com");
    await saveRaterRelease(ana.client, { discogsUsername: "SomeUser", releaseUri: "/release/1", releaseTitle: "One", releaseYear: 1995, rating: 4 });
    await saveRaterRelease(ana.client, { discogsUsername: "someuser", releaseUri: "/release/1", releaseTitle: "One", styles: ["Techno"], rating: 5 });
    await saveRaterRelease(ana.client, { discogsUsername: "someuser", releaseUri: "/release/2", rating: 3 });
    expect(fake.tables.trusted_rater_releases).toHaveLength(2);
    expect(fake.tables.trusted_rater_releases[0]).toMatchObject({ discogs_username: "someuser", release_uri: "/release/1", styles: ["Techno"], rating: 5 });
    expect(fake.tables.trusted_rater_releases[1]).toMatchObject({ styles: [], release_title: null });

    const releases = await listRaterReleases(ana.client, " SomeUser ");
    expect(releases.map((r) => r.rating)).toEqual([5, 3]);
    await updateRaterReleaseStyles(ana.client, releases[1].id, ["House", "Deep House"]);
    expect(fake.tables.trusted_rater_releases[1].styles).toEqual(["House", "Deep House"]);
  });

  it("reads rater releases from the table, highest rating first, when the procedure fails", async () => {
    const ana = await signIn("ana@example.com");
    fake.insertRows("trusted_rater_releases", [
      { discogs_username: "someuser", release_uri: "/release/1", rating: 2 },
      { discogs_username: "someuser", release_uri: "/release/2", rating: null },
      { discogs_username: "someuser", release_uri: "/release/3", rating: 5 },
      { discogs_username: "other", release_uri: "/release/4", rating: 4 },
    ]);
    fake.fail({ path: "/rest/v1/rpc/get_shared_trusted_rater_releases", status: 500 });
    expect((await listRaterReleases(ana.client, "SomeUser")).map((r) => r.release_uri)).toEqual(["/release/3", "/release/1", "/release/2"]);
    const query = fake.requestsTo("/rest/v1/trusted_rater_releases", "GET").at(-1)?.query;
    expect(query).toMatchObject({ discogs_username: "eq.someuser", order: "rating.desc.nullslast" });
  });

  it("answers no global names when the procedure fails", async () => {
    const ana = await signIn("ana@example.com");
    fake.insertRows("trusted_raters", [{ user_id: ana.userId, discogs_username: "someuser" }]);
    fake.fail({ path: "/rest/v1/rpc/get_global_rater_usernames", status: 500 });
    expect(await listGlobalRaterUsernames(ana.client)).toEqual([]);
  });

  it("lists every user's raters for administrators only", async () => {
    const ana = await signIn("ana@example.com");
    const boss = await signIn("boss@example.com", { is_admin: true, full_name: "Boss" });
    await addTrustedRater(ana.client, ana.userId, "someuser");
    await expect(adminListTrustedRaters(ana.client)).rejects.toThrow("administrators only");
    const rows = await adminListTrustedRaters(boss.client);
    expect(rows).toEqual([
      expect.objectContaining({ discogs_username: "someuser", user_id: ana.userId, user_email: "ana@example.com", user_name: "ana", release_count: 0, shared_by_users: 1 }),
    ]);
  });
});
