"use client";

import type { MouseEvent } from "react";
import type { BandcampCsvVariant } from "@/lib/bandcamp/export";
import { pageSizes, type PageSize } from "@/lib/bandcamp/storedSettings";
import { useAppLanguage } from "@/lib/i18n/language";

/** The line over the cards: what is shown, the two CSV files, page size and page. */
export function BandcampPaging({
  total,
  currentPage,
  pages,
  pageSize,
  counts,
  exporting,
  csvSaved,
  onExport,
  onPageSize,
  onPage,
}: {
  total: number;
  currentPage: number;
  pages: number;
  pageSize: PageSize;
  counts: Record<BandcampCsvVariant, number>;
  exporting: boolean;
  csvSaved: boolean;
  onExport: (variant: BandcampCsvVariant) => void;
  onPageSize: (size: PageSize) => void;
  onPage: (page: number, from: HTMLElement) => void;
}) {
  const { t } = useAppLanguage();
  const from = total === 0 ? 0 : (currentPage - 1) * pageSize + 1;
  const to = Math.min(currentPage * pageSize, total);
  const step = (page: number) => (event: MouseEvent<HTMLButtonElement>) => onPage(page, event.currentTarget);
  return (
    <div className="bandcamp-paging">
      <span>{t("bandcamp.showing", { from, to, total })}</span>
      {(["after-exclusion", "before-exclusion"] as const).map((variant) => {
        const count = counts[variant];
        const label = variant === "after-exclusion" ? "bandcamp.downloadCsvAfterExclusion" : "bandcamp.downloadCsvBeforeExclusion";
        return (
          <button key={variant} type="button" className="button-ghost" disabled={count === 0 || exporting} onClick={() => onExport(variant)}>
            {exporting ? t("bandcamp.exportingCsv") : t(label, { count })}
          </button>
        );
      })}
      {csvSaved ? <span className="notice notice-success">{t("bandcamp.csvSaved")}</span> : null}
      <select aria-label="Page size" value={pageSize} onChange={(event) => onPageSize(Number(event.target.value) as PageSize)}>
        {pageSizes.map((size) => (
          <option key={size} value={size}>
            {size}
          </option>
        ))}
      </select>
      <button type="button" className="button-ghost" aria-label="←" disabled={currentPage <= 1} onClick={step(currentPage - 1)}>
        ←
      </button>
      <select
        aria-label={t("bandcamp.page", { page: currentPage, total: pages })}
        value={currentPage}
        onChange={(event) => onPage(Number(event.target.value), event.currentTarget)}
      >
        {Array.from({ length: pages }, (_, i) => (
          <option key={i + 1} value={i + 1}>
            {t("bandcamp.page", { page: i + 1, total: pages })}
          </option>
        ))}
      </select>
      <button type="button" className="button-ghost" aria-label="→" disabled={currentPage >= pages} onClick={step(currentPage + 1)}>
        →
      </button>
    </div>
  );
}
