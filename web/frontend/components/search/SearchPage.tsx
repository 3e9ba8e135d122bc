"use client";

import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CardWindow, type CardSlot } from "@/components/CardWindow";
import { LiveStatus } from "@/components/LiveStatus";
import { RecentSearchesMenu } from "@/components/RecentSearchesMenu";
import { useAuthSession } from "@/lib/account/session";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { useAppLanguage } from "@/lib/i18n/language";
import { isTextKey } from "@/lib/i18n/translate";
import { markFor, openWebSearch } from "@/lib/marks";
import { useRatingCheck } from "@/lib/raters";
import { loadSavedSearchInParts, type SavedSearchDetail } from "@/lib/savedSearches";
import type { Engine } from "@/lib/search/engines";
import { normalizeFilters, type SearchCard, type SearchFilters } from "@/lib/search/filters";
import { cardKeys, orderLabels, orders, sortCards, type Order } from "@/lib/search/resultOrder";
import { searchStore } from "@/lib/search/searchStore";
import { Pager, resultPageSize } from "./Pager";
import { ResultCard } from "./ResultCard";
import { SearchFilterForm, controlsFrom, filtersOf, numberFieldProblem, type ControlValues } from "./SearchFilterForm";
import { useSearchCsv } from "./useSearchCsv";
import { useSearchMarks } from "./useSearchMarks";
import { useArrivalFilters, useAutomaticResume, useRefreshOnSearchRunEnd } from "./useSearchRuns";
import { useStoredSearchSettings } from "./useStoredSearchSettings";

export { cardKeys, sortCards } from "@/lib/search/resultOrder";

const pageSize = resultPageSize;

// The result order is kept for the life of the loaded application, like the run.
let lastOrder: Order = "none:asc";

/** The order of the cards, their page, and the page's cards with their keys. */
function useResultPages(source: readonly SearchCard[]) {
  const [order, setOrder] = useState<Order>(lastOrder);
  const [pageIndex, setPageIndex] = useState(0);
  // The cards follow a new order as a deferred update: the choice shows at once,
  // and drawing the reordered page does not hold up the next frame.
  const shownOrder = useDeferredValue(order);
  const sorted = useMemo(() => sortCards(source, shownOrder), [source, shownOrder]);
  const pageCount = Math.max(1, Math.ceil(sorted.length / pageSize));
  const shownIndex = Math.min(pageIndex, pageCount - 1);
  const pageCards = useMemo(() => sorted.slice(shownIndex * pageSize, (shownIndex + 1) * pageSize), [sorted, shownIndex]);
  // A card keeps its key when a sort moves it, so a card still shown is not drawn anew.
  const pageKeys = useMemo(() => cardKeys(pageCards), [pageCards]);

  const chooseOrder = (next: string) => {
    const value = (orders as readonly string[]).includes(next) ? (next as Order) : "none:asc";
    lastOrder = value;
    setOrder(value);
  };
  return { order, chooseOrder, setPageIndex, sorted, pageCount, shownIndex, pageCards, pageKeys };
}

function EngineChoice({ engine, onChoose }: { engine: Engine; onChoose: (engine: Engine) => void }) {
  const { t } = useAppLanguage();
  return (
    <div className="search-engine" role="group" aria-label={t("search.engine")}>
      <span>{t("search.engine")}</span>
      {(["discogs-live", "catalog-local", "catalog-hybrid"] as const).map((value) => (
        <button
          key={value}
          type="button"
          className={engine === value ? "button-primary" : "button-ghost"}
          aria-pressed={engine === value}
          onClick={() => onChoose(value)}
        >
          {t(`search.engine.${value}`)}
        </button>
      ))}
    </div>
  );
}

