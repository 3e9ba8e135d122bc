// The metrics' figures on local calendar days (Madrid, east of UTC) and their reads from the fake service.
const previousTz = process.env.TZ;
process.env.TZ = "Europe/Madrid";

import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  activeAge,
  buildDirectory,
  cardDate,
  computeMetrics,
  defaultRange,
  filterDirectory,
  loadMetricsData,
  loadMetricsSummary,
  localDayKey,
  timeRanges,
  type MetricsData,
  type MetricsProfile,
  type MetricsRelease,
  type MetricsSearch,
} from "@/lib/metrics";
import { startAccountService } from "../../fakes/account_service.mjs";

afterAll(() => {
  if (previousTz === undefined) delete process.env.TZ;
  else process.env.TZ = previousTz;
});

// 00:30 on 10 March in Madrid: still 9 March in UTC.
const now = new Date("2026-03-09T23:30:00.000Z");
const all = timeRanges.find((r) => r.days === null)!;

const profile = (id: string, extra: Partial<MetricsProfile> = {}): MetricsProfile => ({
  id,
  email: `${id}@example.com`,
  full_name: null,
  avatar_url: null,
  created_at: null,
  last_seen_at: null,
  is_admin: false,
  ...extra,
});
const search = (id: string, user: string, created_at: string | null, extra: Partial<MetricsSearch> = {}): MetricsSearch => ({
  id,
  user_id: user,
  status: "completed",
  result_count: 10,
  created_at,
  filters: null,
  ...extra,
});
const release = (uri: string, user: string, extra: Partial<MetricsRelease> = {}): MetricsRelease => ({
  source: "discogs",
  user_id: user,
  release_uri: uri,
  title: null,
  artist: null,
  is_favorite: false,
  listened: false,
  listened_at: null,
  genres: [],
  styles: [],
  formats: [],
  updated_at: null,
  ...extra,
});
const empty: MetricsData = { profiles: [], searches: [], releases: [], yearless: [] };

describe("days on the local calendar", () => {
  it("counts a row of 00:10 local time today, not on the UTC day before", () => {
    const data: MetricsData = {
      ...empty,
      profiles: [
        profile("today", { created_at: "2026-03-09T23:10:00.000Z", last_seen_at: "2026-03-09T23:20:00.000Z" }),
        profile("yesterday", { created_at: "2026-03-09T22:00:00.000Z", last_seen_at: "2026-03-09T22:00:00.000Z" }),
      ],
      searches: [search("s1", "today", "2026-03-09T23:15:00.000Z"), search("s2", "today", "2026-03-08T23:30:00.000Z")],
    };
    const m = computeMetrics(data, defaultRange, now);
    expect(m.newToday).toBe(1);
    expect(m.activeToday).toBe(1);
    expect(m.searchesToday).toBe(1);
    expect(m.daily).toHaveLength(30);
    expect(m.daily.at(-1)).toEqual({ key: "2026-03-10", registrations: 1, searches: 1 });
    expect(m.daily.at(-2)).toEqual({ key: "2026-03-09", registrations: 1, searches: 1 });
  });

  it("keeps thirty distinct days across the change to summer time", () => {
    const afterChange = new Date("2026-04-05T10:00:00.000Z");
    const keys = computeMetrics(empty, defaultRange, afterChange).daily.map((p) => p.key);
    expect(new Set(keys).size).toBe(30);
    expect(keys[0]).toBe("2026-03-07");
    expect(keys).toContain("2026-03-29");
    expect(keys.at(-1)).toBe("2026-04-05");
    expect(localDayKey(new Date("2026-03-28T23:30:00.000Z"))).toBe("2026-03-29");
  });

  it("starts a range at local midnight minus its days and keeps undated rows only for the whole history", () => {
    const data: MetricsData = {
      ...empty,
      profiles: [
        profile("undated"),
        profile("inside", { created_at: "2026-03-02T23:00:00.000Z" }), // 3 March, 00:00 local: the first moment of 7 days
        profile("outside", { created_at: "2026-03-02T22:59:59.000Z" }),
        profile("seen", { created_at: "2020-01-01T00:00:00.000Z", last_seen_at: "2026-03-09T12:00:00.000Z" }),
      ],
    };
    const week = computeMetrics(data, timeRanges[0], now);
    expect(week.users).toBe(2);
    expect(computeMetrics(data, all, now).users).toBe(4);
  });
});

