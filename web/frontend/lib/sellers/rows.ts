/**
 * Saved sellers in the account service: their rows, their saved listings and
 * the filters that pick listings before the live re-check.
 */
import type { AccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";

/** The filters of a download: nothing filtered out. */
export function defaultSellerFilters(): Omit<SearchFilters, "new_releases_only"> {
  return {
    year_start: 0,
    year_end: 9999,
    have_min: 0,
    have_max: 0,
    want_min: 0,
    want_max: 0,
    max_versions: 0,
    countries_selected: [],
    exclude_countries: [],
    formats_selected: [],
    type_selected: "Todos",
    genres: [],
    styles: [],
    exclude_styles: [],
    strict_genre: false,
    strict_style: false,
    sin_anyo: false,
    solo_en_venta: false,
    solo_sold_out: false,
    precio_minimo: 0,
    precio_maximo: 0,
    max_copias_venta: 0,
    tope_resultados: 0,
    youtube_status: "Todos",
    not_on_label_only: false,
    exclude_various: false,
    exclude_white_label: false,
    exclude_no_photo: false,
    rating_min: 0,
    rating_max: 0,
    sort_by: "relevance",
  };
}

/** The seller searches' filters: every key but new_releases_only, which the native side takes as false. */
export type SellerFilters = ReturnType<typeof defaultSellerFilters>;

const rangeSize = 1000;

function failed(error: unknown): Error {
  return new Error(errorText(error, "El servicio de cuentas no respondio como se esperaba."));
}

function check<T>(answer: { data: T; error: unknown }): T {
  if (answer.error) throw failed(answer.error);
  return answer.data;
}

/** Reads every row of a query in ranges of 1000, until a range comes back short. */
async function readAll<R>(range: (from: number, to: number) => PromiseLike<{ data: R[] | null; error: unknown }>): Promise<R[]> {
  const rows: R[] = [];
  for (let from = 0; ; from += rangeSize) {
    const page = check(await range(from, from + rangeSize - 1)) ?? [];
    rows.push(...page);
    if (page.length < rangeSize) return rows;
  }
}

/** A Postgres array literal: each value quoted, so commas and braces in names stay inside their value. */
function arrayLiteral(values: readonly string[]): string {
  return `{${values.map((v) => `"${v.replace(/["\\]/g, "\\$&")}"`).join(",")}}`;
}

export interface SavedSeller {
  seller_username: string;
  added_at: string | null;
  last_refreshed_at: string | null;
}

export async function listSavedSellers(client: AccountClient, userId: string): Promise<SavedSeller[]> {
  const rows = check(
    await client
      .from("user_saved_sellers")
      .select("seller_username,added_at,last_refreshed_at")
      .eq("user_id", userId)
      .order("added_at", { ascending: false }),
  );
  return (rows ?? []) as SavedSeller[];
}

export async function addSavedSeller(client: AccountClient, userId: string, seller: string): Promise<void> {
  const saved = await listSavedSellers(client, userId);
  if (saved.some((row) => row.seller_username === seller)) return;
  check(await client.from("user_saved_sellers").insert({ user_id: userId, seller_username: seller }));
}

export async function markSellerRefreshed(client: AccountClient, userId: string, seller: string): Promise<void> {
  check(
    await client
      .from("user_saved_sellers")
      .update({ last_refreshed_at: new Date().toISOString() })
      .eq("user_id", userId)
      .eq("seller_username", seller),
  );
}

export async function deleteSavedSeller(client: AccountClient, userId: string, seller: string): Promise<void> {
  check(await client.from("user_saved_seller_releases").delete().eq("user_id", userId).eq("seller_username", seller));
  check(await client.from("user_saved_sellers").delete().eq("user_id", userId).eq("seller_username", seller));
}

export const isId = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export async function upsertSellerReleases(
  client: AccountClient,
  userId: string,
  seller: string,
  cards: readonly SearchCard[],
): Promise<void> {
  const now = new Date().toISOString();
  const rows = cards
    .filter((card) => isId(card.listing_id) && isId(card.release_id))
    .map((card) => ({
      user_id: userId,
      seller_username: seller,
      listing_id: card.listing_id,
      release_id: card.release_id,
      title: card.title,
      artist: card.artist,
      year: card.year,
      genres: card.genres,
      styles: card.styles,
      formats: card.formats,
      country: card.country,
      rating: card.rating,
      price: card.lowest_price,
      condition: card.condition ?? null,
      version_count: card.version_count ?? null,
      thumb: card.thumb,
      uri: card.uri,
      still_for_sale: true,
      last_seen_at: now,
    }));
  if (rows.length === 0) return;
  check(await client.from("user_saved_seller_releases").upsert(rows, { onConflict: "user_id,listing_id" }));
}