/** Start or continue, stop, the CSV file, the raters' switch and the run's status line. */
function SearchActions({
  running,
  status,
  resumable,
  onContinue,
  onStart,
  csv,
  ratersOn,
  onRaters,
}: {
  running: boolean;
  status: string;
  resumable: boolean;
  onContinue: () => void;
  onStart: () => void;
  csv: { exporting: boolean; csvSaved: boolean; csvError: string; canExport: boolean; onExport: () => void };
  ratersOn: boolean;
  onRaters: (on: boolean) => void;
}) {
  const { t } = useAppLanguage();
  return (
    <>
      <div className="search-actions">
        {resumable && !running ? (
          <button type="button" className="button-primary" onClick={onContinue}>
            {`${t("search.continueButton")} ⟿`}
          </button>
        ) : (
          <button
            type="button"
            className="button-primary"
            disabled={running}
            onClick={onStart}
          >
            {running ? t("search.searching") : `${t("search.startButton")} ⟿`}
          </button>
        )}
        <button type="button" className="button-ghost" disabled={!running} onClick={() => searchStore.stop()}>
          {t("search.stopButton")}
        </button>
        <button type="button" className="button-ghost" disabled={csv.exporting || !csv.canExport} onClick={csv.onExport}>
          {csv.exporting ? t("search.exporting") : t("search.csvButton")}
        </button>
        {csv.csvSaved && <span className="notice notice-success">{t("search.csvSaved")}</span>}
        {csv.csvError && (
          <span className="notice notice-error" role="alert">
            {csv.csvError}
          </span>
        )}
        <label className="check">
          <input type="checkbox" checked={ratersOn} onChange={(e) => onRaters(e.target.checked)} />
          <span>{t("search.trustedRaters")}</span>
        </label>
      </div>
      <div className="search-status">
        <span className="eyebrow">{t("search.streamStatus")}</span>
        <LiveStatus
          className="search-status-text"
          text={status ? (isTextKey(status) ? t(status) : status) : t("search.status.idle")}
          ended={!running}
        />
      </div>
    </>
  );
}

/** The empty result list: before any search, or after a run that found nothing. */
export function SearchEmptyState({ finished }: { finished: boolean }) {
  const { t } = useAppLanguage();
  return (
    <div className="search-empty">
      <h2>{t(finished ? "search.noMatchesTitle" : "search.emptyTitle")}</h2>
      <p>{t(finished ? "search.noMatchesHint" : "search.emptyHint")}</p>
    </div>
  );
}

