"use client";

import { useRouter } from "next/navigation";
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { CardWindow, type CardSlot } from "@/components/CardWindow";
import { LiveStatus } from "@/components/LiveStatus";
import { Pager, usePage } from "@/components/search/Pager";
import {
  SearchFilterForm,
  controlsFrom,
  filtersOf,
  numberFieldHandlers,
  numberFieldProblem,
  type ControlValues,
} from "@/components/search/SearchFilterForm";
import { getAccountClient } from "@/lib/account/client";
import { sellerCsvFileName, saveCsvToDownloads } from "@/lib/csv";
import { formatDateTime } from "@/lib/dates";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import type { Translate } from "@/lib/i18n/translate";
import { openDiscogsRelease } from "@/lib/links";
import { invoke } from "@/lib/native";
import { appRoutes, navigateTo } from "@/lib/routes";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import { InventorySearch } from "@/lib/sellers/inventorySearch";
import type { SavedSellerSearch, SellerDownload } from "@/lib/sellers/jobs";
import { useSellerDownloadsPart, useSellerJobs } from "@/lib/sellers/provider";
import { countForSaleBySeller, defaultSellerFilters, deleteSavedSeller, listSavedSellers, type SavedSeller } from "@/lib/sellers/rows";
import { formatEta, sellerCsv, sellerFiltersOf, staticFiltersOf } from "@/lib/sellersPage";
import "@/components/sellers/sellers.css";

type Tab = "buscar" | "guardados";

/** One filter form: the shared controls and the result cap as typed. */
interface FormValues {
  controls: ControlValues;
  cap: string;
  /** The browser could not read the cap's text as a number. */
  capUnreadable?: boolean;
}

function searchTabForm(): FormValues {
  return { controls: controlsFrom({ ...defaultSellerFilters(), new_releases_only: false }), cap: "0" };
}

function savedTabForm(): FormValues {
  const filters: SearchFilters = { ...defaultSellerFilters(), new_releases_only: false, year_start: 1990, year_end: new Date().getFullYear() };
  return { controls: controlsFrom(filters), cap: "" };
}

/** The text that refuses a number field of the form, or null when it can be sent. */
function formProblem(form: FormValues, t: Translate): string | null {
  const problem = numberFieldProblem(form.controls, t);
  if (problem !== null) return problem;
  const cap = Number(form.cap.trim());
  const field = { field: t("sellers.resultsLimit") };
  if (form.capUnreadable || !Number.isFinite(cap)) return t("search.invalidNumber", field);
  return Number.isInteger(cap) ? null : t("search.wholeNumber", field);
}

function formFilters(form: FormValues) {
  const filters = sellerFiltersOf(filtersOf(form.controls));
  const cap = Number(form.cap);
  return { ...filters, tope_resultados: Number.isFinite(cap) ? cap : 0 };
}

const sellerHiddenFlags = ["new_releases_only", "solo_sold_out"] as const;

