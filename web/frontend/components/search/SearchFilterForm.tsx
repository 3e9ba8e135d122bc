"use client";

import { memo, type ReactNode } from "react";
import { MultiSelect } from "@/components/MultiSelect";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey, Translate } from "@/lib/i18n/translate";
import { COUNTRY_OPTIONS, FORMAT_OPTIONS, GENRE_OPTIONS } from "@/lib/search/filterOptions";
import { normalizeFilters, type SearchFilters } from "@/lib/search/filters";
import { STYLE_OPTIONS } from "@/lib/search/styles";

/** The number fields of the form: their text as typed (the filters take Number of it). */
export const numberKeys = [
  "year_start",
  "year_end",
  "have_min",
  "have_max",
  "want_min",
  "want_max",
  "rating_min",
  "rating_max",
  "max_versions",
  "precio_minimo",
  "precio_maximo",
  "max_copias_venta",
] as const;
export type NumberKey = (typeof numberKeys)[number];

/** Number fields that only take whole numbers. */
const wholeNumberKeys: ReadonlySet<NumberKey> = new Set([
  "year_start",
  "year_end",
  "have_min",
  "have_max",
  "want_min",
  "want_max",
  "max_versions",
  "max_copias_venta",
]);

/**
 * The handlers of a number field. The browser reports text it cannot read
 * (as "-", "--3" or "e") as an empty value, so typing it into an emptied
 * field changes no value and React sends no change: the input event still
 * comes, and tells whether the text is unreadable.
 */
export function numberFieldHandlers(update: (text: string, unreadable: boolean) => void) {
  const read = (e: { currentTarget: HTMLInputElement }) =>
    update(e.currentTarget.value, e.currentTarget.validity?.badInput === true);
  return { onChange: read, onInput: read };
}

/** The values of every control: the filters, with the number fields as typed. */
export interface ControlValues {
  filters: SearchFilters;
  texts: Record<NumberKey, string>;
  /** Fields whose typed text the browser could not read as a number (their text is then empty). */
  unreadable?: Partial<Record<NumberKey, boolean>>;
}

/**
 * The text that refuses a number field's value, or null when every field can
 * be sent; an empty field counts as 0. Translated with `t`.
 */
export function numberFieldProblem(controls: ControlValues, t: Translate): string | null {
  for (const field of numberFields) {
    const value = Number(controls.texts[field.key].trim());
    const params = { field: t(field.label) };
    if (controls.unreadable?.[field.key] || !Number.isFinite(value)) return t("search.invalidNumber", params);
    if (wholeNumberKeys.has(field.key) && !Number.isInteger(value)) return t("search.wholeNumber", params);
  }
  return null;
}

export function controlsFrom(filters: SearchFilters): ControlValues {
  const texts = {} as Record<NumberKey, string>;
  for (const key of numberKeys) texts[key] = String(filters[key] ?? "");
  return { filters: { ...filters }, texts };
}

/** The normalised filters of all 32 control values. */
export function filtersOf(controls: ControlValues): SearchFilters {
  const filters = { ...controls.filters } as unknown as Record<string, unknown>;
  for (const key of numberKeys) filters[key] = Number(controls.texts[key]);
  return normalizeFilters(filters as unknown as SearchFilters);
}

export type BooleanKey =
  | "new_releases_only"
  | "sin_anyo"
  | "not_on_label_only"
  | "exclude_various"
  | "exclude_white_label"
  | "exclude_no_photo"
  | "solo_en_venta"
  | "solo_sold_out"
  | "strict_genre"
  | "strict_style";

// Turning one of a pair on turns the other off.
const exclusive: Partial<Record<BooleanKey, BooleanKey>> = {
  not_on_label_only: "exclude_white_label",
  exclude_white_label: "not_on_label_only",
  solo_en_venta: "solo_sold_out",
  solo_sold_out: "solo_en_venta",
};

interface NumberField {
  key: NumberKey;
  label: TextKey;
  min?: number;
  max?: number;
  step?: number;
}

const numberFields: NumberField[] = [
  { key: "year_start", label: "search.yearStart" },
  { key: "year_end", label: "search.yearEnd" },
  { key: "have_min", label: "search.haveMin" },
  { key: "have_max", label: "search.haveMax" },
  { key: "want_min", label: "search.wantMin" },
  { key: "want_max", label: "search.wantMax" },
  { key: "rating_min", label: "search.ratingMin", min: 0, max: 5, step: 0.1 },
  { key: "rating_max", label: "search.ratingMax", min: 0, max: 5, step: 0.1 },
  { key: "max_versions", label: "search.maxVersions" },
  { key: "precio_minimo", label: "search.priceMin", min: 0, step: 0.01 },
  { key: "precio_maximo", label: "search.priceMax", min: 0, step: 0.01 },
  { key: "max_copias_venta", label: "search.maxForSale", min: 0 },
];

