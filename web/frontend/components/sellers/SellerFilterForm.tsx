"use client";

import { memo } from "react";
import {
  SearchFilterForm,
  controlsFrom,
  filtersOf,
  numberFieldHandlers,
  numberFieldProblem,
  type ControlValues,
} from "@/components/search/SearchFilterForm";
import { useAppLanguage } from "@/lib/i18n/language";
import type { Translate } from "@/lib/i18n/translate";
import type { SearchFilters } from "@/lib/search/filters";
import { defaultSellerFilters } from "@/lib/sellers/rows";
import { sellerFiltersOf } from "@/lib/sellers/pageValues";


/** One filter form: the shared controls and the result cap as typed. */
export interface FormValues {
  controls: ControlValues;
  cap: string;
  /** The browser could not read the cap's text as a number. */
  capUnreadable?: boolean;
}

export function searchTabForm(): FormValues {
  return { controls: controlsFrom({ ...defaultSellerFilters(), new_releases_only: false }), cap: "0" };
}

export function savedTabForm(): FormValues {
  const filters: SearchFilters = { ...defaultSellerFilters(), new_releases_only: false, year_start: 1990, year_end: new Date().getFullYear() };
  return { controls: controlsFrom(filters), cap: "" };
}

/** The text that refuses a number field of the form, or null when it can be sent. */
export function formProblem(form: FormValues, t: Translate): string | null {
  const problem = numberFieldProblem(form.controls, t);
  if (problem !== null) return problem;
  const cap = Number(form.cap.trim());
  const field = { field: t("sellers.resultsLimit") };
  if (form.capUnreadable || !Number.isFinite(cap)) return t("search.invalidNumber", field);
  return Number.isInteger(cap) ? null : t("search.wholeNumber", field);
}

export function formFilters(form: FormValues) {
  const filters = sellerFiltersOf(filtersOf(form.controls));
  const cap = Number(form.cap);
  return { ...filters, tope_resultados: Number.isFinite(cap) ? cap : 0 };
}

const sellerHiddenFlags = ["new_releases_only", "solo_sold_out"] as const;

/** The filter form of a tab; drawn again only when the form or its handler changes, not per burst of cards. */
export const SellerFilterForm = memo(function SellerFilterForm({
  form,
  onChange,
  capPlaceholder,
}: {
  form: FormValues;
  onChange: (next: FormValues) => void;
  capPlaceholder?: string;
}) {
  const { t } = useAppLanguage();
  return (
    <SearchFilterForm
      controls={form.controls}
      onChange={(controls) => onChange({ ...form, controls })}
      hiddenFlags={sellerHiddenFlags}
      plainListPlaceholders
      extraFields={
        <label className="search-field">
          <span>{t("sellers.resultsLimit")}</span>
          <input
            type="number"
            min={0}
            value={form.cap}
            placeholder={capPlaceholder}
            {...numberFieldHandlers((cap, capUnreadable) => onChange({ ...form, cap, capUnreadable }))}
          />
        </label>
      }
    />
  );
});

