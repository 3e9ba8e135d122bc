/**
 * The search features' records in the account service: search history,
 * releases met without a year, application settings and trusted raters.
 * Every function takes the account-service client first.
 */
import type { AccountClient } from "@/lib/account/client";

type Row = Record<string, unknown>;

/** The failure thrown by these functions: the service's own message, its code kept beside it. */
export class AccountRecordError extends Error {
  readonly code: string | null;
  constructor(message: string, code: string | null = null, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = "AccountRecordError";
    this.code = code;
  }
}

const unknownFailureText = "El servicio de cuentas no respondio como se esperaba.";

function failure(error: unknown): AccountRecordError {
  if (error instanceof AccountRecordError) return error;
  const source = (error ?? {}) as { message?: unknown; code?: unknown };
  const message = typeof source.message === "string" && source.message.trim() !== "" ? source.message : unknownFailureText;
  const code = typeof source.code === "string" ? source.code : null;
  return new AccountRecordError(message, code, error);
}

/** Throws the service's error of a query answer, if it has one. */
function check<T>(answer: { data: T; error: unknown }): T {
  if (answer.error) throw failure(answer.error);
  return answer.data;
}

/**
 * A Discogs username as the rater tables store it: compatibility forms folded
 * (NFKC), zero-width marks dropped, every run of spaces of any kind (a
 * no-break space too) one plain space, trimmed, lower case.
 */
export const normalizeUsername = (name: string) =>
  name
    .normalize("NFKC")
    .replace(/[\u180e\u200b-\u200d\u2060\ufeff]/gu, "")
    .replace(/\s+/gu, " ")
    .trim()
    .toLowerCase();

/** The longest rater name taken, in characters after `normalizeUsername`. */
export const raterNameMaxLength = 64;

/** Why a typed rater name cannot be added, or null. */
export function raterNameProblem(name: string): "empty" | "long" | null {
  const normalized = normalizeUsername(name);
  if (normalized === "") return "empty";
  return [...normalized].length > raterNameMaxLength ? "long" : null;
}

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

// ---------------------------------------------------------------- search history

export type SearchHistoryStatus = "running" | "completed" | "aborted" | "failed";

/** The filter fields a history summary is made of (a subset of the search filters). */
export interface SummaryFilters {
  genres?: readonly string[] | null;
  styles?: readonly string[] | null;
  sin_anyo?: boolean | null;
  year_start?: number | null;
  year_end?: number | null;
  precio_minimo?: number | null;
  precio_maximo?: number | null;
}

export interface SearchHistoryEntry<F = Record<string, unknown>> {
  id: number;
  summary: string;
  filters: F;
  status: string;
  result_count: number | null;
  created_at: string;
}

const shortNumber = (value: number | null | undefined) => String(Number(value ?? 0));

/** "genres / styles / years / min-max", as the history shows a search. */
export function searchSummary(filters: SummaryFilters): string {
  const genres = filters.genres && filters.genres.length > 0 ? filters.genres.join(", ") : "Sin genero";
  const styles = filters.styles && filters.styles.length > 0 ? filters.styles.join(", ") : "Sin estilo";
  const years = filters.sin_anyo ? "Sin ano" : `${shortNumber(filters.year_start)}-${shortNumber(filters.year_end)}`;
  const min = Number(filters.precio_minimo ?? 0);
  const max = Number(filters.precio_maximo ?? 0);
  const low = min > 0 ? `${shortNumber(min)}EUR` : "0EUR";
  const high = max > 0 ? `${shortNumber(max)}EUR` : "sin tope";
  return `${genres} / ${styles} / ${years} / ${low}-${high}`;
}

/** The id the service gave a history entry, as a number (a bigint column may answer a text of digits). */
function historyId(value: unknown): number {
  const id = typeof value === "number" ? value : typeof value === "string" && /^\d+$/.test(value) ? Number(value) : NaN;
  if (!Number.isSafeInteger(id)) throw new AccountRecordError(unknownFailureText);
  return id;
}

export async function createSearchHistoryEntry(client: AccountClient, userId: string, filters: SummaryFilters): Promise<number> {
  const row = check(
    await client
      .from("user_searches")
      .insert({ user_id: userId, summary: searchSummary(filters), filters, status: "running", result_count: 0 })
      .select("id")
      .single(),
  ) as Row;
  return historyId(row.id);
}

export async function updateSearchHistoryEntry(
  client: AccountClient,
  id: number,
  changes: { status?: SearchHistoryStatus; result_count?: number } & Row,
): Promise<void> {
  check(await client.from("user_searches").update(changes).eq("id", id));
}

export async function listSearchHistory<F = Record<string, unknown>>(client: AccountClient, userId: string): Promise<SearchHistoryEntry<F>[]> {
  const rows = check(
    await client
      .from("user_searches")
      .select("id, summary, filters, status, result_count, created_at")
      .eq("user_id", userId)
      .order("created_at", { ascending: false })
      .limit(20),
  ) as Row[] | null;
  return (rows ?? []).map((row) => ({
    id: Number(row.id),
    summary: typeof row.summary === "string" ? row.summary : "",
    filters: (row.filters ?? {}) as F,
    status: typeof row.status === "string" ? row.status : "",
    result_count: typeof row.result_count === "number" ? row.result_count : null,
    created_at: typeof row.created_at === "string" ? row.created_at : "",
  }));
}

