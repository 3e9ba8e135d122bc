"use client";

import { useState, type RefObject } from "react";
import { LiveStatus } from "@/components/LiveStatus";
import { formatDateTime } from "@/lib/dates";
import type { Translate } from "@/lib/i18n/translate";
import type { SavedSellerSearch } from "@/lib/sellers/jobs";
import { useSellerDownloadsPart, useSellerJobs } from "@/lib/sellers/provider";
import type { SavedSeller } from "@/lib/sellers/rows";
import { staticFiltersOf } from "@/lib/sellers/pageValues";

import { formFilters, formProblem, savedTabForm, SellerFilterForm, type FormValues } from "./SellerFilterForm";
import { SellerGrid, useCsvExport, useDownloadOf } from "./SellerParts";

export function SavedSellerRow({
  seller,
  count,
  locale,
  onSelect,
  onRefresh,
  onRemove,
  t,
}: {
  seller: SavedSeller;
  count: number;
  locale: string;
  onSelect: (name: string) => void;
  onRefresh: (name: string) => void;
  onRemove: (name: string) => void;
  t: Translate;
}) {
  const name = seller.seller_username;
  const job = useDownloadOf(name);
  const busy = job?.status === "running";
  const line = busy
    ? (job?.message ?? "")
    : seller.last_refreshed_at
      ? `${t("sellers.recordCount", { count })} — ${t("sellers.lastRefreshed")}: ${formatDateTime(seller.last_refreshed_at, locale)}`
      : `${t("sellers.recordCount", { count })} — ${t("sellers.neverRefreshed")}`;
  return (
    <li className="sellers-saved-row" data-testid="saved-seller">
      <div>
        <button type="button" className="button-link sellers-saved-name" onClick={() => onSelect(name)}>
          {seller.last_refreshed_at && !busy && <span title="Descargado">✓ </span>}
          {name}
        </button>
        <p className="sellers-saved-line">{line}</p>
      </div>
      <div className="sellers-saved-actions">
        <button type="button" className="button-ghost" disabled={busy} onClick={() => onRefresh(name)}>
          {t("sellers.refreshButton")}
        </button>
        <button type="button" className="button-ghost" disabled={busy} onClick={() => onRemove(name)}>
          {t("sellers.deleteButton")}
        </button>
      </div>
    </li>
  );
}

export function NewSellerForm({ onSave, t }: { onSave: (name: string) => void; t: Translate }) {
  const [newSeller, setNewSeller] = useState("");
  const job = useDownloadOf(newSeller.trim());
  return (
    <div className="sellers-new">
      <label className="search-field">
        <span>{t("sellers.saveNewSeller")}</span>
        <input type="text" value={newSeller} placeholder={t("sellers.usernamePlaceholder")} onChange={(e) => setNewSeller(e.target.value)} />
      </label>
      <button
        type="button"
        className="button-primary"
        disabled={newSeller.trim() === "" || job?.status === "running"}
        onClick={() => {
          onSave(newSeller);
          setNewSeller("");
        }}
      >
        {t("sellers.saveButton")}
      </button>
    </div>
  );
}

export function SavedSellerPanel({
  userId,
  selected,
  savedError,
  setSavedError,
  onBack,
  mounted,
  t,
  locale,
}: {
  userId: string;
  selected: string;
  savedError: string;
  setSavedError: (text: string) => void;
  onBack: () => void;
  mounted: RefObject<boolean>;
  t: Translate;
  locale: string;
}) {
  const { startSavedSearch, stopSavedSearch } = useSellerJobs();
  const savedEntry: SavedSellerSearch | undefined = useSellerDownloadsPart((state) => state.savedSearches.get(selected));
  const [savedForm, setSavedForm] = useState<FormValues>(savedTabForm);
  const csv = useCsvExport(mounted, t);
  const savedRunning = savedEntry?.status === "running";
  const savedResults = savedEntry?.results ?? [];
  const percent = savedEntry && savedEntry.total > 0 ? Math.min(100, (savedEntry.processed / savedEntry.total) * 100) : 0;
  return (
    <div className="sellers-columns">
      <section className="search-panel sellers-form" aria-labelledby="sellers-selected-title">
        <button type="button" className="button-link" onClick={onBack}>
          {`← ${t("sellers.backToList")}`}
        </button>
        <h1 id="sellers-selected-title">{selected}</h1>
        <p className="search-hint">{t("sellers.savedFiltersHint")}</p>
        <SellerFilterForm form={savedForm} onChange={setSavedForm} capPlaceholder={t("sellers.noLimitPlaceholder")} />
        <div className="search-actions">
          <button
            type="button"
            className="button-primary"
            disabled={savedRunning}
            onClick={() => {
              const problem = formProblem(savedForm, t);
              setSavedError(problem ?? "");
              if (problem !== null) return;
              const dynamicFilters = formFilters(savedForm);
              startSavedSearch({ userId, username: selected, staticFilters: staticFiltersOf(dynamicFilters), dynamicFilters });
            }}
          >
            {savedRunning ? t("search.searching") : t("sellers.searchButton")}
          </button>
          <button type="button" className="button-ghost" disabled={!savedRunning} onClick={() => stopSavedSearch(selected)}>
            {t("search.stopButton")}
          </button>
        </div>
      </section>
      <section className="search-results sellers-results" aria-labelledby="sellers-saved-results-title">
        {/* The cards' titles are third-level headings under this one. */}
        <h2 id="sellers-saved-results-title" className="visually-hidden">
          {t("sellers.searchResultsHeading")}
        </h2>
        <div className="search-actions">
          <strong>{selected}</strong>
          {savedResults.length > 0 && (
            <button type="button" className="button-ghost" disabled={csv.exporting} onClick={() => void csv.exportCsv(selected, savedResults, setSavedError)}>
              {csv.exporting ? t("search.exporting") : t("sellers.downloadCsv", { count: savedResults.length })}
            </button>
          )}
          {csv.csvSaved && <span className="notice notice-success">{t("search.csvSaved")}</span>}
          {savedEntry && (
            <LiveStatus className="search-status-text" text={savedEntry.message} ended={!savedRunning} />
          )}
        </div>
        {savedError && (
          <p className="notice notice-error" role="alert">
            {savedError}
          </p>
        )}
        {savedRunning && savedEntry && (
          <div className="sellers-saved-progress">
            <p>
              {`${savedEntry.processed.toLocaleString(locale)} / ${savedEntry.total.toLocaleString(locale)} analyzed`}
              {` · ${savedEntry.found.toLocaleString(locale)} results`}
            </p>
            <div className="seller-progress" role="progressbar" aria-label={selected} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
              <div className="seller-progress-fill" style={{ width: `${percent}%` }} />
            </div>
          </div>
        )}
        {!savedRunning && savedResults.length === 0 ? (
          <div className="search-empty">
            <p>{savedEntry ? t("sellers.savedNoMatches") : t("sellers.savedPreSearchHint")}</p>
          </div>
        ) : (
          <SellerGrid cards={savedResults} savedTab t={t} />
        )}
      </section>
    </div>
  );
}

