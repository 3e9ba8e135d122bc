"use client";

import { useRouter } from "next/navigation";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CardWindow, type CardSlot } from "@/components/CardWindow";
import { LiveStatus } from "@/components/LiveStatus";
import { RecentSearchesMenu } from "@/components/RecentSearchesMenu";
import { getAccountClient } from "@/lib/account/client";
import { useAuthSession } from "@/lib/account/session";
import { buildCsv, csvFileName, saveCsvToDownloads } from "@/lib/csv";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";
import {
  discogsReleaseUrl,
  loadReleaseMarks,
  lookupReleaseMarks,
  markFor,
  mergeMarks,
  openDiscogsRelease,
  openWebSearch,
  toggleReleaseMark,
  type MarksMap,
} from "@/lib/marks";
import { useRatingCheck } from "@/lib/raters";
import { appRoutes, navigateTo } from "@/lib/routes";
import { isDesktopApp, listen } from "@/lib/native";
import { loadSavedSearch, type SavedSearchDetail } from "@/lib/savedSearches";
import type { Engine } from "@/lib/search/engines";
import { normalizeFilters, type SearchCard } from "@/lib/search/filters";
import type { RunEnvelope } from "@/lib/search/runCore";
import { nativeStarts, SEARCH_EVENT } from "@/lib/search/runSearch";
import { searchStore } from "@/lib/search/searchStore";
import { useLatest } from "@/lib/useLatest";
import { Pager, resultPageSize } from "./Pager";
import { ResultCard } from "./ResultCard";
import { SearchFilterForm, controlsFrom, filtersOf, numberFieldProblem, type ControlValues } from "./SearchFilterForm";

const backendKey = "grooveseek.search.backend";
const ratersKey = "trusted-raters-enabled";
const pageSize = resultPageSize;

type OrderField = "none" | "price" | "have" | "want";
type OrderDirection = "asc" | "desc";
const orders = ["none:asc", "price:asc", "price:desc", "have:asc", "have:desc", "want:asc", "want:desc"] as const;
type Order = (typeof orders)[number];
const orderLabels: Record<Order, TextKey> = {
  "none:asc": "search.sortNone",
  "price:asc": "search.sortPriceAsc",
  "price:desc": "search.sortPriceDesc",
  "have:asc": "search.sortHaveAsc",
  "have:desc": "search.sortHaveDesc",
  "want:asc": "search.sortWantAsc",
  "want:desc": "search.sortWantDesc",
};

// The result order is kept for the life of the loaded application, like the run.
let lastOrder: Order = "none:asc";

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this visit only.
  }
}

function storedEngine(): Engine {
  const value = readStorage(backendKey);
  return value === "catalog-local" || value === "catalog-hybrid" ? value : "discogs-live";
}

/**
 * The cards in the order asked for; equal values keep their order. Each card's
 * value is read once, and the places are sorted by it: a long list sorts in a
 * fraction of the time a comparison reading the cards takes.
 */
export function sortCards(cards: readonly SearchCard[], order: Order): readonly SearchCard[] {
  const [field, direction] = order.split(":") as [OrderField, OrderDirection];
  if (field === "none") return cards;
  const sign = direction === "asc" ? 1 : -1;
  const keys = new Float64Array(cards.length);
  for (let i = 0; i < cards.length; i++) {
    const card = cards[i];
    if (field === "price") {
      const price = card.lowest_price;
      // Without a price a card sorts last both ways.
      keys[i] = typeof price === "number" && Number.isFinite(price) ? sign * price : Infinity;
    } else {
      const value = card[field];
      keys[i] = sign * (typeof value === "number" && Number.isFinite(value) ? value : 0);
    }
  }
  const places = new Uint32Array(cards.length);
  for (let i = 0; i < places.length; i++) places[i] = i;
  places.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
  const sorted = new Array<SearchCard>(cards.length);
  for (let i = 0; i < places.length; i++) sorted[i] = cards[places[i]];
  return sorted;
}