/** The filter form of a tab; drawn again only when the form or its handler changes, not per burst of cards. */
const SellerFilterForm = memo(function SellerFilterForm({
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

const SellerCard = memo(function SellerCard({
  card, savedTab, t, position, setSize, row, measure,
}: { card: SearchCard; savedTab: boolean; t: Translate } & CardSlot) {
  const present = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);
  return (
    <article ref={measure} data-index={row} aria-posinset={position} aria-setsize={setSize} className="seller-card">
      {/* eslint-disable-next-line @next/next/no-img-element */}
      <img className="seller-card-thumb" src={card.thumb || "/favicon.ico"} alt={card.title || "Portada"} width={88} height={88} loading="lazy" />
      <div className="result-card-body">
        <p className="result-card-kicker">
          {card.genres?.[0] ?? "Unknown"} — {present(card.year) ? card.year : "?"}
        </p>
        <h3 className="result-card-title">{card.title}</h3>
        <p className="result-card-artist">{card.artist}</p>
        <div className="result-card-chips">
          <span className="chip">Have {present(card.have) ? card.have : "-"}</span>
          <span className="chip">Want {present(card.want) ? card.want : "-"}</span>
          <span className="chip">
            {t("search.from")} {present(card.lowest_price) ? card.lowest_price : "N/D"}€
          </span>
          {savedTab && card.condition && (
            <span className="chip">
              {t("sellers.condition")} {card.condition}
            </span>
          )}
        </div>
        <div className="result-card-actions">
          <button type="button" className="button-link" disabled={savedTab && !card.uri} onClick={() => void openDiscogsRelease(card.uri)}>
            Discogs ↗
          </button>
        </div>
      </div>
    </article>
  );
});

/**
 * A result list, one page at a time, drawn around the view; a memoised card draws
 * again only when its own card or place changes.
 */
function SellerGrid({ cards, savedTab, t }: { cards: readonly SearchCard[]; savedTab: boolean; t: Translate }) {
  const { cards: shown, pageCount, shownIndex, offset, setPageIndex } = usePage(cards);
  const renderCard = useCallback(
    (card: SearchCard, slot: CardSlot) => (
      <SellerCard key={`${card.listing_id ?? card.uri}#${offset + slot.position - 1}`} card={card} savedTab={savedTab} t={t} {...slot} />
    ),
    [offset, savedTab, t],
  );
  return (
    <>
      <Pager shownIndex={shownIndex} pageCount={pageCount} onPage={setPageIndex} t={t} />
      <CardWindow items={shown} className="seller-grid" estimate={130} gap={12} renderItem={renderCard} />
    </>
  );
}

const DownloadsStrip = memo(function DownloadsStrip({ onStop, t, locale }: { onStop: (u: string) => void; t: Translate; locale: string }) {
  const downloads = useSellerDownloadsPart((state) => state.downloads);
  if (downloads.size === 0) return null;
  return (
    <section className="seller-downloads">
      {[...downloads.values()].map((entry) => {
        const running = entry.status === "running";
        const label = running ? `${t(entry.mode === "refreshing" ? "sellers.refreshing" : "sellers.saving")} ${entry.username}` : entry.username;
        const text =
          running && entry.totalItems > 0
            ? `${entry.totalItems.toLocaleString(locale)} vendedor / ${entry.savedCount.toLocaleString(locale)} guardados`
            : entry.message;
        const percent = entry.totalItems > 0 ? Math.min(100, (entry.processedCount / entry.totalItems) * 100) : 0;
        return (
          <div key={entry.username} className={`seller-download is-${entry.status}`} data-testid="seller-download">
            <div className="seller-download-line">
              <strong>{label}</strong>
              <span className="seller-download-text">{text}</span>
              {running && <span className="seller-download-eta">{`ETA ${formatEta(entry.etaSeconds)}`}</span>}
              {running && (
                <button type="button" className="button-ghost" onClick={() => onStop(entry.username)}>
                  {t("search.stopButton")}
                </button>
              )}
            </div>
            {running && entry.totalItems > 0 && (
              <>
                <div
                  className="seller-progress"
                  role="progressbar"
                  aria-label={entry.username}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={Math.round(percent)}
                >
                  <div className="seller-progress-fill" style={{ width: `${percent}%` }} />
                </div>
                <p className="seller-download-message">{entry.message}</p>
              </>
            )}
          </div>
        );
      })}
    </section>
  );
});

/** The download entry of one seller, read on its own: other sellers' progress draws nothing here. */
function useDownloadOf(name: string): SellerDownload | undefined {
  return useSellerDownloadsPart((state) => state.downloads.get(name));
}

/** The entries of ended jobs as one text: it changes only when a job ends or goes. */
function endedJobsOf(downloads: ReadonlyMap<string, SellerDownload>): string {
  return [...downloads.values()]
    .filter((entry) => entry.status !== "running")
    .map((entry) => `${entry.username}:${entry.status}`)
    .join("|");
}

/** CSV export of a result list, with the "saved" notice for a few seconds. */
function useCsvExport(mounted: RefObject<boolean>, t: Translate) {
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const exportCsv = async (seller: string, cards: readonly SearchCard[], showError: (text: string) => void) => {
    if (cards.length === 0 || exporting) return;
    setExporting(true);
    try {
      await saveCsvToDownloads(sellerCsv(seller, cards), sellerCsvFileName(seller));
      if (!mounted.current) return;
      setCsvSaved(true);
      setTimeout(() => {
        if (mounted.current) setCsvSaved(false);
      }, 3000);
    } catch (error) {
      if (mounted.current) showError(errorText(error, t("sellers.csvError")));
    } finally {
      if (mounted.current) setExporting(false);
    }
  };
  return { exporting, csvSaved, exportCsv };
}

function SaveSellerButton({ name, saved, onSave, t }: { name: string; saved: boolean; onSave: (name: string) => void; t: Translate }) {
  const job = useDownloadOf(name);
  const running = name !== "" && job?.status === "running";
  // The running texts already end in an ellipsis in the dictionary; one is enough.
  const runningText = t(job?.mode === "refreshing" ? "sellers.refreshing" : "sellers.saving");
  const label = running ? (runningText.endsWith("...") ? runningText : `${runningText}...`) : saved ? t("sellers.savedRefreshButton") : t("sellers.saveButton");
  return (
    <button type="button" className="button-ghost" disabled={running || name === ""} onClick={() => onSave(name)}>
      {label}
    </button>
  );
}

function SearchTab({ savedNames, onSave, t }: { savedNames: ReadonlySet<string>; onSave: (name: string) => void; t: Translate }) {
  const router = useRouter();
  const [username, setUsername] = useState("");
  const [searchForm, setSearchForm] = useState<FormValues>(searchTabForm);
  const [run] = useState(() => new InventorySearch());
  const { results, running, status, error } = useSyncExternalStore(run.subscribe, run.getSnapshot, run.getSnapshot);
  const mounted = useRef(true);
  const csv = useCsvExport(mounted, t);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // The search tab's run belongs to this visit of the page.
      run.stop();
    };
  }, [run]);

  const search = async () => {
    const seller = username.trim();
    if (!seller || running) return;
    const problem = formProblem(searchForm, t);
    if (problem !== null) {
      run.setError(problem);
      return;
    }
    const { data } = await getAccountClient()
      .auth.getSession()
      .catch(() => ({ data: { session: null } }));
    const session = data.session;
    if (!session) {
      navigateTo(router, appRoutes.home, "replace");
      return;
    }
    if (!mounted.current) return;
    await run.start({
      userId: session.user.id,
      accessToken: session.access_token,
      seller,
      filters: formFilters(searchForm) as SearchFilters,
      texts: {
        started: t("sellers.searchButton"),
        progress: (page, total, found) => t("sellers.progress", { page, total, found }),
        emptyInventory: t("sellers.emptyInventory"),
        notFound: t("sellers.notFound"),
      },
    });
  };

  const trimmed = username.trim();
  const setError = useCallback((text: string) => run.setError(text), [run]);
  return (
    <div className="sellers-columns">
      <section className="search-panel sellers-form" aria-labelledby="sellers-search-title">
        <h1 id="sellers-search-title">{t("sellers.title")}</h1>
        <p className="search-hint">{t("sellers.description")}</p>
        <label className="search-field">
          <span>{t("sellers.sellerLabel")}</span>
          <input
            type="text"
            value={username}
            placeholder={t("sellers.usernamePlaceholder")}
            onChange={(e) => setUsername(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void search();
            }}
          />
        </label>
        <SellerFilterForm form={searchForm} onChange={setSearchForm} />
      </section>
      <section className="search-results sellers-results" aria-label={t("sellers.tabSearch")}>
        <div className="search-actions">
          <button type="button" className="button-primary" disabled={running || trimmed === ""} onClick={() => void search()}>
            {running ? t("search.searching") : t("sellers.searchButton")}
          </button>
          <button type="button" className="button-ghost" disabled={!running} onClick={() => run.stop()}>
            {t("search.stopButton")}
          </button>
          <SaveSellerButton name={trimmed} saved={savedNames.has(trimmed)} onSave={onSave} t={t} />
          <button
            type="button"
            className="button-ghost"
            disabled={results.length === 0 || csv.exporting}
            onClick={() => void csv.exportCsv(trimmed, results, setError)}
          >
            {csv.exporting ? t("search.exporting") : t("sellers.downloadCsv", { count: results.length })}
          </button>
          {csv.csvSaved && <span className="notice notice-success">{t("search.csvSaved")}</span>}
          <div className="search-status sellers-status">
            <span className="eyebrow">{t("search.streamStatus")}</span>
            <LiveStatus className="search-status-text" text={status} ended={!running} />
          </div>
        </div>
        {error && (
          <p className="notice notice-error" role="alert">
            {error}
          </p>
        )}
        {!running && results.length === 0 && !error ? (
          <div className="search-empty">
            <h2>{t("sellers.emptyTitle")}</h2>
            <p>{t("sellers.emptyHint")}</p>
          </div>
        ) : (
          <SellerGrid cards={results} savedTab={false} t={t} />
        )}
      </section>
    </div>
  );
}