export async function touchSellerRelease(
  client: AccountClient,
  userId: string,
  listingId: number,
  price: number | null | undefined,
  condition: string | null | undefined,
): Promise<void> {
  check(
    await client
      .from("user_saved_seller_releases")
      .update({ price: price ?? null, condition: condition ?? null, still_for_sale: true, last_seen_at: new Date().toISOString() })
      .eq("user_id", userId)
      .eq("listing_id", listingId),
  );
}

export async function listForSaleListingIds(client: AccountClient, userId: string, seller: string): Promise<number[]> {
  const rows = await readAll<{ listing_id: unknown }>((from, to) =>
    client
      .from("user_saved_seller_releases")
      .select("listing_id")
      .eq("user_id", userId)
      .eq("seller_username", seller)
      .eq("still_for_sale", true)
      .order("listing_id", { ascending: true })
      .range(from, to),
  );
  return rows.map((row) => Number(row.listing_id)).filter((id) => Number.isFinite(id));
}

export async function countForSaleBySeller(client: AccountClient, userId: string): Promise<Record<string, number>> {
  const rows = await readAll<{ seller_username: string; listing_id: unknown }>((from, to) =>
    client
      .from("user_saved_seller_releases")
      .select("seller_username,listing_id")
      .eq("user_id", userId)
      .eq("still_for_sale", true)
      .order("listing_id", { ascending: true })
      .range(from, to),
  );
  const counts: Record<string, number> = {};
  for (const row of rows) counts[row.seller_username] = (counts[row.seller_username] ?? 0) + 1;
  return counts;
}

export async function retireUnseenReleases(client: AccountClient, userId: string, seller: string, startedAt: string): Promise<void> {
  check(
    await client
      .from("user_saved_seller_releases")
      .update({ still_for_sale: false })
      .eq("user_id", userId)
      .eq("seller_username", seller)
      .eq("still_for_sale", true)
      .lt("last_seen_at", startedAt),
  );
}

/** The filters that pick a seller's saved rows before the live re-check. */
export interface StaticSellerFilters {
  year_start: number;
  year_end: number;
  sin_anyo: boolean;
  rating_min: number;
  rating_max: number;
  precio_minimo: number;
  precio_maximo: number;
  max_versions: number;
  genres: readonly string[];
  styles: readonly string[];
  countries_selected: readonly string[];
  formats_selected: readonly string[];
  solo_en_venta: boolean;
}

export interface SavedSellerRelease {
  listing_id: number;
  release_id: number;
  title: string | null;
  artist: string | null;
  year: number | null;
  genres: string[] | null;
  styles: string[] | null;
  formats: string[] | null;
  country: string | null;
  rating: number | null;
  price: number | null;
  condition: string | null;
  version_count: number | null;
  thumb: string | null;
  uri: string | null;
  still_for_sale: boolean;
}

const releaseColumns =
  "listing_id,release_id,title,artist,year,genres,styles,formats,country,rating,price,condition,version_count,thumb,uri,still_for_sale";

export async function querySavedSellerReleases(
  client: AccountClient,
  userId: string,
  seller: string,
  filters: StaticSellerFilters,
): Promise<SavedSellerRelease[]> {
  return readAll<SavedSellerRelease>((from, to) => {
    let query = client.from("user_saved_seller_releases").select(releaseColumns).eq("user_id", userId).eq("seller_username", seller);
    if (filters.sin_anyo) query = query.is("year", null);
    else query = query.gte("year", filters.year_start).lte("year", filters.year_end);
    if (filters.rating_min > 0) query = query.gte("rating", filters.rating_min);
    if (filters.rating_max > 0) query = query.lte("rating", filters.rating_max);
    if (filters.precio_minimo > 0) query = query.gte("price", filters.precio_minimo);
    if (filters.precio_maximo > 0) query = query.lte("price", filters.precio_maximo);
    if (filters.max_versions > 0) query = query.lte("version_count", filters.max_versions);
    if (filters.genres.length > 0) query = query.overlaps("genres", arrayLiteral(filters.genres));
    if (filters.styles.length > 0) query = query.overlaps("styles", arrayLiteral(filters.styles));
    if (filters.countries_selected.length > 0) query = query.in("country", [...filters.countries_selected]);
    if (filters.formats_selected.length > 0) query = query.overlaps("formats", arrayLiteral(filters.formats_selected));
    if (filters.solo_en_venta) query = query.eq("still_for_sale", true);
    return query.order("year", { ascending: false }).order("listing_id", { ascending: true }).range(from, to);
  });
}