export function SearchPage() {
  const { t } = useAppLanguage();
  const { isAdmin } = useAuthSession();
  const { userId } = useSignedInUser();
  const state = useSyncExternalStore(searchStore.subscribe, searchStore.getSnapshot, searchStore.getSnapshot);
  const { engine, engineRef, chooseEngine, ratersOn, toggleRaters } = useStoredSearchSettings();
  const [controls, setControls] = useState<ControlValues>(() => controlsFrom(searchStore.getSnapshot().filters));
  const [viewed, setViewed] = useState<readonly SearchCard[] | null>(null);
  const [resumableId, setResumableId] = useState<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);
  const [formProblem, setFormProblem] = useState<string | null>(null);
  const { exporting, csvSaved, csvError, exportCsv } = useSearchCsv();

  const bumpRefresh = useCallback(() => setRefreshKey((k) => k + 1), []);
  useAutomaticResume(userId, bumpRefresh);

  // The list shown: a reopened saved search's items, else the run's.
  const source = viewed ?? state.items;
  const { order, chooseOrder, setPageIndex, sorted, pageCount, shownIndex, pageCards, pageKeys } = useResultPages(source);

  // A long saved search takes a while to read: only the last one chosen is shown,
  // and none once a new search started.
  const selection = useRef(0);
  const startWith = useCallback(
    (filters: SearchFilters) => {
      selection.current += 1;
      setPageIndex(0);
      setViewed(null);
      setResumableId(null);
      const runEngine: Engine = isAdmin ? engineRef.current : "catalog-hybrid";
      void searchStore.start(userId, filters, runEngine).finally(bumpRefresh);
    },
    [userId, isAdmin, bumpRefresh, engineRef, setPageIndex],
  );

  // A run that resumed puts its own filters in the form.
  const filtersRevision = state.filtersRevision;
  useEffect(() => {
    if (filtersRevision > 0) setControls(controlsFrom(searchStore.getSnapshot().filters));
  }, [filtersRevision]);

  useRefreshOnSearchRunEnd(bumpRefresh);
  useArrivalFilters(
    useCallback(
      (filters: SearchFilters) => {
        setControls(controlsFrom(filters));
        startWith(filters);
      },
      [startWith],
    ),
  );

  const { marks, onFavorite, onListened, onOpenDiscogs, sessionEnded } = useSearchMarks(userId, pageCards);
  const raters = useRatingCheck({ userId, cards: state.items, running: state.running });
  const onWebSearch = useCallback((card: SearchCard) => void openWebSearch(card.artist, card.title), []);

  const changeControls = useCallback((next: ControlValues) => {
    setControls(next);
    setFormProblem(null);
    searchStore.setFilters(filtersOf(next));
  }, []);

  const onSelectRecent = async (id: string) => {
    const chosen = ++selection.current;
    let saved: SavedSearchDetail | null;
    try {
      saved = await loadSavedSearchInParts(id, userId);
    } catch {
      return;
    }
    if (!saved || chosen !== selection.current) return;
    setViewed(Array.isArray(saved.items) ? saved.items : []);
    setPageIndex(0);
    if (saved.status === "completed") {
      setResumableId(null);
      return;
    }
    const savedFilters = (saved.resumeState as { filters?: unknown } | null)?.filters;
    if (savedFilters === null || typeof savedFilters !== "object" || Array.isArray(savedFilters)) return;
    const filters = normalizeFilters(savedFilters as Record<string, unknown>);
    // Reopening a search replaces the one running now.
    searchStore.stop();
    searchStore.setFilters(filters);
    setControls(controlsFrom(filters));
    setViewed(null);
    setResumableId(null);
    const resumed = searchStore.resumeSavedSearch(userId, id, saved);
    bumpRefresh();
    await resumed;
    bumpRefresh();
  };

  const continueSearch = () => {
    if (!resumableId) return;
    const id = resumableId;
    setViewed(null);
    setResumableId(null);
    void searchStore.resumeSavedSearch(userId, id).finally(bumpRefresh);
    bumpRefresh();
  };

  const renderCard = (card: SearchCard, slot: CardSlot) => {
    const mark = markFor(marks, card.uri);
    return (
      <ResultCard
        key={pageKeys[slot.position - 1]}
        card={card}
        favorite={mark.is_favorite}
        listened={mark.listened}
        hits={raters.hits[card.uri]}
        checkedWithoutHits={ratersOn && raters.checked.has(card.uri)}
        t={t}
        onFavorite={onFavorite}
        onListened={onListened}
        onOpenDiscogs={onOpenDiscogs}
        onWebSearch={onWebSearch}
        {...slot}
      />
    );
  };

  const startFromForm = () => {
    const problem = numberFieldProblem(controls, t);
    setFormProblem(problem);
    if (problem === null) startWith({ ...filtersOf(controls) });
  };

  const filters = controls.filters;

  return (
    <main className="page search-page">
      <header className="search-header">
        <h1>{t("nav.grooveseek")}</h1>
        <div className="search-header-tools">
          <label className="search-field search-field-inline">
            <span>{t("search.searchSortBy")}</span>
            <select
              value={filters.sort_by}
              onChange={(e) => changeControls({ ...controls, filters: { ...filters, sort_by: e.target.value } })}
            >
              <option value="relevance">{t("search.searchSortRelevance")}</option>
              <option value="added">{t("search.searchSortAdded")}</option>
              <option value="year">{t("search.searchSortYear")}</option>
            </select>
          </label>
          <RecentSearchesMenu userId={userId} source="discogs" refreshKey={refreshKey} onSelect={(id) => void onSelectRecent(id)} />
        </div>
      </header>

      <section className="search-panel" aria-labelledby="search-filters-title">
        <h2 id="search-filters-title">{t("search.filters")}</h2>
        <p className="search-hint">{t("search.filtersHint")}</p>
        {isAdmin && <EngineChoice engine={engine} onChoose={chooseEngine} />}
        <SearchFilterForm controls={controls} onChange={changeControls} />
        {formProblem && (
          <p className="notice notice-error" role="alert">
            {formProblem}
          </p>
        )}
        {sessionEnded && (
          <p className="notice notice-error" role="alert">
            {t("auth.sessionEnded")}
          </p>
        )}
        <SearchActions
          running={state.running}
          status={state.status}
          resumable={resumableId !== null}
          onContinue={continueSearch}
          onStart={startFromForm}
          csv={{ exporting, csvSaved, csvError, canExport: source.length > 0, onExport: () => void exportCsv(source, engine) }}
          ratersOn={ratersOn}
          onRaters={toggleRaters}
        />
      </section>

      <section className="search-results" aria-label={t("search.sortBy")}>
        <div className="search-results-bar">
          <label className="search-field search-field-inline">
            <span>{t("search.sortBy")}</span>
            <select value={order} onChange={(e) => chooseOrder(e.target.value)}>
              {orders.map((value) => (
                <option key={value} value={value}>
                  {t(orderLabels[value])}
                </option>
              ))}
            </select>
          </label>
          <Pager shownIndex={shownIndex} pageCount={pageCount} onPage={setPageIndex} t={t} />
        </div>
        {!state.running && sorted.length === 0 && (
          <SearchEmptyState finished={state.finished && viewed === null} />
        )}
        {/* Kept while empty: the first results (a reopened long search) only fill it. */}
        <CardWindow items={pageCards} className="result-grid" estimate={170} gap={12} renderItem={renderCard} />
      </section>
    </main>
  );
}

export default SearchPage;