function SavedSellerRow({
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
      ? `${count} discos — ${t("sellers.lastRefreshed")}: ${formatDateTime(seller.last_refreshed_at, locale)}`
      : `${count} discos — ${t("sellers.neverRefreshed")}`;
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

function NewSellerForm({ onSave, t }: { onSave: (name: string) => void; t: Translate }) {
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

function SavedSellerPanel({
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
      <section className="search-results sellers-results" aria-label={selected}>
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

export function SellersPage() {
  const { t, language } = useAppLanguage();
  const locale = language === "es" ? "es-ES" : "en-GB";
  const jobs = useSellerJobs();
  const { startDownload, stopDownload, clearSavedSearch } = jobs;

  const [userId, setUserId] = useState<string | null>(null);
  // A saved-seller search the provider holds when the page opens: the page opens on its seller.
  const [reopened] = useState<string | null>(() => [...jobs.getSnapshot().savedSearches.keys()].pop() ?? null);
  const [tab, setTab] = useState<Tab>(reopened === null ? "buscar" : "guardados");

  const [savedSellers, setSavedSellers] = useState<SavedSeller[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [selected, setSelected] = useState<string | null>(reopened);
  const [savedError, setSavedError] = useState("");

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    void getAccountClient()
      .auth.getSession()
      .then(({ data }) => {
        if (alive) setUserId(data.session?.user.id ?? null);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const reload = useCallback(async (user: string) => {
    const client = getAccountClient();
    const [sellers, forSale] = await Promise.all([listSavedSellers(client, user), countForSaleBySeller(client, user)]);
    if (!mounted.current) return;
    setSavedSellers(sellers);
    setCounts(forSale);
  }, []);

  const reloadQuietly = useCallback(
    (user: string) => {
      reload(user).catch((error) => {
        if (mounted.current) setSavedError(errorText(error, t("sellers.saveError")));
      });
    },
    [reload, t],
  );

  useEffect(() => {
    if (userId) reloadQuietly(userId);
  }, [userId, reloadQuietly]);

  // A job that ends reloads the list, also one started during an earlier visit of the page.
  const endedJobs = useSellerDownloadsPart((state) => endedJobsOf(state.downloads));
  useEffect(() => {
    if (userId && endedJobs !== "") reloadQuietly(userId);
  }, [userId, endedJobs, reloadQuietly]);

  const savedNames = useMemoSet(savedSellers);

  const startJob = useCallback(
    (name: string) => {
      const seller = name.trim();
      if (!seller || !userId) return;
      const user = userId;
      startDownload({ userId: user, username: seller, alreadySaved: savedNames.has(seller), onSettled: () => reloadQuietly(user) });
    },
    [userId, savedNames, startDownload, reloadQuietly],
  );

  const removeSeller = async (seller: string) => {
    if (!userId || !window.confirm(t("sellers.deleteConfirm", { username: seller }))) return;
    setSavedError("");
    try {
      await invoke("delete_seller_refresh_cache", { userId, sellerUsername: seller });
      await deleteSavedSeller(getAccountClient(), userId, seller);
    } catch (error) {
      console.error("No se pudo borrar el vendedor:", error);
      if (mounted.current) setSavedError(errorText(error, t("sellers.saveError")));
      return;
    }
    if (!mounted.current) return;
    setSavedSellers((list) => list.filter((s) => s.seller_username !== seller));
    setCounts((current) => {
      const rest = { ...current };
      delete rest[seller];
      return rest;
    });
    clearSavedSearch(seller);
    if (selected === seller) setSelected(null);
  };

  if (!userId) {
    return (
      <main className="page sellers-page">
        <p>{t("common.loading")}</p>
      </main>
    );
  }

  return (
    <main className="page sellers-page">
      <div className="sellers-tabs" role="tablist" aria-label={t("nav.sellers")}>
        <button type="button" role="tab" id="sellers-tab-search" aria-selected={tab === "buscar"} aria-controls="sellers-panel" className={tab === "buscar" ? "is-active" : ""} onClick={() => setTab("buscar")}>
          {t("sellers.tabSearch")}
        </button>
        <button type="button" role="tab" id="sellers-tab-saved" aria-selected={tab === "guardados"} aria-controls="sellers-panel" className={tab === "guardados" ? "is-active" : ""} onClick={() => setTab("guardados")}>
          {savedSellers.length > 0 ? `${t("sellers.tabSaved")} (${savedSellers.length})` : t("sellers.tabSaved")}
        </button>
      </div>

      <DownloadsStrip onStop={stopDownload} t={t} locale={locale} />

      <div id="sellers-panel" role="tabpanel" aria-labelledby={tab === "buscar" ? "sellers-tab-search" : "sellers-tab-saved"} className="sellers-panel">
        {tab === "buscar" ? (
          <SearchTab savedNames={savedNames} onSave={startJob} t={t} />
        ) : selected === null ? (
          <section className="search-panel sellers-saved-list" aria-labelledby="sellers-saved-title">
            <h1 id="sellers-saved-title">{t("sellers.tabSaved")}</h1>
            <p className="search-hint">{t("sellers.savedListHint")}</p>
            {savedError && (
              <p className="notice notice-error" role="alert">
                {savedError}
              </p>
            )}
            <NewSellerForm onSave={startJob} t={t} />
            {savedSellers.length === 0 ? (
              <p className="search-hint">{t("sellers.savedEmptyHint")}</p>
            ) : (
              <ul className="sellers-saved-rows">
                {savedSellers.map((seller) => (
                  <SavedSellerRow
                    key={seller.seller_username}
                    seller={seller}
                    count={counts[seller.seller_username] ?? 0}
                    locale={locale}
                    onSelect={setSelected}
                    onRefresh={startJob}
                    onRemove={(name) => void removeSeller(name)}
                    t={t}
                  />
                ))}
              </ul>
            )}
          </section>
        ) : (
          <SavedSellerPanel
            userId={userId}
            selected={selected}
            savedError={savedError}
            setSavedError={setSavedError}
            onBack={() => setSelected(null)}
            mounted={mounted}
            t={t}
            locale={locale}
          />
        )}
      </div>
    </main>
  );
}

function useMemoSet(sellers: readonly SavedSeller[]): ReadonlySet<string> {
  return useMemo(() => new Set(sellers.map((s) => s.seller_username)), [sellers]);
}

export default SellersPage;
