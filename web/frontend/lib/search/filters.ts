/** The filters of every Discogs-based search and the cards such searches answer. */

export interface SearchFilters {
  year_start: number;
  year_end: number;
  have_min: number;
  have_max: number;
  want_min: number;
  want_max: number;
  max_versions: number;
  countries_selected: string[];
  exclude_countries: string[];
  formats_selected: string[];
  type_selected: string;
  genres: string[];
  styles: string[];
  exclude_styles: string[];
  strict_genre: boolean;
  strict_style: boolean;
  sin_anyo: boolean;
  solo_en_venta: boolean;
  solo_sold_out: boolean;
  precio_minimo: number;
  precio_maximo: number;
  max_copias_venta: number;
  tope_resultados: number;
  youtube_status: string;
  new_releases_only: boolean;
  not_on_label_only: boolean;
  exclude_various: boolean;
  exclude_white_label: boolean;
  exclude_no_photo: boolean;
  rating_min: number;
  rating_max: number;
  sort_by: string;
}

/** A result card as the native searches send it. */
export interface SearchCard {
  title: string;
  artist: string;
  year: number | null;
  have: number | null;
  want: number | null;
  genres: string[];
  styles: string[];
  formats: string[];
  country: string;
  has_youtube: boolean;
  num_for_sale: number;
  lowest_price: number | null;
  rating: number | null;
  uri: string;
  thumb: string;
  listing_id?: number | null;
  release_id?: number | null;
  condition?: string | null;
  version_count?: number | null;
  unchanged?: boolean;
}

export const DEFAULT_FILTERS: Readonly<SearchFilters> = Object.freeze({
  year_start: 1995,
  year_end: 1995,
  have_min: 0,
  have_max: 80,
  want_min: 0,
  want_max: 0,
  max_versions: 0,
  countries_selected: [],
  exclude_countries: [],
  formats_selected: [],
  type_selected: "Todos",
  genres: ["Electronic"],
  styles: ["EBM"],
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
  new_releases_only: false,
  not_on_label_only: false,
  exclude_various: false,
  exclude_white_label: false,
  exclude_no_photo: false,
  rating_min: 0,
  rating_max: 0,
  sort_by: "relevance",
});

/** The 32 keys, in the order the native side declares them. */
export const FILTER_KEYS = Object.keys(DEFAULT_FILTERS) as (keyof SearchFilters)[];

/** A fresh copy of the default filters (lists not shared). */
export function defaultFilters(): SearchFilters {
  return cloneFilters(DEFAULT_FILTERS);
}

export function cloneFilters(filters: Readonly<SearchFilters>): SearchFilters {
  const copy = { ...filters } as SearchFilters;
  for (const key of FILTER_KEYS) {
    const value = copy[key];
    if (Array.isArray(value)) (copy as unknown as Record<string, unknown>)[key] = [...value];
  }
  return copy;
}

/**
 * Every one of the 32 keys, a missing (absent or null) one taking its default
 * (max_versions then 2); sold-out only means no copies for sale.
 */
export function normalizeFilters(input: Partial<Record<keyof SearchFilters, unknown>> | null | undefined): SearchFilters {
  const source = (input ?? {}) as Record<string, unknown>;
  const result = {} as Record<string, unknown>;
  for (const key of FILTER_KEYS) {
    const value = source[key];
    if (value === undefined || value === null) {
      const fallback = key === "max_versions" ? 2 : DEFAULT_FILTERS[key];
      result[key] = Array.isArray(fallback) ? [...fallback] : fallback;
    } else {
      result[key] = Array.isArray(value) ? [...value] : value;
    }
  }
  const filters = result as unknown as SearchFilters;
  if (filters.solo_sold_out === true) {
    filters.max_copias_venta = 0;
    filters.solo_en_venta = false;
  }
  return filters;
}
