// The user's marked releases of both kinds as the favourites and listened
// pages hold them, and the one mark update they share with the result pages.
import type { AccountClient } from "@/lib/account/client";
import { emptyBandcampRelease } from "@/lib/bandcamp/release";
import { saveBandcampRelease } from "@/lib/bandcamp/marks";
import { isBandcampAddress } from "@/lib/links";
import { saveReleaseMark, type ReleaseMark } from "@/lib/marks";

export type ReleaseSource = "discogs" | "bandcamp";

export interface MarkedRelease {
  source: ReleaseSource;
  release_uri: string;
  title: string | null;
  artist: string | null;
  year: number | null;
  thumb: string | null;
  country: string;
  styles: string[];
  genres: string[];
  formats: string[];
  listened: boolean;
  listened_at: string | null;
  is_favorite: boolean;
  updated_at: string | null;
  release_type?: string | null;
  supporters_count?: number | null;
  supporters_count_type?: string | null;
}

export type MarkedList = "favorites" | "listened";

const discogsColumns = "release_uri, title, artist, year, thumb, country, styles, genres, formats, listened, listened_at, is_favorite, updated_at";
const bandcampColumns =
  "release_uri, title, artist, year, thumb, location, tags, release_type, supporters_count, supporters_count_type, listened, listened_at, is_favorite, updated_at";

const pageSize = 1000;

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function fromDiscogsRow(row: Record<string, unknown>): MarkedRelease {
  return {
    source: "discogs",
    release_uri: String(row.release_uri),
    title: (row.title as string | null) ?? null,
    artist: (row.artist as string | null) ?? null,
    year: typeof row.year === "number" ? row.year : null,
    thumb: (row.thumb as string | null) ?? null,
    country: typeof row.country === "string" ? row.country : "",
    styles: texts(row.styles),
    genres: texts(row.genres),
    formats: texts(row.formats),
    listened: row.listened === true,
    listened_at: (row.listened_at as string | null) ?? null,
    is_favorite: row.is_favorite === true,
    updated_at: (row.updated_at as string | null) ?? null,
  };
}

/** A Bandcamp row in the pages' shape; the listened page also shows a genre and a format for it. */
function fromBandcampRow(row: Record<string, unknown>, list: MarkedList): MarkedRelease {
  const type = typeof row.release_type === "string" && row.release_type !== "" ? row.release_type : null;
  return {
    source: "bandcamp",
    release_uri: String(row.release_uri),
    title: (row.title as string | null) ?? null,
    artist: (row.artist as string | null) ?? null,
    year: typeof row.year === "number" ? row.year : null,
    thumb: (row.thumb as string | null) ?? null,
    country: typeof row.location === "string" ? row.location : "",
    styles: texts(row.tags),
    genres: list === "listened" ? ["Bandcamp"] : [],
    formats: list === "listened" && type ? [type] : [],
    listened: row.listened === true,
    listened_at: (row.listened_at as string | null) ?? null,
    is_favorite: row.is_favorite === true,
    updated_at: (row.updated_at as string | null) ?? null,
    release_type: type,
    supporters_count: typeof row.supporters_count === "number" ? row.supporters_count : null,
    supporters_count_type: typeof row.supporters_count_type === "string" ? row.supporters_count_type : null,
  };
}

async function readTable(
  client: AccountClient,
  table: string,
  columns: string,
  userId: string,
  list: MarkedList,
): Promise<Record<string, unknown>[]> {
  const flag = list === "favorites" ? "is_favorite" : "listened";
  const order = list === "favorites" ? "updated_at" : "listened_at";
  const rows: Record<string, unknown>[] = [];
  // In ranges, so that a service capping rows per answer still hands over every row.
  for (let from = 0; ; from += pageSize) {
    const { data, error } = await client
      .from(table)
      .select(columns)
      .eq("user_id", userId)
      .eq(flag, true)
      .not("release_uri", "is", null)
      .order(order, { ascending: false })
      .order("release_uri", { ascending: true })
      .range(from, from + pageSize - 1);
    if (error) throw error;
    const page = (data ?? []) as unknown as Record<string, unknown>[];
    rows.push(...page.filter((row) => typeof row.release_uri === "string" && row.release_uri !== ""));
    if (page.length < pageSize) return rows;
  }
}

const migrationsHint = " · apply the Supabase release migrations.";

/** Both tables at once: Discogs rows first, then Bandcamp rows; a failed read gives its message and the rows that came. */
export async function readMarkedReleases(
  client: AccountClient,
  userId: string,
  list: MarkedList,
): Promise<{ rows: MarkedRelease[]; error: string | null }> {
  const [discogs, bandcamp] = await Promise.allSettled([
    readTable(client, "user_releases", discogsColumns, userId, list),
    readTable(client, "user_bandcamp_releases", bandcampColumns, userId, list),
  ]);
  const rows: MarkedRelease[] = [];
  let error: string | null = null;
  const failure = (reason: unknown) => {
    const message = reason && typeof reason === "object" && "message" in reason ? String((reason as { message: unknown }).message) : String(reason);
    if (error === null) error = `${message}${migrationsHint}`;
  };
  if (discogs.status === "fulfilled") rows.push(...discogs.value.map(fromDiscogsRow));
  else failure(discogs.reason);
  if (bandcamp.status === "fulfilled") rows.push(...bandcamp.value.map((row) => fromBandcampRow(row, list)));
  else failure(bandcamp.reason);
  return { rows, error };
}

/** A row counts as Bandcamp by its table or by its address. */
export function isBandcampRow(row: MarkedRelease): boolean {
  return row.source === "bandcamp" || isBandcampAddress(row.release_uri);
}

/**
 * Writes a row's new marks to the table it belongs in, keeping its other data:
 * the table it came from, or with `byAddress` also Bandcamp for a Bandcamp address.
 */
export async function saveRowMarks(
  client: AccountClient,
  userId: string,
  row: MarkedRelease,
  marks: ReleaseMark,
  { byAddress = false }: { byAddress?: boolean } = {},
): Promise<void> {
  if (byAddress ? isBandcampRow(row) : row.source === "bandcamp") {
    const release = emptyBandcampRelease({
      uri: row.release_uri,
      title: row.title ?? "",
      artist: row.artist ?? "",
      year: row.year,
      thumb: row.thumb ?? "",
      location: row.country,
      tags: row.styles,
      releaseType: row.release_type === "track" ? "track" : "album",
      supportersCount: row.supporters_count ?? null,
      supportersCountType: row.supporters_count_type ?? "unavailable",
    });
    await saveBandcampRelease(client, userId, release, marks);
    return;
  }
  await saveReleaseMark(
    client,
    userId,
    {
      uri: row.release_uri,
      title: row.title ?? "",
      artist: row.artist ?? "",
      year: row.year,
      thumb: row.thumb ?? "",
      country: row.country ?? "",
      genres: row.genres,
      styles: row.styles,
      formats: row.formats,
    },
    marks,
  );
}

/** The address a row's card leads to: a Bandcamp page as it is, a Discogs release on the Discogs site. */
export function rowPageUrl(row: MarkedRelease, discogsUrl: (uri: string) => string): string {
  return isBandcampRow(row) ? row.release_uri : discogsUrl(row.release_uri);
}

/** A date in the Spanish form, "-" when missing or invalid. */
export function spanishDate(value: string | null | undefined, withTime = false): string {
  if (!value) return "-";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "-";
  return withTime ? date.toLocaleString("es-ES") : date.toLocaleDateString("es-ES");
}
