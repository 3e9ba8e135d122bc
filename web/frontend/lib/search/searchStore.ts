/**
 * The search page's current run, its results and counters. One store for the
 * loaded application: a run goes on, and stays visible, while the user is on
 * other pages.
 */
import { getAccountClient, type AccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { pageText } from "@/lib/i18n/pageText";
import { createSearchHistoryEntry, reportYearlessHit, updateSearchHistoryEntry, type SearchHistoryStatus } from "@/lib/records";
import { findRunningSavedSearch, loadSavedSearchInParts, type SavedSearchDetail } from "@/lib/savedSearches";
import { hasLocalCatalogDsn } from "./credentials";
import type { Engine } from "./engines";
import { cloneFilters, defaultFilters, type SearchCard, type SearchFilters } from "./filters";
import { getFreshSession } from "./freshSession";
import type { RunPayload } from "./runCore";
import { runSearch } from "./runSearch";
import { Store } from "@/lib/store";

export interface SearchState {
  filters: SearchFilters;
  running: boolean;
  /** True once the last run ended complete; a new run or a resume clears it. */
  finished: boolean;
  status: string;
  processedCount: number;
  foundCount: number;
  pageInfo: { page: number; total: number };
  items: readonly SearchCard[];
  /** Counts the times a resumed run put its own filters in place of the form's. */
  filtersRevision: number;
}


function initialState(): SearchState {
  return {
    filters: defaultFilters(),
    running: false,
    finished: false,
    // Empty until a run writes one: the page shows the idle text in its language.
    status: "",
    processedCount: 0,
    foundCount: 0,
    pageInfo: { page: 0, total: 0 },
    items: [],
    filtersRevision: 0,
  };
}

/** What the store needs from outside; the page uses the real ones, tests may swap them. */
export interface SearchStoreDeps {
  client: () => Promise<AccountClient>;
  runSearch: typeof runSearch;
}

/** One started or resumed run: its generation, its controller and its history entry. */
interface Run {
  generation: number;
  controller: AbortController;
  history: HistoryEntry | null;
}

/** A history entry gets exactly one final status, also when it is given before its insert answered. */
class HistoryEntry {
  private id: number | null = null;
  private final: { status: SearchHistoryStatus; result_count: number } | null = null;
  private written = false;

  constructor(private readonly client: AccountClient) {}

  created(id: number) {
    this.id = id;
    this.flush();
  }

  finish(status: SearchHistoryStatus, resultCount: number) {
    if (this.final) return;
    this.final = { status, result_count: resultCount };
    this.flush();
  }

  private flush() {
    if (this.written || this.id === null || !this.final) return;
    this.written = true;
    updateSearchHistoryEntry(this.client, this.id, this.final).catch(() => {});
  }
}

const asCount = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function cardOf(payload: RunPayload): SearchCard | null {
  const card = payload.card;
  return card !== null && typeof card === "object" && !Array.isArray(card) ? (card as SearchCard) : null;
}

/**
 * What makes two cards the same release: its release id when it has one,
 * else its address when that is not empty. A card with neither (a catalog row
 * without an address) is never taken for another.
 */
export function cardIdentity(card: SearchCard): string | null {
  const id = card.release_id;
  if (typeof id === "number" && Number.isFinite(id)) return `release:${id}`;
  return typeof card.uri === "string" && card.uri !== "" ? `uri:${card.uri}` : null;
}

/** True, remembering the card, unless a card of the same release is in `shown`. */
export function firstOfItsRelease(shown: Set<string>, card: SearchCard): boolean {
  const identity = cardIdentity(card);
  if (identity === null) return true;
  if (shown.has(identity)) return false;
  shown.add(identity);
  return true;
}

/** The cards' identities, gathered a slice per task: a long saved search does not hold up the page. */
async function identitiesOf(cards: readonly SearchCard[], slice = 2_000): Promise<Set<string>> {
  const identities = new Set<string>();
  for (let at = 0; at < cards.length; at += slice) {
    if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    for (let i = at; i < Math.min(cards.length, at + slice); i++) {
      const card = cards[i];
      if (card) firstOfItsRelease(identities, card);
    }
  }
  return identities;
}

export function finishedText(found: unknown): string {
  return pageText("search.status.finished", { count: asCount(found) ?? 0 });
}

export class SearchStore {
  private readonly store = new Store<SearchState>(initialState());
  private current: Run | null = null;
  private generation = 0;
  private yearless = new Set<string>();
  private resumeTriedFor: string | null = null;
  // Cards arrive in bursts: they are appended together, once per task.
  private readonly cards = this.store.batch<SearchCard>((state, cards) => ({ items: state.items.concat(cards) }));

  constructor(private readonly deps: SearchStoreDeps = { client: getAccountClient, runSearch }) {}

  subscribe = this.store.subscribe;

  getSnapshot = this.store.getSnapshot;

  private get state(): SearchState {
    return this.store.getSnapshot();
  }

  get isRunning(): boolean {
    return this.current !== null;
  }

  private set(patch: Partial<SearchState>) {
    this.store.set(patch);
  }

  private appendItem(card: SearchCard) {
    this.cards.push(card);
  }

  private dropPendingItems() {
    this.cards.drop();
  }

  /** The filters the controls show; stored as they change. */
  setFilters(filters: SearchFilters) {
    this.set({ filters: cloneFilters(filters) });
  }

  private isCurrent(run: Run): boolean {
    return this.current === run;
  }

  /** Ends the current run, if any, giving its history entry the final status "aborted". */
  private abortCurrent() {
    const run = this.current;
    if (!run) return;
    this.current = null;
    this.cards.flush();
    // The native runs report their count once a page; a stop inside a page
    // still counts the cards already shown.
    run.history?.finish("aborted", Math.max(this.state.foundCount, this.state.items.length));
    run.controller.abort();
  }

  /** Starts a new search; the run before it, if any, is aborted. */
  async start(userId: string, filters: SearchFilters, engine: Engine): Promise<void> {
    this.abortCurrent();
    this.dropPendingItems();
    const run: Run = { generation: ++this.generation, controller: new AbortController(), history: null };
    this.current = run;
    this.yearless = new Set();
    this.set({
      filters: cloneFilters(filters),
      running: true,
      finished: false,
      status: pageText(engine === "catalog-local" ? "search.status.connectingCatalog" : "search.status.connecting"),
      processedCount: 0,
      foundCount: 0,
      pageInfo: { page: 0, total: 0 },
      items: [],
    });

    let client: AccountClient;
    try {
      client = await this.deps.client();
    } catch (error) {
      if (!this.isCurrent(run)) return;
      this.current = null;
      this.set({ running: false, status: errorText(error, pageText("search.status.connectionError")) });
      return;
    }
    // A run stopped before the client came has no history entry.
    if (!this.isCurrent(run)) return;
    const history = (run.history = new HistoryEntry(client));
    const shown = new Set<string>();
    createSearchHistoryEntry(client, userId, filters).then(
      (id) => history.created(id),
      () => {
        // No entry for this run.
      },
    );

    const accessToken = (await this.freshToken(client)) ?? "";
    if (!this.isCurrent(run)) return;
    if (accessToken === "") {
      this.current = null;
      history.finish("failed", 0);
      this.set({ running: false, status: pageText("search.status.expired") });
      return;
    }

    try {
      await this.deps.runSearch({
        userId,
        filters,
        backend: engine,
        accessToken,
        refreshAccessToken: () => this.refreshToken(client),
        signal: run.controller.signal,
        onStatus: (p) => {
          if (this.isCurrent(run)) this.applyStatus(p);
        },
        onItem: (p) => {
          if (!this.isCurrent(run)) return;
          const card = cardOf(p);
          // A release the run already sent (a master and its main release on one page) shows once.
          if (!card || !firstOfItsRelease(shown, card)) return;
          this.appendItem(card);
          this.reportIfYearless(client, card);
        },
        onDone: (p) => {
          if (!this.isCurrent(run)) return;
          this.current = null;
          const found = asCount(p.found) ?? 0;
          history.finish("completed", found);
          this.set({ running: false, finished: true, foundCount: found, status: finishedText(p.found) });
        },
      });
    } catch (error) {
      if (run.controller.signal.aborted || !this.isCurrent(run)) return;
      this.current = null;
      history.finish("failed", this.state.foundCount);
      this.set({ running: false, status: errorText(error, pageText("search.status.connectionError")) });
    }
  }

  /** The stop button: the run is cancelled and its history entry marked "aborted". */
  stop() {
    if (!this.current) return;
    this.abortCurrent();
    this.set({ running: false, status: pageText("search.status.stopped") });
  }

  /**
   * Resumes a saved search: the given one, or without an id the one the cache
   * still records as running (tried once per user). `loaded` is the saved
   * search when the caller has read it already: a long one is not decoded twice.
   */
  async resumeSavedSearch(userId: string, searchId?: string, loaded?: SavedSearchDetail): Promise<void> {
    if (this.current) return;
    if (searchId === undefined) {
      if (this.resumeTriedFor === userId) return;
      this.resumeTriedFor = userId;
    }
    const generation = this.generation;
    const stale = () => this.current !== null || this.generation !== generation;

    let id: string | null = searchId ?? null;
    if (id === null) {
      // With a stored catalog connection the resume would start the search over
      // from the beginning, not continue it: leave that to the user.
      if (await hasLocalCatalogDsn()) return;
      if (stale()) return;
      try {
        id = await findRunningSavedSearch(userId, "discogs");
      } catch {
        id = null;
      }
    }
    if (!id || stale()) return;
    let saved: SavedSearchDetail | null = loaded !== undefined && loaded.id === id ? loaded : null;
    if (saved === null) {
      try {
        saved = await loadSavedSearchInParts(id, userId);
      } catch {
        saved = null;
      }
    }
    if (!saved || stale()) return;

    const resumeState = saved.resumeState as { filters?: unknown } | null;
    const savedFilters = resumeState?.filters;
    const filters: SearchFilters =
      savedFilters !== null && typeof savedFilters === "object" && !Array.isArray(savedFilters)
        ? { ...cloneFilters(this.state.filters), ...(savedFilters as Partial<SearchFilters>) }
        : cloneFilters(this.state.filters);

    const client = await this.deps.client();
    if (stale()) return;
    this.dropPendingItems();
    const run: Run = { generation: ++this.generation, controller: new AbortController(), history: null };
    this.current = run;
    this.yearless = new Set();
    const items = Array.isArray(saved.items) ? saved.items : [];
    this.set({
      filters,
      filtersRevision: this.state.filtersRevision + 1,
      items,
      running: true,
      finished: false,
      status: pageText("search.status.resuming"),
    });

    const shown = await identitiesOf(items);
    const accessToken = (await this.freshToken(client)) ?? "";
    if (!this.isCurrent(run)) return;
    try {
      await this.deps.runSearch({
        userId,
        filters,
        backend: "catalog-hybrid",
        resumeSearchId: id,
        accessToken,
        refreshAccessToken: () => this.refreshToken(client),
        signal: run.controller.signal,
        onStatus: (p) => {
          if (!this.isCurrent(run)) return;
          this.set({
            foundCount: asCount(p.found) ?? this.state.foundCount,
            processedCount: asCount(p.processed) ?? this.state.processedCount,
            status: typeof p.message === "string" ? p.message : this.state.status,
          });
        },
        onItem: (p) => {
          if (!this.isCurrent(run)) return;
          const card = cardOf(p);
          if (!card || !firstOfItsRelease(shown, card)) return;
          this.appendItem(card);
        },
        onDone: (p) => {
          if (!this.isCurrent(run)) return;
          this.current = null;
          this.set({ running: false, finished: true, foundCount: asCount(p.found) ?? 0, status: finishedText(p.found) });
        },
      });
    } catch (error) {
      if (run.controller.signal.aborted || !this.isCurrent(run)) return;
      this.current = null;
      this.set({ running: false, status: errorText(error, pageText("search.status.resumeError")) });
    }
  }

  /** The status text when saved filters could not be read. */
  showLoadFailure() {
    this.set({ status: pageText("search.status.savedFiltersError") });
  }

  private applyStatus(p: RunPayload) {
    const s = this.state;
    const page = asCount(p.page);
    const total = asCount(p.total_pages);
    const found = asCount(p.found);
    const processed = asCount(p.processed);
    const next = {
      page: page ?? s.pageInfo.page,
      total: total ?? s.pageInfo.total,
      found: found ?? s.foundCount,
      processed: processed ?? s.processedCount,
    };
    let status = s.status;
    if (typeof p.message === "string") status = p.message;
    else if ("page" in p || "total_pages" in p || "processed" in p || "found" in p)
      status = pageText("search.status.progress", { page: next.page, total: next.total, processed: next.processed, found: next.found });
    this.set({
      pageInfo: { page: next.page, total: next.total },
      foundCount: next.found,
      processedCount: next.processed,
      status,
    });
  }

  private reportIfYearless(client: AccountClient, card: SearchCard) {
    if ((card.year !== null && card.year !== undefined && card.year !== 0) || !card.uri || this.yearless.has(card.uri)) return;
    this.yearless.add(card.uri);
    reportYearlessHit(client, card).catch(() => {});
  }

  private async freshToken(client: AccountClient): Promise<string | null> {
    try {
      return (await getFreshSession(client))?.access_token ?? null;
    } catch {
      return null;
    }
  }

  private async refreshToken(client: AccountClient): Promise<string> {
    try {
      const { data, error } = await client.auth.refreshSession();
      if (!error && data.session?.access_token) return data.session.access_token;
    } catch {
      // Fall back to the session as it is.
    }
    return (await this.freshToken(client)) ?? "";
  }
}

/** The one store of the loaded application. */
export const searchStore = new SearchStore();
