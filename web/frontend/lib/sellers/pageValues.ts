/** What the sellers page computes: its filter values, the estimate text and the CSV of a result list. */
import { buildCsv, type CsvValue } from "@/lib/csv";
import type { Translate } from "@/lib/i18n/translate";
import { discogsReleaseUrl } from "@/lib/links";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import type { SellerFilters, StaticSellerFilters } from "@/lib/sellers/rows";

/** "~59 s", "~1 min", "~1 h 2 min"; "Calculando..." while unknown. */
export function formatEta(seconds: number | null): string {
  if (seconds === null) return "Calculando...";
  if (seconds < 60) return `~${Math.max(1, Math.round(seconds))} s`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `~${minutes} min`;
  return `~${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// Discogs pages a seller's inventory up to 100 pages of 100 listings.
const pageLimitListings = 10_000;

/**
 * The end of a run that met Discogs' page limit, its counts written for the
 * page's language; without the inventory's size (no status told it) the
 * native message, else the short text.
 */
export function pageLimitText(t: Translate, locale: string, totalItems: number, nativeMessage: unknown): string {
  if (Number.isFinite(totalItems) && totalItems > 0) {
    return t("sellers.pageLimit", { limit: pageLimitListings.toLocaleString(locale), total: totalItems.toLocaleString(locale) });
  }
  return typeof nativeMessage === "string" && nativeMessage !== "" ? nativeMessage : t("sellers.pageLimitShort");
}

/** The seller searches' filters from a whole filter set: no sold-out only, relevance order, no new-releases key. */
export function sellerFiltersOf(filters: SearchFilters): SellerFilters {
  const { new_releases_only: _dropped, ...rest } = filters;
  void _dropped;
  return { ...rest, solo_sold_out: false, sort_by: "relevance" };
}

/** The part of the filters that picks saved rows. */
export function staticFiltersOf(filters: SellerFilters): StaticSellerFilters {
  return {
    year_start: filters.year_start,
    year_end: filters.year_end,
    sin_anyo: filters.sin_anyo,
    rating_min: filters.rating_min,
    rating_max: filters.rating_max,
    precio_minimo: filters.precio_minimo,
    precio_maximo: filters.precio_maximo,
    max_versions: filters.max_versions,
    genres: [...filters.genres],
    styles: [...filters.styles],
    countries_selected: [...filters.countries_selected],
    formats_selected: [...filters.formats_selected],
    solo_en_venta: filters.solo_en_venta,
  };
}

const csvHeader = [
  "seller", "listing_id", "release_id", "title", "artist", "year", "condition", "price", "have", "want",
  "version_count", "genres", "styles", "formats", "country", "has_youtube", "num_for_sale", "rating", "discogs_url",
];

const joined = (list: readonly string[] | null | undefined): string => (list ?? []).join(" | ");

/** A seller's result list as CSV text: byte-order mark, every cell quoted, CR LF between rows. */
export function sellerCsv(seller: string, cards: readonly SearchCard[]): string {
  const rows: CsvValue[][] = cards.map((card) => [
    seller,
    card.listing_id,
    card.release_id,
    card.title,
    card.artist,
    card.year,
    card.condition,
    card.lowest_price,
    card.have,
    card.want,
    card.version_count,
    joined(card.genres),
    joined(card.styles),
    joined(card.formats),
    card.country,
    card.has_youtube,
    card.num_for_sale,
    card.rating,
    discogsReleaseUrl(card.uri),
  ]);
  return buildCsv(csvHeader, rows, { byteOrderMark: true });
}
