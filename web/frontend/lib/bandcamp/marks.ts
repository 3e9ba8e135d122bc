// Favourite and listened marks of Bandcamp releases, kept in
// `user_bandcamp_releases` with a copy of the release's main data.
import type { AccountClient } from "@/lib/account/client";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import {
  loadMarksTable,
  lookupMark,
  lookupMarksTable,
  toggleUserMark,
  type MarksMap,
  type ReleaseMark,
  type ToggleRequest,
} from "@/lib/marks";

const table = "user_bandcamp_releases";

function withoutTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

/** "bandcamp:" + host and path in lower case, so the written forms of one page address share a key. */
export function bandcampReleaseKey(address: string): string {
  let parsed: URL | null = null;
  try {
    parsed = new URL(address);
  } catch {
    parsed = null;
  }
  if (parsed) return `bandcamp:${parsed.hostname.toLowerCase()}${withoutTrailingSlashes(parsed.pathname).toLowerCase()}`;
  const bare = address.split(/[?#]/, 1)[0] ?? "";
  return `bandcamp:${withoutTrailingSlashes(bare).toLowerCase()}`;
}

export function lookupBandcampMarks(map: MarksMap, address: string): ReleaseMark {
  return lookupMark(map, address, bandcampReleaseKey);
}

export function loadBandcampMarks(client: AccountClient, userId: string): Promise<MarksMap> {
  return loadMarksTable(client, table, userId, bandcampReleaseKey);
}

export function loadBandcampMarksFor(client: AccountClient, userId: string, addresses: readonly string[]): Promise<MarksMap> {
  return lookupMarksTable(client, table, userId, addresses);
}

export async function saveBandcampRelease(
  client: AccountClient,
  userId: string,
  release: BandcampRelease,
  marks: ReleaseMark,
): Promise<void> {
  const row = {
    user_id: userId,
    release_uri: release.uri,
    title: release.title,
    artist: release.artist,
    year: release.year,
    thumb: release.thumb,
    location: release.location,
    tags: release.tags,
    release_type: release.releaseType,
    supporters_count: release.supportersCount,
    supporters_count_type: release.supportersCountType,
    is_favorite: marks.is_favorite,
    listened: marks.listened,
    listened_at: marks.listened ? new Date().toISOString() : null,
  };
  const { error } = await client.from(table).upsert(row, { onConflict: "user_id,release_uri" });
  if (error) throw error;
}

/** The toggle rule of the result lists for a Bandcamp release; without a user nothing happens. */
export function toggleBandcampMark(request: ToggleRequest<BandcampRelease>): Promise<boolean> {
  return toggleUserMark(request, bandcampReleaseKey, saveBandcampRelease);
}
