// Favourite and listened marks of Discogs releases, kept in `user_releases`,
// and the one toggle rule every result list follows.
import type { AccountClient } from "@/lib/account/client";

export {
  discogsReleaseUrl,
  isWebAddress,
  openDiscogsRelease,
  openExternal,
  openWebSearch,
  webSearchUrl,
} from "@/lib/links";

export interface ReleaseMark {
  is_favorite: boolean;
  listened: boolean;
}

/** Marks by release address and, beside each, by its release key. */
export type MarksMap = Record<string, ReleaseMark>;

export type MarkFlag = "is_favorite" | "listened";

/** What a result list knows of a release when it saves its marks. */
export interface MarkableRelease {
  uri: string;
  title?: string | null;
  artist?: string | null;
  year?: number | string | null;
  thumb?: string | null;
  country?: string | null;
  genres?: string[] | null;
  styles?: string[] | null;
  formats?: string[] | null;
}

export const noMark: ReleaseMark = Object.freeze({ is_favorite: false, listened: false });

const pageSize = 1000;
const lookupChunk = 100;

const releaseKeyPattern = /\/(release|master)\/(\d+)(?=$|[-/?#])/i;

/** "discogs:release:N" or "discogs:master:N" for any form of a Discogs address, else "". */
export function releaseKey(uri: string | null | undefined): string {
  const found = releaseKeyPattern.exec(uri ?? "");
  return found ? `discogs:${found[1].toLowerCase()}:${found[2]}` : "";
}

export function orMarks(a: ReleaseMark | undefined, b: ReleaseMark | undefined): ReleaseMark {
  return {
    is_favorite: Boolean(a?.is_favorite) || Boolean(b?.is_favorite),
    listened: Boolean(a?.listened) || Boolean(b?.listened),
  };
}

export function mergeMarks(map: MarksMap, more: MarksMap): MarksMap {
  const out: MarksMap = { ...map };
  for (const [key, mark] of Object.entries(more)) out[key] = orMarks(out[key], mark);
  return out;
}

/** The mark of one key: `map` on its own holds only own properties, so "constructor" and friends stay out. */
function entry(map: MarksMap, key: string): ReleaseMark | undefined {
  return key !== "" && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

/** Looks a release up under its address and under the key `keyOf` gives it. */
export function lookupMark(map: MarksMap, uri: string, keyOf: (uri: string) => string): ReleaseMark {
  const own = entry(map, uri);
  const keyed = entry(map, keyOf(uri));
  return own || keyed ? orMarks(own, keyed) : { ...noMark };
}

export function markFor(map: MarksMap, uri: string): ReleaseMark {
  return lookupMark(map, uri, releaseKey);
}

function rowMark(row: { is_favorite?: unknown; listened?: unknown }): ReleaseMark {
  return { is_favorite: row.is_favorite === true, listened: row.listened === true };
}

interface MarkRow {
  release_uri: string;
  is_favorite: boolean | null;
  listened: boolean | null;
}

/** Every marked row of the user in `table`, merged under each address and its key. */
export async function loadMarksTable(
  client: AccountClient,
  table: string,
  userId: string,
  keyOf: (uri: string) => string,
): Promise<MarksMap> {
  const map: MarksMap = {};
  for (let from = 0; ; from += pageSize) {
    const { data, error } = await client
      .from(table)
      .select("release_uri, is_favorite, listened")
      .eq("user_id", userId)
      .or("is_favorite.eq.true,listened.eq.true")
      // A fixed order keeps the ranges from skipping or repeating rows.
      .order("release_uri", { ascending: true })
      .range(from, from + pageSize - 1);
    if (error) throw error;
    const rows = (data ?? []) as MarkRow[];
    for (const row of rows) {
      if (typeof row.release_uri !== "string") continue;
      const mark = rowMark(row);
      map[row.release_uri] = orMarks(entry(map, row.release_uri), mark);
      const key = keyOf(row.release_uri);
      if (key !== "") map[key] = orMarks(entry(map, key), mark);
    }
    if (rows.length < pageSize) return map;
  }
}

/** The marks of exactly the given addresses, both flags off where the user has no row. */
export async function lookupMarksTable(
  client: AccountClient,
  table: string,
  userId: string,
  uris: readonly string[],
): Promise<MarksMap> {
  const wanted = [...new Set(uris.filter((uri) => typeof uri === "string" && uri !== ""))];
  const map: MarksMap = {};
  for (const uri of wanted) map[uri] = { ...noMark };
  for (let at = 0; at < wanted.length; at += lookupChunk) {
    const chunk = wanted.slice(at, at + lookupChunk);
    const { data, error } = await client
      .from(table)
      .select("release_uri, is_favorite, listened")
      .eq("user_id", userId)
      .in("release_uri", chunk);
    if (error) throw error;
    for (const row of (data ?? []) as MarkRow[]) {
      if (Object.prototype.hasOwnProperty.call(map, row.release_uri)) map[row.release_uri] = rowMark(row);
    }
  }
  return map;
}

export function loadReleaseMarks(client: AccountClient, userId: string): Promise<MarksMap> {
  return loadMarksTable(client, "user_releases", userId, releaseKey);
}

export function lookupReleaseMarks(client: AccountClient, userId: string, uris: readonly string[]): Promise<MarksMap> {
  return lookupMarksTable(client, "user_releases", userId, uris);
}

export async function saveReleaseMark(
  client: AccountClient,
  userId: string,
  release: MarkableRelease,
  mark: ReleaseMark,
): Promise<void> {
  const row = {
    user_id: userId,
    release_uri: release.uri,
    title: release.title ?? "",
    artist: release.artist ?? "",
    year: release.year ?? null,
    thumb: release.thumb ?? "",
    country: release.country ?? "",
    genres: release.genres ?? [],
    styles: release.styles ?? [],
    formats: release.formats ?? [],
    is_favorite: mark.is_favorite,
    listened: mark.listened,
    listened_at: mark.listened ? new Date().toISOString() : null,
  };
  const { error } = await client.from("user_releases").upsert(row, { onConflict: "user_id,release_uri" });
  if (error) throw error;
}

/** The mark after pressing a flag's button, or null when the press changes nothing (listened is never turned off). */
export function toggledMark(current: ReleaseMark, flag: MarkFlag): ReleaseMark | null {
  if (flag === "is_favorite") return { ...current, is_favorite: !current.is_favorite };
  return current.listened ? null : { ...current, listened: true };
}

/** `map` with `mark` under the address and under its key. */
export function withMark(map: MarksMap, uri: string, keyOf: (uri: string) => string, mark: ReleaseMark): MarksMap {
  const out: MarksMap = { ...map, [uri]: mark };
  const key = keyOf(uri);
  if (key !== "") out[key] = mark;
  return out;
}

export interface MarkToggleOptions {
  uri: string;
  flag: MarkFlag;
  keyOf: (uri: string) => string;
  /** The page's current map, read when the button is pressed. */
  marks: MarksMap;
  /** Applies a change to the page's map (a state updater). */
  update: (change: (map: MarksMap) => MarksMap) => void;
  save: (mark: ReleaseMark) => Promise<void>;
}

/**
 * The toggle rule of every result list: the new mark shows at once under the
 * address and its key, then is saved; a failed save puts the previous entries
 * back and rethrows. Answers false when the press changed nothing.
 */
export async function toggleMark({ uri, flag, keyOf, marks, update, save }: MarkToggleOptions): Promise<boolean> {
  if (uri === "") return false;
  const next = toggledMark(lookupMark(marks, uri, keyOf), flag);
  if (!next) return false;
  const key = keyOf(uri);
  const before = { uri: entry(marks, uri), key: entry(marks, key) };
  update((map) => withMark(map, uri, keyOf, next));
  try {
    await save(next);
  } catch (error) {
    update((map) => {
      const out: MarksMap = { ...map };
      const put = (k: string, mark: ReleaseMark | undefined) => {
        if (mark) out[k] = mark;
        else delete out[k];
      };
      put(uri, before.uri);
      if (key !== "") put(key, before.key);
      return out;
    });
    throw error;
  }
  return true;
}

/** What a result list passes when a mark button is pressed. */
export interface ToggleRequest<R> {
  client: AccountClient;
  userId: string | null | undefined;
  release: R;
  flag: MarkFlag;
  marks: MarksMap;
  update: (change: (map: MarksMap) => MarksMap) => void;
}

/** The toggle rule for one kind of release; without a user nothing happens. */
export function toggleUserMark<R extends { uri?: string | null }>(
  request: ToggleRequest<R>,
  keyOf: (uri: string) => string,
  save: (client: AccountClient, userId: string, release: R, mark: ReleaseMark) => Promise<void>,
): Promise<boolean> {
  const { client, userId, release } = request;
  if (!userId) return Promise.resolve(false);
  return toggleMark({
    uri: release.uri ?? "",
    flag: request.flag,
    keyOf,
    marks: request.marks,
    update: request.update,
    save: (mark) => save(client, userId, release, mark),
  });
}

export function toggleReleaseMark(request: ToggleRequest<MarkableRelease>): Promise<boolean> {
  return toggleUserMark(request, releaseKey, saveReleaseMark);
}