export async function deleteSearchHistoryEntry(client: AccountClient, id: number): Promise<void> {
  check(await client.from("user_searches").delete().eq("id", id));
}

// ---------------------------------------------------------------- year-less hits

/** The card fields a year-less report is made of. */
export interface YearlessCard {
  uri: string;
  title?: string | null;
  artist?: string | null;
  year?: number | null;
  thumb?: string | null;
  country?: string | null;
  genres?: readonly string[] | null;
  styles?: readonly string[] | null;
  formats?: readonly string[] | null;
}

export interface YearlessHit {
  release_uri: string;
  title: string | null;
  artist: string | null;
  year: number | null;
  thumb: string | null;
  country: string | null;
  genres: string[];
  styles: string[];
  formats: string[];
  first_found_at: string | null;
  last_found_at: string | null;
  times_found: number;
}

export async function reportYearlessHit(client: AccountClient, card: YearlessCard): Promise<void> {
  check(
    await client.rpc("report_yearless_release_hit", {
      p_release_uri: card.uri,
      p_title: card.title ?? null,
      p_artist: card.artist ?? null,
      p_year: card.year ?? null,
      p_thumb: card.thumb ?? null,
      p_country: card.country ?? null,
      p_genres: card.genres ?? [],
      p_styles: card.styles ?? [],
      p_formats: card.formats ?? [],
    }),
  );
}

export async function listYearlessHits(client: AccountClient, limit = 100): Promise<YearlessHit[]> {
  const rows = check(
    await client
      .from("yearless_release_hits")
      .select("release_uri, title, artist, year, thumb, country, genres, styles, formats, first_found_at, last_found_at, times_found")
      .order("last_found_at", { ascending: false })
      .limit(limit),
  ) as Row[] | null;
  return (rows ?? []).map((row) => ({
    release_uri: String(row.release_uri ?? ""),
    title: (row.title as string | null) ?? null,
    artist: (row.artist as string | null) ?? null,
    year: typeof row.year === "number" ? row.year : null,
    thumb: (row.thumb as string | null) ?? null,
    country: (row.country as string | null) ?? null,
    genres: textList(row.genres),
    styles: textList(row.styles),
    formats: textList(row.formats),
    first_found_at: (row.first_found_at as string | null) ?? null,
    last_found_at: (row.last_found_at as string | null) ?? null,
    times_found: Number(row.times_found ?? 0) || 0,
  }));
}

// ---------------------------------------------------------------- application settings

export const enrichmentSettingKey = "trusted_raters_enrichment_enabled";

/** A setting's value as text (other JSON values in their JSON form), or null when absent or unreadable. */
export async function readAppSetting(client: AccountClient, key: string): Promise<string | null> {
  try {
    const { data, error } = await client.from("app_settings").select("value").eq("key", key).maybeSingle();
    if (error || !data) return null;
    const value = (data as Row).value;
    if (value === null || value === undefined) return null;
    return typeof value === "string" ? value : JSON.stringify(value);
  } catch {
    return null;
  }
}

/** Enrichment is off only when the stored value is the text "false". */
export const enrichmentEnabled = (value: string | null) => value !== "false";

/** Stores a setting, creating its row when there is none; throws when the service wrote nothing. */
export async function writeAppSetting(client: AccountClient, key: string, value: string): Promise<void> {
  const written = check(
    await client
      .from("app_settings")
      .upsert({ key, value, updated_at: new Date().toISOString() }, { onConflict: "key" })
      .select("key"),
  ) as Row[] | null;
  // Row security can drop a write without an error: then nothing is stored and that is a failure.
  if (!written || written.length === 0) throw new AccountRecordError(`No se guardo el ajuste ${key}.`);
}

// ---------------------------------------------------------------- trusted raters

export interface TrustedRater {
  id: string;
  discogs_username: string;
  created_at: string | null;
  release_count: number;
  shared_by_users: number;
}

export interface RaterRelease {
  id: string;
  discogs_username: string;
  release_uri: string;
  release_title: string | null;
  release_artist: string | null;
  release_year: number | null;
  release_thumb: string | null;
  styles: string[];
  rating: number | null;
}

/** One rater's rating of a release met in the results, as it is stored for everybody. */
export interface RaterReleaseHit {
  discogsUsername: string;
  releaseUri: string;
  releaseTitle?: string | null;
  releaseArtist?: string | null;
  releaseYear?: number | null;
  releaseThumb?: string | null;
  styles?: readonly string[] | null;
  rating: number;
}

