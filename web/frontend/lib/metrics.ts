/**
 * The administrators' metrics: reads of the account service and the figures
 * made from them. Days are local calendar days; "now" is always passed in.
 */
import type { AccountClient } from "@/lib/account/client";
import { bandcampDomain } from "./links";

type Row = Record<string, unknown>;

export interface MetricsProfile {
  id: string;
  email: string | null;
  full_name: string | null;
  avatar_url: string | null;
  created_at: string | null;
  last_seen_at: string | null;
  is_admin: boolean;
}

export interface MetricsSearch {
  id: string;
  user_id: string;
  status: string;
  result_count: number | null;
  created_at: string | null;
  filters: Row | null;
}

export interface MetricsRelease {
  source: "discogs" | "bandcamp";
  user_id: string;
  release_uri: string;
  title: string | null;
  artist: string | null;
  is_favorite: boolean;
  listened: boolean;
  listened_at: string | null;
  genres: string[];
  styles: string[];
  formats: string[];
  updated_at: string | null;
}

export interface MetricsYearless {
  release_uri: string;
  title: string | null;
  artist: string | null;
  thumb: string | null;
  first_found_at: string | null;
  last_found_at: string | null;
  times_found: number;
}

export interface MetricsData {
  profiles: MetricsProfile[];
  searches: MetricsSearch[];
  releases: MetricsRelease[];
  yearless: MetricsYearless[];
}

export interface MetricsSummary {
  users: number;
  searches30: number;
  listens30: number;
}

const dayMs = 86_400_000;
export const activeWindowMs = 900_000;
export const activeRefreshMs = 60_000;

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const time = (v: string | null | undefined): number => (v ? Date.parse(v) : NaN);

/** The release addresses that are Bandcamp's, as the service matches them: "%bandcamp.com/%" in any case. */
export const bandcampUriPattern = `%${bandcampDomain}/%`;

// ---------------------------------------------------------------- local days

/** Local midnight of the day `days` calendar days before now's day. */
export function localMidnight(now: Date, daysBack = 0): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack);
}

/** "YYYY-MM-DD" of a moment's local calendar date. */
export function localDayKey(moment: Date): string {
  const y = moment.getFullYear();
  const m = String(moment.getMonth() + 1).padStart(2, "0");
  const d = String(moment.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}

/** Now minus 30 calendar days on the local clock. */
export function thirtyDaysAgo(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - 30, now.getHours(), now.getMinutes(), now.getSeconds(), now.getMilliseconds());
}

// ---------------------------------------------------------------- reads

function failure(table: string, error: { message?: string } | null): Error {
  return new Error(`No se pudo cargar ${table}: ${error?.message ?? ""}`);
}

/** The four exact counts of the summary. */
export async function loadMetricsSummary(client: AccountClient, now: Date): Promise<MetricsSummary> {
  const since = thirtyDaysAgo(now).toISOString();
  const head = { count: "exact" as const, head: true };
  const [users, searches, discogs, bandcamp] = await Promise.all([
    client.from("profiles").select("id", head),
    client.from("user_searches").select("id", head).gte("created_at", since),
    client.from("user_releases").select("release_uri", head).eq("listened", true).gte("listened_at", since).not("release_uri", "ilike", bandcampUriPattern),
    client.from("user_bandcamp_releases").select("release_uri", head).eq("listened", true).gte("listened_at", since),
  ]);
  for (const answer of [users, searches, discogs, bandcamp]) if (answer.error) throw new Error(answer.error.message);
  return { users: users.count ?? 0, searches30: searches.count ?? 0, listens30: (discogs.count ?? 0) + (bandcamp.count ?? 0) };
}

const profileColumns = "id, email, full_name, avatar_url, created_at, last_seen_at, is_admin";

function toProfile(r: Row): MetricsProfile {
  return {
    id: String(r.id ?? ""),
    email: str(r.email),
    full_name: str(r.full_name),
    avatar_url: str(r.avatar_url),
    created_at: str(r.created_at),
    last_seen_at: str(r.last_seen_at),
    is_admin: r.is_admin === true,
  };
}

export async function loadActiveUsers(client: AccountClient, now: Date): Promise<MetricsProfile[]> {
  const { data, error } = await client
    .from("profiles")
    .select(profileColumns)
    .gte("last_seen_at", new Date(now.getTime() - activeWindowMs).toISOString())
    .order("last_seen_at", { ascending: false })
    .limit(50);
  if (error) throw new Error(error.message);
  return ((data as Row[] | null) ?? []).map(toProfile);
}