describe("figures", () => {
  it("counts searches, states, means and top filter entries", () => {
    const data: MetricsData = {
      ...empty,
      searches: [
        search("1", "a", "2026-03-09T10:00:00.000Z", { filters: { genres: [" Electronic ", "Rock"], styles: ["Techno"] } }),
        search("2", "a", "2026-03-01T10:00:00.000Z", { status: "aborted", result_count: null, filters: { genres: ["Electronic", ""] } }),
        search("3", "b", "2026-02-20T10:00:00.000Z", { status: "failed", result_count: 5 }),
      ],
    };
    const m = computeMetrics(data, defaultRange, now);
    expect([m.searches, m.searches7, m.searches30, m.searchTrend]).toEqual([3, 1, 3, 2]);
    expect([m.completed, m.aborted, m.failed, m.successPercent]).toEqual([1, 1, 1, 33]);
    // A missing result count counts as 0: (10 + 0 + 5) / 3.
    expect(m.meanResults).toBe("5.0");
    expect([m.usersSearching7, m.usersSearching30]).toEqual([1, 2]);
    expect(m.topGenres).toEqual([
      { label: "Electronic", count: 2 },
      { label: "Rock", count: 1 },
    ]);
    expect(computeMetrics(empty, defaultRange, now)).toMatchObject({ meanResults: "0.0", successPercent: 0 });
  });

  it("counts listens by source, favourites by release and the listens per day over all rows", () => {
    const data: MetricsData = {
      ...empty,
      releases: [
        release("/release/1", "a", { listened: true, listened_at: "2026-03-09T23:05:00.000Z", is_favorite: true, title: "One" }),
        release("/release/1", "b", { is_favorite: true, updated_at: "2026-03-05T10:00:00.000Z", title: "One" }),
        release("https://x.bandcamp.com/album/y", "b", { source: "bandcamp", listened: true, listened_at: "2026-03-08T10:00:00.000Z" }),
        release("/release/old", "c", { listened: true, listened_at: "2025-01-01T10:00:00.000Z" }),
      ],
    };
    const m = computeMetrics(data, timeRanges[0], now);
    expect([m.listened, m.discogsListened, m.bandcampListened, m.uniqueListeners, m.favourites]).toEqual([2, 1, 1, 2, 2]);
    expect(m.topFavourites).toEqual([{ release_uri: "/release/1", title: "One", artist: "Sin artista", count: 2 }]);
    expect(m.listensDaily).toHaveLength(7);
    expect(m.listensDaily.at(-1)).toEqual({ key: "2026-03-10", discogs: 1, bandcamp: 0, total: 1 });
    const history = computeMetrics(data, all, now);
    // From 1 January 2025 to 10 March 2026, both counted.
    expect(history.listensDaily).toHaveLength(434);
    expect(history.listensDaily[0]).toMatchObject({ key: "2025-01-01", total: 1 });
  });

  it("grows month by month from the first profile, with a running total", () => {
    const data: MetricsData = {
      ...empty,
      profiles: [profile("a", { created_at: "2025-12-15T00:00:00.000Z" }), profile("b", { created_at: "2026-02-01T00:00:00.000Z" }), profile("c", { created_at: "2026-02-10T00:00:00.000Z" })],
    };
    expect(computeMetrics(data, defaultRange, now).monthly).toEqual([
      { key: "2025-12", created: 1, total: 1 },
      { key: "2026-01", created: 0, total: 1 },
      { key: "2026-02", created: 2, total: 3 },
      { key: "2026-03", created: 0, total: 3 },
    ]);
  });
});