function raterFromRow(row: Row, counts?: { release_count: number; shared_by_users: number }): TrustedRater {
  return {
    id: String(row.id ?? ""),
    discogs_username: String(row.discogs_username ?? ""),
    created_at: typeof row.created_at === "string" ? row.created_at : null,
    release_count: counts ? counts.release_count : Number(row.release_count ?? 0) || 0,
    shared_by_users: counts ? counts.shared_by_users : Number(row.shared_by_users ?? 0) || 0,
  };
}

function raterReleaseFromRow(row: Row): RaterRelease {
  return {
    id: String(row.id ?? ""),
    discogs_username: String(row.discogs_username ?? ""),
    release_uri: String(row.release_uri ?? ""),
    release_title: typeof row.release_title === "string" ? row.release_title : null,
    release_artist: typeof row.release_artist === "string" ? row.release_artist : null,
    release_year: typeof row.release_year === "number" ? row.release_year : null,
    release_thumb: typeof row.release_thumb === "string" ? row.release_thumb : null,
    styles: textList(row.styles),
    rating: typeof row.rating === "number" ? row.rating : row.rating == null ? null : Number(row.rating),
  };
}

/** The user's raters with their counts; from the table alone (counts 0 and 1) when the procedure fails. */
export async function listTrustedRaters(client: AccountClient, userId: string): Promise<TrustedRater[]> {
  const viaProcedure = await client.rpc("get_user_trusted_raters");
  if (!viaProcedure.error && Array.isArray(viaProcedure.data)) {
    return (viaProcedure.data as Row[]).map((row) => raterFromRow(row));
  }
  const rows = check(
    await client
      .from("trusted_raters")
      .select("id, discogs_username, created_at")
      .eq("user_id", userId)
      .order("created_at", { ascending: true }),
  ) as Row[] | null;
  return (rows ?? []).map((row) => raterFromRow(row, { release_count: 0, shared_by_users: 1 }));
}

/** A rater name refused before anything is sent. */
export class RaterNameError extends Error {
  constructor(readonly problem: "empty" | "long") {
    super(problem === "long" ? `Rater name longer than ${raterNameMaxLength} characters` : "Empty rater name");
    this.name = "RaterNameError";
  }
}

/** Adds a rater under its normalised name; a name `raterNameProblem` refuses throws a `RaterNameError`. */
export async function addTrustedRater(client: AccountClient, userId: string, username: string): Promise<void> {
  const problem = raterNameProblem(username);
  if (problem !== null) throw new RaterNameError(problem);
  check(await client.from("trusted_raters").insert({ user_id: userId, discogs_username: normalizeUsername(username) }));
}

export async function removeTrustedRater(client: AccountClient, id: string): Promise<void> {
  check(await client.from("trusted_raters").delete().eq("id", id));
}

export async function saveRaterRelease(client: AccountClient, hit: RaterReleaseHit): Promise<void> {
  check(
    await client.from("trusted_rater_releases").upsert(
      {
        discogs_username: normalizeUsername(hit.discogsUsername),
        release_uri: hit.releaseUri,
        release_title: hit.releaseTitle ?? null,
        release_artist: hit.releaseArtist ?? null,
        release_year: hit.releaseYear ?? null,
        release_thumb: hit.releaseThumb ?? null,
        styles: hit.styles ? [...hit.styles] : [],
        rating: hit.rating,
      },
      { onConflict: "discogs_username,release_uri" },
    ),
  );
}

export async function updateRaterReleaseStyles(client: AccountClient, id: string, styles: readonly string[]): Promise<void> {
  check(await client.from("trusted_rater_releases").update({ styles: [...styles] }).eq("id", id));
}

/** Every rater username anybody lists; an empty list when the procedure fails. */
export async function listGlobalRaterUsernames(client: AccountClient): Promise<string[]> {
  try {
    const { data, error } = await client.rpc("get_global_rater_usernames");
    if (error || !Array.isArray(data)) return [];
    return (data as unknown[])
      .map((row) => (row && typeof row === "object" ? (row as Row).discogs_username : row))
      .filter((name): name is string => typeof name === "string" && name !== "");
  } catch {
    return [];
  }
}

/** The releases anybody discovered for a rater; from the table, highest rating first, when the procedure fails. */
export async function listRaterReleases(client: AccountClient, username: string): Promise<RaterRelease[]> {
  const name = normalizeUsername(username);
  const viaProcedure = await client.rpc("get_shared_trusted_rater_releases", { p_discogs_username: name });
  if (!viaProcedure.error && Array.isArray(viaProcedure.data)) {
    return (viaProcedure.data as Row[]).map(raterReleaseFromRow);
  }
  const rows = check(
    await client.from("trusted_rater_releases").select("*").eq("discogs_username", name).order("rating", { ascending: false, nullsFirst: false }),
  ) as Row[] | null;
  return (rows ?? []).map(raterReleaseFromRow);
}

/** Every user's raters, for administrators. */
export async function adminListTrustedRaters(client: AccountClient): Promise<Row[]> {
  const rows = check(await client.rpc("admin_list_trusted_raters")) as Row[] | null;
  return Array.isArray(rows) ? rows : [];
}