/** The five sets of the dashboard, read together. */
export async function loadMetricsData(client: AccountClient): Promise<MetricsData> {
  const [profiles, searches, discogs, bandcamp, yearless] = await Promise.all([
    client.from("profiles").select(profileColumns).order("created_at", { ascending: false }).limit(5000),
    client.from("user_searches").select("id, user_id, status, result_count, created_at, filters").order("created_at", { ascending: false }).limit(5000),
    client
      .from("user_releases")
      .select("user_id, release_uri, title, artist, is_favorite, listened, listened_at, genres, styles, formats, updated_at")
      .not("release_uri", "ilike", bandcampUriPattern)
      .order("updated_at", { ascending: false })
      .limit(10000),
    client
      .from("user_bandcamp_releases")
      .select("user_id, release_uri, title, artist, is_favorite, listened, listened_at, tags, release_type, updated_at")
      .order("updated_at", { ascending: false })
      .limit(10000),
    client
      .from("yearless_release_hits")
      .select("release_uri, title, artist, year, thumb, country, genres, styles, formats, first_found_at, last_found_at, times_found")
      .order("last_found_at", { ascending: false })
      .limit(250),
  ]);
  if (profiles.error) throw failure("profiles", profiles.error);
  if (searches.error) throw failure("user_searches", searches.error);
  if (discogs.error) throw failure("user_releases", discogs.error);
  if (bandcamp.error) throw failure("user_bandcamp_releases", bandcamp.error);
  if (yearless.error) throw new Error(yearless.error.message);
  const release = (r: Row, source: "discogs" | "bandcamp"): MetricsRelease => ({
    source,
    user_id: String(r.user_id ?? ""),
    release_uri: String(r.release_uri ?? ""),
    title: str(r.title),
    artist: str(r.artist),
    is_favorite: r.is_favorite === true,
    listened: r.listened === true,
    listened_at: str(r.listened_at),
    genres: source === "discogs" ? list(r.genres) : [],
    styles: source === "discogs" ? list(r.styles) : list(r.tags),
    formats: source === "discogs" ? list(r.formats) : typeof r.release_type === "string" && r.release_type !== "" ? [r.release_type] : [],
    updated_at: str(r.updated_at),
  });
  return {
    profiles: ((profiles.data as Row[] | null) ?? []).map(toProfile),
    searches: ((searches.data as Row[] | null) ?? []).map((r) => ({
      id: String(r.id ?? ""),
      user_id: String(r.user_id ?? ""),
      status: String(r.status ?? ""),
      result_count: typeof r.result_count === "number" ? r.result_count : null,
      created_at: str(r.created_at),
      filters: r.filters && typeof r.filters === "object" ? (r.filters as Row) : null,
    })),
    releases: [
      ...((discogs.data as Row[] | null) ?? []).map((r) => release(r, "discogs")),
      ...((bandcamp.data as Row[] | null) ?? []).map((r) => release(r, "bandcamp")),
    ],
    yearless: ((yearless.data as Row[] | null) ?? []).map((r) => ({
      release_uri: String(r.release_uri ?? ""),
      title: str(r.title),
      artist: str(r.artist),
      thumb: str(r.thumb),
      first_found_at: str(r.first_found_at),
      last_found_at: str(r.last_found_at),
      times_found: Number(r.times_found ?? 0) || 0,
    })),
  };
}

// ---------------------------------------------------------------- ranges and figures

export interface TimeRange {
  label: string;
  days: number | null;
}

export const timeRanges: readonly TimeRange[] = [
  { label: "7 días", days: 7 },
  { label: "2 semanas", days: 14 },
  { label: "1 mes", days: 30 },
  { label: "6 meses", days: 180 },
  { label: "1 año", days: 365 },
  { label: "Toda la historia", days: null },
];
export const defaultRange = timeRanges[2];

export interface Counted {
  label: string;
  count: number;
}

export interface TopRelease {
  release_uri: string;
  title: string;
  artist: string;
  count: number;
}

export interface DailyPoint {
  key: string;
  [series: string]: number | string;
}