const checkboxes: { key: BooleanKey; label: TextKey }[] = [
  { key: "new_releases_only", label: "search.newReleasesOnly" },
  { key: "sin_anyo", label: "search.noYearOnly" },
  { key: "not_on_label_only", label: "search.notOnLabel" },
  { key: "exclude_various", label: "search.excludeVarious" },
  { key: "exclude_white_label", label: "search.excludeWhiteLabel" },
  { key: "exclude_no_photo", label: "search.excludeNoPhoto" },
  { key: "solo_en_venta", label: "search.forSaleOnly" },
  { key: "solo_sold_out", label: "search.soldOutOnly" },
];

type ListKey = "genres" | "styles" | "exclude_styles" | "formats_selected" | "countries_selected" | "exclude_countries";

const lists: { key: ListKey; label: TextKey; options: readonly string[] }[] = [
  { key: "genres", label: "search.genres", options: GENRE_OPTIONS },
  { key: "styles", label: "search.styles", options: STYLE_OPTIONS },
  { key: "exclude_styles", label: "search.excludeStyles", options: STYLE_OPTIONS },
  { key: "formats_selected", label: "search.formats", options: FORMAT_OPTIONS },
  { key: "countries_selected", label: "search.countries", options: COUNTRY_OPTIONS },
  { key: "exclude_countries", label: "search.excludeCountries", options: COUNTRY_OPTIONS },
];

export interface SearchFilterFormProps {
  controls: ControlValues;
  onChange: (next: ControlValues) => void;
  /** Toggles a form leaves out (the seller forms have no new-releases or sold-out switch). */
  hiddenFlags?: readonly BooleanKey[];
  /** Lists searched with the plain "{label}..." placeholder. */
  plainListPlaceholders?: boolean;
  /** Further fields at the end of the number fields. */
  extraFields?: ReactNode;
}

/** Draws again only when its controls or handler change, not with the results beside it. */
export const SearchFilterForm = memo(function SearchFilterForm({
  controls,
  onChange,
  hiddenFlags = [],
  plainListPlaceholders = false,
  extraFields,
}: SearchFilterFormProps) {
  const { t } = useAppLanguage();
  const { filters, texts } = controls;
  const setFilter = (patch: Partial<SearchFilters>) => onChange({ ...controls, filters: { ...filters, ...patch } });
  const setText = (key: NumberKey, text: string, unreadable: boolean) =>
    onChange({ ...controls, texts: { ...texts, [key]: text }, unreadable: { ...controls.unreadable, [key]: unreadable } });
  const setFlag = (key: BooleanKey, on: boolean) => {
    const patch: Partial<SearchFilters> = { [key]: on };
    const other = exclusive[key];
    if (on && other) patch[other] = false;
    setFilter(patch);
  };

  return (
    <div className="search-filter-form">
      <div className="search-filter-grid">
        {numberFields.map((field) => (
          <label key={field.key} className="search-field">
            <span>{t(field.label)}</span>
            <input
              type="number"
              value={texts[field.key]}
              min={field.min}
              max={field.max}
              step={field.step}
              disabled={(field.key === "year_start" || field.key === "year_end") && filters.sin_anyo}
              {...numberFieldHandlers((text, unreadable) => setText(field.key, text, unreadable))}
            />
          </label>
        ))}
        <label className="search-field">
          <span>{t("search.type")}</span>
          <select value={filters.type_selected} onChange={(e) => setFilter({ type_selected: e.target.value })}>
            <option value="Todos">{t("search.all")}</option>
            <option value="release">release</option>
            <option value="master">master</option>
          </select>
        </label>
        <label className="search-field">
          <span>YouTube</span>
          <select value={filters.youtube_status} onChange={(e) => setFilter({ youtube_status: e.target.value })}>
            <option value="Todos">{t("search.all")}</option>
            <option value="Si">{t("common.yes")}</option>
            <option value="No">{t("common.no")}</option>
          </select>
        </label>
        {extraFields}
      </div>
      <div className="search-checks">
        {checkboxes.filter((box) => !hiddenFlags.includes(box.key)).map((box) => (
          <label key={box.key} className="check">
            <input type="checkbox" checked={Boolean(filters[box.key])} onChange={(e) => setFlag(box.key, e.target.checked)} />
            <span>{t(box.label)}</span>
          </label>
        ))}
      </div>
      <div className="search-lists">
        {lists.map((list) => {
          const label = t(list.label);
          return (
            <MultiSelect
              key={list.key}
              label={label}
              options={list.options}
              values={filters[list.key] ?? []}
              placeholder={plainListPlaceholders ? undefined : t("search.filterSearch", { label: label.toLowerCase() })}
              onChange={(values) => setFilter({ [list.key]: values })}
            />
          );
        })}
      </div>
      <div className="search-checks">
        <label className="check">
          <input type="checkbox" checked={filters.strict_genre} onChange={(e) => setFlag("strict_genre", e.target.checked)} />
          <span>{t("search.strictGenre")}</span>
        </label>
        <label className="check">
          <input type="checkbox" checked={filters.strict_style} onChange={(e) => setFlag("strict_style", e.target.checked)} />
          <span>{t("search.strictStyle")}</span>
        </label>
      </div>
    </div>
  );
});