/** Keys for a page of cards: the address, with a count for a repeated one. */
export function cardKeys(cards: readonly SearchCard[]): string[] {
  const seen = new Map<string, number>();
  return cards.map((card) => {
    const uri = card.uri ?? "";
    const n = seen.get(uri) ?? 0;
    seen.set(uri, n + 1);
    return n === 0 ? uri : `${uri}#${n}`;
  });
}

const csvHeader = [
  "title", "artist", "year", "have", "want", "genres", "styles", "formats", "country", "has_youtube",
  "num_for_sale", "lowest_price", "rating", "discogs_url", "discogs_uri",
];

export function searchCsv(cards: readonly SearchCard[]): string {
  const join = (list: readonly string[] | null | undefined) => (list ?? []).join(" | ");
  return buildCsv(
    csvHeader,
    cards.map((c) => [
      c.title, c.artist, c.year, c.have, c.want, join(c.genres), join(c.styles), join(c.formats), c.country,
      c.has_youtube ? "Si" : "No", c.num_for_sale, c.lowest_price, c.rating ?? "", discogsReleaseUrl(c.uri), c.uri,
    ]),
  );
}

export function SearchPage() {
  const { t } = useAppLanguage();
  const router = useRouter();
  const { loading, userId, isAdmin } = useAuthSession();
  const state = useSyncExternalStore(searchStore.subscribe, searchStore.getSnapshot, searchStore.getSnapshot);

  const [engine, setEngine] = useState<Engine>("discogs-live");
  // The stored engine, known from the first effects on: a start in that same
  // render (saved filters arriving by in-app navigation) must not run on the default.
  const engineRef = useRef<Engine>("discogs-live");
  const [controls, setControls] = useState<ControlValues>(() => controlsFrom(searchStore.getSnapshot().filters));
  const [order, setOrder] = useState<Order>(lastOrder);
  const [pageIndex, setPageIndex] = useState(0);
  const [viewed, setViewed] = useState<readonly SearchCard[] | null>(null);
  const [resumableId, setResumableId] = useState<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);
  const [marks, setMarks] = useState<MarksMap>({});
  const [ratersOn, setRatersOn] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const [csvError, setCsvError] = useState("");
  const [formProblem, setFormProblem] = useState<string | null>(null);
  const marksRef = useLatest(marks);

  const bumpRefresh = useCallback(() => setRefreshKey((k) => k + 1), []);

  useEffect(() => {
    engineRef.current = storedEngine();
    setEngine(engineRef.current);
    setRatersOn(readStorage(ratersKey) === "true");
  }, []);

  useEffect(() => {
    if (!loading && !userId) navigateTo(router, appRoutes.home, "replace");
  }, [loading, userId, router]);

  const startWith = useCallback(
    (filters: ReturnType<typeof filtersOf>) => {
      if (!userId) return;
      setPageIndex(0);
      setViewed(null);
      setResumableId(null);
      const runEngine: Engine = isAdmin ? engineRef.current : "catalog-hybrid";
      void searchStore.start(userId, filters, runEngine).finally(bumpRefresh);
    },
    [userId, isAdmin, bumpRefresh],
  );

  // Per user: automatic resume, marks.
  useEffect(() => {
    if (!userId) return;
    let alive = true;
    void searchStore.resumeSavedSearch(userId).finally(() => {
      if (alive) bumpRefresh();
    });
    bumpRefresh();
    setMarks({});
    loadReleaseMarks(getAccountClient(), userId).then(
      (loaded) => {
        if (alive) setMarks((current) => mergeMarks(current, loaded));
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [userId, bumpRefresh]);

  // A run that resumed puts its own filters in the form.
  const filtersRevision = state.filtersRevision;
  useEffect(() => {
    if (filtersRevision > 0) setControls(controlsFrom(searchStore.getSnapshot().filters));
  }, [filtersRevision]);

  // The saved searches change when a run of this page ends, also one that was
  // stopped: its record is final only once its "done" arrives.
  useEffect(() => {
    if (!isDesktopApp()) return;
    const prefixes = [...Object.values(nativeStarts), "remote-hybrid-search-"];
    let end: (() => Promise<void>) | null = null;
    let alive = true;
    listen<RunEnvelope>(SEARCH_EVENT, ({ payload }) => {
      const id = payload?.search_id;
      if (payload?.event === "done" && typeof id === "string" && prefixes.some((p) => id.startsWith(p))) bumpRefresh();
    }).then(
      (stop) => {
        if (alive) end = stop;
        else void stop();
      },
      () => {},
    );
    return () => {
      alive = false;
      void end?.();
    };
  }, [bumpRefresh]);

  // Saved filters in the address start a search on arrival.
  const arrivalHandled = useRef(false);
  useEffect(() => {
    if (!userId || loading || arrivalHandled.current) return;
    arrivalHandled.current = true;
    const text = new URLSearchParams(window.location.search).get("savedFilters");
    if (text === null) return;
    navigateTo(router, appRoutes.search, "replace");
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
      searchStore.showLoadFailure();
      return;
    }
    const filters = normalizeFilters(parsed as Record<string, unknown>);
    setControls(controlsFrom(filters));
    startWith(filters);
  }, [userId, loading, router, startWith]);

  const changeControls = useCallback((next: ControlValues) => {
    setControls(next);
    setFormProblem(null);
    searchStore.setFilters(filtersOf(next));
  }, []);

  const chooseEngine = (next: Engine) => {
    engineRef.current = next;
    setEngine(next);
    writeStorage(backendKey, next);
  };

  const chooseOrder = (next: string) => {
    const value = (orders as readonly string[]).includes(next) ? (next as Order) : "none:asc";
    lastOrder = value;
    setOrder(value);
  };

  const onSelectRecent = async (id: string) => {
    if (!userId) return;
    let saved: SavedSearchDetail | null;
    try {
      saved = await loadSavedSearch(id, userId);
    } catch {
      return;
    }
    if (!saved) return;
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
    const resumed = searchStore.resumeSavedSearch(userId, id);
    bumpRefresh();
    await resumed;
    bumpRefresh();
  };

  const continueSearch = () => {
    if (!userId || !resumableId) return;
    const id = resumableId;
    setViewed(null);
    setResumableId(null);
    void searchStore.resumeSavedSearch(userId, id).finally(bumpRefresh);
    bumpRefresh();
  };

  // The list shown: a reopened saved search's items, else the run's.
  const source = viewed ?? state.items;
  // The cards follow a new order as a deferred update: the choice shows at once,
  // and drawing the reordered page does not hold up the next frame.
  const shownOrder = useDeferredValue(order);
  const sorted = useMemo(() => sortCards(source, shownOrder), [source, shownOrder]);
  const pageCount = Math.max(1, Math.ceil(sorted.length / pageSize));
  const shownIndex = Math.min(pageIndex, pageCount - 1);
  const pageCards = useMemo(() => sorted.slice(shownIndex * pageSize, (shownIndex + 1) * pageSize), [sorted, shownIndex]);
  // A card keeps its key when a sort moves it, so a card still shown is not drawn anew.
  const pageKeys = useMemo(() => cardKeys(pageCards), [pageCards]);

  // Marks of the shown cards that have none yet, asked for together a moment later.
  useEffect(() => {
    if (!userId) return;
    const missing = [...new Set(pageCards.map((c) => c.uri).filter((uri) => uri && !(uri in marksRef.current)))];
    if (missing.length === 0) return;
    let alive = true;
    const timer = setTimeout(() => {
      lookupReleaseMarks(getAccountClient(), userId, missing).then(
        (found) => {
          if (alive) setMarks((current) => ({ ...current, ...found }));
        },
        () => {
          // Tried again on a later render.
        },
      );
    }, 150);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [userId, pageCards, marksRef]);

  const raters = useRatingCheck({ userId, cards: state.items, running: state.running });

  const toggle = useCallback(
    (card: SearchCard, flag: "is_favorite" | "listened") =>
      toggleReleaseMark({
        client: getAccountClient(),
        userId,
        release: card,
        flag,
        marks: marksRef.current,
        update: setMarks,
      }).catch(() => false),
    [userId, marksRef],
  );
  const onFavorite = useCallback((card: SearchCard) => void toggle(card, "is_favorite"), [toggle]);
  const onListened = useCallback((card: SearchCard) => void toggle(card, "listened"), [toggle]);
  const onOpenDiscogs = useCallback(
    (card: SearchCard) => {
      if (!markFor(marksRef.current, card.uri).listened) void toggle(card, "listened");
      void openDiscogsRelease(card.uri);
    },
    [toggle, marksRef],
  );
  const onWebSearch = useCallback((card: SearchCard) => void openWebSearch(card.artist, card.title), []);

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

  const exportCsv = async () => {
    setExporting(true);
    setCsvError("");
    try {
      await saveCsvToDownloads(searchCsv(source), csvFileName(engine));
      setCsvSaved(true);
      setTimeout(() => setCsvSaved(false), 3000);
    } catch (failure) {
      setCsvError(errorText(failure, t("search.csvError")));
    } finally {
      setExporting(false);
    }
  };

  const toggleRaters = (on: boolean) => {
    setRatersOn(on);
    writeStorage(ratersKey, on ? "true" : "false");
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
        {isAdmin && (
          <div className="search-engine" role="group" aria-label={t("search.engine")}>
            <span>{t("search.engine")}</span>
            {(["discogs-live", "catalog-local", "catalog-hybrid"] as const).map((value) => (
              <button
                key={value}
                type="button"
                className={engine === value ? "button-primary" : "button-ghost"}
                aria-pressed={engine === value}
                onClick={() => chooseEngine(value)}
              >
                {value}
              </button>
            ))}
          </div>
        )}
        <SearchFilterForm controls={controls} onChange={changeControls} />
        {formProblem && (
          <p className="notice notice-error" role="alert">
            {formProblem}
          </p>
        )}
        <div className="search-actions">
          {resumableId && !state.running ? (
            <button type="button" className="button-primary" onClick={continueSearch}>
              {`${t("search.continueButton")} ⟿`}
            </button>
          ) : (
            <button
              type="button"
              className="button-primary"
              disabled={state.running}
              onClick={startFromForm}
            >
              {state.running ? t("search.searching") : `${t("search.startButton")} ⟿`}
            </button>
          )}
          <button type="button" className="button-ghost" disabled={!state.running} onClick={() => searchStore.stop()}>
            {t("search.stopButton")}
          </button>
          <button type="button" className="button-ghost" disabled={exporting || source.length === 0} onClick={() => void exportCsv()}>
            {exporting ? t("search.exporting") : t("search.csvButton")}
          </button>
          {csvSaved && <span className="notice notice-success">{t("search.csvSaved")}</span>}
          {csvError && (
            <span className="notice notice-error" role="alert">
              {csvError}
            </span>
          )}
          <label className="check">
            <input type="checkbox" checked={ratersOn} onChange={(e) => toggleRaters(e.target.checked)} />
            <span>Trusted Raters</span>
          </label>
        </div>
        <div className="search-status">
          <span className="eyebrow">{t("search.streamStatus")}</span>
          <LiveStatus className="search-status-text" text={state.status} ended={!state.running} />
        </div>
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
        {!state.running && sorted.length === 0 ? (
          <div className="search-empty">
            <h2>{t("search.emptyTitle")}</h2>
            <p>{t("search.emptyHint")}</p>
          </div>
        ) : (
          <CardWindow items={pageCards} className="result-grid" estimate={170} gap={12} renderItem={renderCard} />
        )}
      </section>
    </main>
  );
}

export default SearchPage;