export interface Metrics {
  users: number;
  newToday: number;
  new7: number;
  new30: number;
  activeToday: number;
  active7: number;
  active30: number;
  activeTrend: number;
  searches: number;
  searchesToday: number;
  searches7: number;
  searches30: number;
  searchTrend: number;
  completed: number;
  aborted: number;
  failed: number;
  successPercent: number;
  meanResults: string;
  usersSearching7: number;
  usersSearching30: number;
  searchStates: Counted[];
  topGenres: Counted[];
  topStyles: Counted[];
  topCountries: Counted[];
  topFormats: Counted[];
  favourites: number;
  listened: number;
  discogsListened: number;
  bandcampListened: number;
  uniqueListeners: number;
  topFavourites: TopRelease[];
  topListened: TopRelease[];
  savedGenres: Counted[];
  savedStyles: Counted[];
  yearlessCount: number;
  yearlessHits: number;
  topYearless: MetricsYearless[];
  daily: DailyPoint[];
  listensDaily: DailyPoint[];
  monthly: { key: string; created: number; total: number }[];
}

/** Whether a time stamp is at or after the moment (a missing or unreadable one never is). */
const since = (value: string | null, start: Date) => {
  const t = time(value);
  return !Number.isNaN(t) && t >= start.getTime();
};

function countEntries(lists: Iterable<readonly string[]>, limit: number): Counted[] {
  const counts = new Map<string, number>();
  for (const entries of lists) {
    for (const entry of entries) {
      const label = typeof entry === "string" ? entry.trim() : "";
      if (label !== "") counts.set(label, (counts.get(label) ?? 0) + 1);
    }
  }
  return [...counts].map(([label, count]) => ({ label, count })).sort((a, b) => b.count - a.count).slice(0, limit);
}

function topReleases(rows: MetricsRelease[]): TopRelease[] {
  const groups = new Map<string, TopRelease>();
  for (const r of rows) {
    const g = groups.get(r.release_uri) ?? { release_uri: r.release_uri, title: r.title || "Sin titulo", artist: r.artist || "Sin artista", count: 0 };
    g.count += 1;
    groups.set(r.release_uri, g);
  }
  return [...groups.values()].sort((a, b) => b.count - a.count).slice(0, 8);
}

function filterList(filters: Row | null, key: string): string[] {
  return filters ? list(filters[key]) : [];
}

/** The local days ending today, oldest first. */
function dayKeys(now: Date, count: number): string[] {
  return Array.from({ length: count }, (_, i) => localDayKey(localMidnight(now, count - 1 - i)));
}

function dailySeries(now: Date, days: number, series: Record<string, (string | null)[]>): DailyPoint[] {
  const points = new Map<string, DailyPoint>(dayKeys(now, days).map((key) => [key, { key, ...Object.fromEntries(Object.keys(series).map((s) => [s, 0])) }]));
  for (const [name, stamps] of Object.entries(series)) {
    for (const stamp of stamps) {
      const t = time(stamp);
      if (Number.isNaN(t)) continue;
      const point = points.get(localDayKey(new Date(t)));
      if (point) point[name] = (point[name] as number) + 1;
    }
  }
  return [...points.values()];
}