describe("users directory", () => {
  const data: MetricsData = {
    ...empty,
    profiles: [
      profile("u1", { full_name: "Zoe", last_seen_at: "2026-03-01T00:00:00.000Z" }),
      profile("u2", { full_name: "ana", created_at: "2026-03-05T00:00:00.000Z", is_admin: true }),
      profile("u3", { email: "bea@example.com", last_seen_at: "2026-02-01T00:00:00.000Z" }),
    ],
    searches: [search("1", "u3", "2026-03-01T00:00:00.000Z"), search("2", "u3", "2026-03-02T00:00:00.000Z", { status: "failed" })],
    releases: [release("/r/1", "u1", { listened: true, listened_at: "2026-03-03T00:00:00.000Z", is_favorite: true })],
  };

  it("orders by last seen (or created), filters by text and role, and sorts on demand", () => {
    const directory = buildDirectory(data);
    expect(directory.map((e) => e.profile.id)).toEqual(["u2", "u1", "u3"]);
    expect(directory[2]).toMatchObject({ searches: 2, completed: 1, failed: 1, lastSearchAt: "2026-03-02T00:00:00.000Z" });
    expect(directory[1]).toMatchObject({ favourites: 1, listened: 1, listenedDiscogs: 1, lastListenedAt: "2026-03-03T00:00:00.000Z" });
    expect(filterDirectory(directory, "BEA", false, "recent").map((e) => e.profile.id)).toEqual(["u3"]);
    expect(filterDirectory(directory, "", true, "recent").map((e) => e.profile.id)).toEqual(["u2"]);
    expect(filterDirectory(directory, "", false, "searches")[0].profile.id).toBe("u3");
    expect(filterDirectory(directory, "", false, "name").map((e) => e.profile.id)).toEqual(["u2", "u3", "u1"]);
  });

  it("writes ages and dates", () => {
    expect(activeAge(null, now)).toBe("sin dato");
    expect(activeAge("2026-03-09T23:29:30.000Z", now)).toBe("ahora mismo");
    expect(activeAge("2026-03-09T23:25:00.000Z", now)).toBe("hace 5 min");
    expect(cardDate(null)).toBe("Sin dato");
    expect(cardDate("soon")).toBe("soon");
    expect(cardDate("2026-03-09T23:10:00.000Z")).toContain("2026");
  });
});

describe("reads", () => {
  type Fake = Awaited<ReturnType<typeof startAccountService>>;
  let fake: Fake;
  beforeAll(async () => {
    fake = await startAccountService({ now: () => now });
  });
  afterAll(() => fake.close());
  beforeEach(() => fake.reset());

  async function admin(): Promise<{ client: SupabaseClient; userId: string }> {
    const user = fake.addUser({ email: "boss@example.com", password: "secret-1", profile: { is_admin: true, created_at: "2026-01-01T00:00:00.000Z" } });
    const client = createClient(fake.url, fake.anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
    await client.auth.signInWithPassword({ email: "boss@example.com", password: "secret-1" });
    return { client, userId: user.id };
  }

  it("counts exactly without rows and leaves Bandcamp addresses out of the Discogs listens", async () => {
    const { client } = await admin();
    const other = fake.addUser({ email: "ana@example.com", password: "x-secret", profile: {} });
    fake.insertRows("user_releases", [
      { user_id: other.id, release_uri: "/release/1", listened: true, listened_at: "2026-03-09T10:00:00.000Z" },
      { user_id: other.id, release_uri: "https://label.BANDCAMP.com/album/x", listened: true, listened_at: "2026-03-09T10:00:00.000Z" },
      { user_id: other.id, release_uri: "/release/2", listened: true, listened_at: "2026-01-01T10:00:00.000Z" },
    ]);
    fake.insertRows("user_bandcamp_releases", [{ user_id: other.id, release_uri: "https://label.bandcamp.com/album/x", listened: true, listened_at: "2026-03-09T10:00:00.000Z" }]);
    fake.insertRows("user_searches", [{ user_id: other.id, status: "completed", created_at: "2026-03-01T00:00:00.000Z" }]);
    expect(await loadMetricsSummary(client, now)).toEqual({ users: 2, searches30: 1, listens30: 2 });
    expect(fake.requestsTo("/rest/v1/", "HEAD")).toHaveLength(4);

    const data = await loadMetricsData(client);
    expect(data.profiles).toHaveLength(2);
    expect(data.releases.map((r) => [r.source, r.release_uri])).toEqual([
      ["discogs", "/release/1"],
      ["discogs", "/release/2"],
      ["bandcamp", "https://label.bandcamp.com/album/x"],
    ]);
  });

  it("names the table whose read failed", async () => {
    const { client } = await admin();
    fake.fail({ path: "/rest/v1/user_searches", status: 500, body: { code: "XX000", message: "no access" } });
    await expect(loadMetricsData(client)).rejects.toThrow("No se pudo cargar user_searches: no access");
  });
});