function monthKey(t: number): string {
  const d = new Date(t);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

function monthlyGrowth(profiles: MetricsProfile[], now: Date) {
  const stamps = profiles.map((p) => time(p.created_at)).filter((t) => !Number.isNaN(t));
  if (stamps.length === 0) return [];
  const first = new Date(Math.min(...stamps));
  let year = first.getUTCFullYear();
  let month = first.getUTCMonth();
  const months: string[] = [];
  const endKey = monthKey(now.getTime());
  for (;;) {
    const key = `${year}-${String(month + 1).padStart(2, "0")}`;
    months.push(key);
    if (key >= endKey) break;
    month += 1;
    if (month === 12) {
      month = 0;
      year += 1;
    }
  }
  const shown = months.slice(-120);
  const created = new Map<string, number>();
  for (const t of stamps) created.set(monthKey(t), (created.get(monthKey(t)) ?? 0) + 1);
  // Profiles of months before the shown ones still count in the running total.
  let total = stamps.filter((t) => monthKey(t) < shown[0]).length;
  return shown.map((key) => {
    const n = created.get(key) ?? 0;
    total += n;
    return { key, created: n, total };
  });
}

/** Every figure of the dashboard for one time range. */
export function computeMetrics(data: MetricsData, range: TimeRange, now: Date): Metrics {
  const start = range.days === null ? null : localMidnight(now, range.days);
  const inRange = (...stamps: (string | null)[]) => start === null || stamps.some((s) => since(s, start));
  const profiles = data.profiles.filter((p) => inRange(p.created_at, p.last_seen_at));
  const searches = data.searches.filter((s) => inRange(s.created_at));
  const releases = data.releases.filter((r) => inRange(r.updated_at, r.listened_at));
  const yearless = data.yearless.filter((y) => inRange(y.first_found_at, y.last_found_at));

  // Today starts at today's local midnight; 7 and 30 days at that midnight minus 7 and 30 days.
  const today = localMidnight(now, 0);
  const days7 = localMidnight(now, 7);
  const days30 = localMidnight(now, 30);
  const countSince = <T>(rows: T[], stamp: (row: T) => string | null, from: Date) => rows.filter((r) => since(stamp(r), from)).length;

  const searches7 = searches.filter((s) => since(s.created_at, days7));
  const searches30 = searches.filter((s) => since(s.created_at, days30));
  const completed = searches.filter((s) => s.status === "completed").length;
  const statusCounts = new Map<string, number>();
  for (const s of searches) statusCounts.set(s.status, (statusCounts.get(s.status) ?? 0) + 1);
  const listenedRows = releases.filter((r) => r.listened);
  const meanResults =
    searches.length === 0 ? "0.0" : (searches.reduce((sum, s) => sum + (s.result_count ?? 0), 0) / searches.length).toFixed(1);

  const active7 = countSince(profiles, (p) => p.last_seen_at, days7);
  const active30 = countSince(profiles, (p) => p.last_seen_at, days30);
  const searchCount7 = searches7.length;
  const searchCount30 = searches30.length;

  let listenDays: number;
  if (range.days !== null) listenDays = range.days;
  else {
    const stamps = data.releases.filter((r) => r.listened).map((r) => time(r.listened_at)).filter((t) => !Number.isNaN(t));
    const earliest = stamps.length > 0 ? localMidnight(new Date(Math.min(...stamps))) : today;
    const span = Math.round((today.getTime() - earliest.getTime()) / dayMs) + 1;
    listenDays = Math.min(1500, Math.max(1, span));
  }
  const listenedAll = data.releases.filter((r) => r.listened);
  const listensDaily = dailySeries(now, listenDays, {
    discogs: listenedAll.filter((r) => r.source === "discogs").map((r) => r.listened_at),
    bandcamp: listenedAll.filter((r) => r.source === "bandcamp").map((r) => r.listened_at),
  }).map((p) => ({ ...p, total: (p.discogs as number) + (p.bandcamp as number) }));

  return {
    users: profiles.length,
    newToday: countSince(profiles, (p) => p.created_at, today),
    new7: countSince(profiles, (p) => p.created_at, days7),
    new30: countSince(profiles, (p) => p.created_at, days30),
    activeToday: countSince(profiles, (p) => p.last_seen_at, today),
    active7,
    active30,
    activeTrend: active30 - active7,
    searches: searches.length,
    searchesToday: countSince(searches, (s) => s.created_at, today),
    searches7: searchCount7,
    searches30: searchCount30,
    searchTrend: searchCount30 - searchCount7,
    completed,
    aborted: searches.filter((s) => s.status === "aborted").length,
    failed: searches.filter((s) => s.status === "failed").length,
    successPercent: searches.length === 0 ? 0 : Math.round((completed / searches.length) * 100),
    meanResults,
    usersSearching7: new Set(searches7.map((s) => s.user_id)).size,
    usersSearching30: new Set(searches30.map((s) => s.user_id)).size,
    searchStates: [...statusCounts].map(([label, count]) => ({ label, count })).sort((a, b) => b.count - a.count),
    topGenres: countEntries(searches.map((s) => filterList(s.filters, "genres")), 8),
    topStyles: countEntries(searches.map((s) => filterList(s.filters, "styles")), 8),
    topCountries: countEntries(searches.map((s) => filterList(s.filters, "countries_selected")), 8),
    topFormats: countEntries(searches.map((s) => filterList(s.filters, "formats_selected")), 8),
    favourites: releases.filter((r) => r.is_favorite).length,
    listened: listenedRows.length,
    discogsListened: listenedRows.filter((r) => r.source === "discogs").length,
    bandcampListened: listenedRows.filter((r) => r.source === "bandcamp").length,
    uniqueListeners: new Set(listenedRows.map((r) => r.user_id)).size,
    topFavourites: topReleases(releases.filter((r) => r.is_favorite)),
    topListened: topReleases(listenedRows),
    savedGenres: countEntries(releases.map((r) => r.genres), 8),
    savedStyles: countEntries(releases.map((r) => r.styles), 8),
    yearlessCount: yearless.length,
    yearlessHits: yearless.reduce((sum, y) => sum + y.times_found, 0),
    topYearless: [...yearless].sort((a, b) => b.times_found - a.times_found).slice(0, 10),
    daily: dailySeries(now, 30, {
      registrations: profiles.map((p) => p.created_at),
      searches: searches.map((s) => s.created_at),
    }),
    listensDaily,
    monthly: monthlyGrowth(data.profiles, now),
  };
}

// ---------------------------------------------------------------- users directory

export interface DirectoryEntry {
  profile: MetricsProfile;
  searches: number;
  lastSearchAt: string | null;
  completed: number;
  failed: number;
  favourites: number;
  listened: number;
  listenedDiscogs: number;
  listenedBandcamp: number;
  lastListenedAt: string | null;
}

export type DirectoryOrder = "recent" | "searches" | "listened" | "favourites" | "name";
export const directoryOrders: readonly { value: DirectoryOrder; label: string }[] = [
  { value: "recent", label: "Actividad reciente" },
  { value: "searches", label: "Más búsquedas" },
  { value: "listened", label: "Más escuchados" },
  { value: "favourites", label: "Más favoritos" },
  { value: "name", label: "Nombre A-Z" },
];

const newest = (a: string | null, b: string | null) => (time(b) > time(a) || (a === null && b !== null) ? b : a);
const displayName = (p: MetricsProfile) => p.full_name || p.email || p.id;

export function buildDirectory(data: MetricsData): DirectoryEntry[] {
  const entries = new Map<string, DirectoryEntry>(
    data.profiles.map((profile) => [
      profile.id,
      { profile, searches: 0, lastSearchAt: null, completed: 0, failed: 0, favourites: 0, listened: 0, listenedDiscogs: 0, listenedBandcamp: 0, lastListenedAt: null },
    ]),
  );
  for (const s of data.searches) {
    const e = entries.get(s.user_id);
    if (!e) continue;
    e.searches += 1;
    e.lastSearchAt = newest(e.lastSearchAt, s.created_at);
    if (s.status === "completed") e.completed += 1;
    if (s.status === "failed") e.failed += 1;
  }
  for (const r of data.releases) {
    const e = entries.get(r.user_id);
    if (!e) continue;
    if (r.is_favorite) e.favourites += 1;
    if (r.listened) {
      e.listened += 1;
      if (r.source === "discogs") e.listenedDiscogs += 1;
      else e.listenedBandcamp += 1;
      e.lastListenedAt = newest(e.lastListenedAt, r.listened_at);
    }
  }
  const seen = (e: DirectoryEntry) => {
    const t = time(e.profile.last_seen_at ?? e.profile.created_at);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...entries.values()].sort((a, b) => seen(b) - seen(a));
}

export function filterDirectory(entries: DirectoryEntry[], text: string, adminsOnly: boolean, order: DirectoryOrder): DirectoryEntry[] {
  const needle = text.trim().toLowerCase();
  const kept = entries.filter((e) => {
    if (adminsOnly && !e.profile.is_admin) return false;
    if (needle === "") return true;
    return [e.profile.full_name, e.profile.email, e.profile.id].some((v) => (v ?? "").toLowerCase().includes(needle));
  });
  const by = {
    recent: null,
    searches: (e: DirectoryEntry) => e.searches,
    listened: (e: DirectoryEntry) => e.listened,
    favourites: (e: DirectoryEntry) => e.favourites,
    name: null,
  }[order];
  if (order === "name") return [...kept].sort((a, b) => displayName(a.profile).localeCompare(displayName(b.profile)));
  if (by) return [...kept].sort((a, b) => by(b) - by(a));
  return kept;
}

// ---------------------------------------------------------------- texts

export function activeAge(lastSeenAt: string | null, now: Date): string {
  const t = time(lastSeenAt);
  if (Number.isNaN(t)) return "sin dato";
  const minutes = Math.floor((now.getTime() - t) / 60_000);
  return minutes < 1 ? "ahora mismo" : `hace ${minutes} min`;
}

/** Dates in cards: "Sin dato" when missing, the text itself when it does not parse. */
export function cardDate(value: string | null): string {
  if (!value) return "Sin dato";
  const t = Date.parse(value);
  if (Number.isNaN(t)) return value;
  return new Date(t).toLocaleString("es-ES", { day: "2-digit", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** A day key as the charts label it. */
export function chartDay(key: string): string {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d).toLocaleDateString("es-ES", { day: "2-digit", month: "short" });
}

export function chartMonth(key: string): string {
  const [y, m] = key.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, 15)).toLocaleDateString("es-ES", { month: "short", year: "2-digit", timeZone: "UTC" });
}
