/**
 * The jobs that download and refresh a saved seller's whole inventory page by
 * page (with checkpoints in the local cache, so an interrupted job resumes),
 * and the searches over a seller's saved listings, re-checked live. Outside
 * React, so that they outlive any page.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { errorText } from "@/lib/errorText";
import type { Translate } from "@/lib/i18n/translate";
import { invoke } from "@/lib/native";
import { isAbortError } from "@/lib/search/runCore";
import { runSavedSellerVerification, runSellerInventorySearch } from "@/lib/search/runSearch";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import { Store, type Schedule } from "@/lib/store";
import {
  addSavedSeller,
  defaultSellerFilters,
  isId,
  listForSaleListingIds,
  markSellerRefreshed,
  querySavedSellerReleases,
  retireUnseenReleases,
  touchSellerRelease,
  upsertSellerReleases,
  type SellerFilters,
  type StaticSellerFilters,
} from "./rows";

export type JobStatus = "running" | "done" | "error" | "stopped";

export interface SellerDownload {
  username: string;
  mode: "saving" | "refreshing";
  page: number;
  totalPages: number;
  totalItems: number;
  processedCount: number;
  savedCount: number;
  etaSeconds: number | null;
  status: JobStatus;
  message: string;
}

export interface SavedSellerSearch {
  username: string;
  status: JobStatus;
  processed: number;
  total: number;
  found: number;
  results: SearchCard[];
  message: string;
}

export interface StartDownloadOptions {
  userId: string;
  username: string;
  alreadySaved: boolean;
  onSettled?: () => void;
}

export interface StartSavedSearchOptions {
  userId: string;
  username: string;
  staticFilters: StaticSellerFilters;
  dynamicFilters: SellerFilters;
}

interface SellerRefreshProgress {
  sellerUsername: string;
  nextPage: number;
  totalPages: number;
  seenCount: number;
  startedAt: string;
}

export interface SellerDownloadsState {
  downloads: ReadonlyMap<string, SellerDownload>;
  savedSearches: ReadonlyMap<string, SavedSellerSearch>;
}


const sessionExpiredText = "La sesion ha caducado. Vuelve a iniciar sesion.";
const entryLifetimeMs = 6000;
const pageSize = 100;

const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/**
 * True for the native seller run's "not found" text ("No se encontro ningun vendedor ...")
 * and its English counterpart.
 */
export function isSellerNotFound(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("no encontro") || lower.includes("no se encontro") || lower.includes("no seller found");
}

/** The user's words for a failed job: the seller not found, the failure's own text, or the general one. */
function jobFailureText(error: unknown, t: Translate): string {
  const text = errorText(error, "");
  if (isSellerNotFound(text)) return t("sellers.notFound");
  return text || t("sellers.saveError");
}

/** Estimated seconds left: null while unknown, 0 once every listing is processed. */
export function estimateSeconds(totalItems: number, processedCount: number, processed: number, elapsedSeconds: number): number | null {
  const rate = processed / Math.max(1, elapsedSeconds);
  if (totalItems > processedCount && rate > 0) return Math.round((totalItems - processedCount) / rate);
  if (totalItems > 0 && processedCount >= totalItems) return 0;
  return null;
}

export interface SellerDownloadsDeps {
  /** The account client; its code may still have to load. */
  client: () => SupabaseClient | Promise<SupabaseClient>;
  t: () => Translate;
  locale: () => string;
  /** When gathered progress and cards reach the listeners; the next task unless a test says otherwise. */
  schedule?: Schedule;
}

interface DownloadPatch {
  username: string;
  patch: Partial<SellerDownload>;
}

interface FoundCard {
  username: string;
  controller: AbortController;
  card: SearchCard;
}

/** The jobs and searches of saved sellers, outside React so that they outlive any page. */
export function createSellerDownloads(deps: SellerDownloadsDeps) {
  const store = new Store<SellerDownloadsState>({ downloads: new Map(), savedSearches: new Map() }, deps.schedule);
  const inFlight = new Set<string>();
  const jobControllers = new Map<string, AbortController>();
  const searchControllers = new Map<string, AbortController>();
  // The attempt each seller's entry belongs to, and its pending removal.
  const attempts = new Map<string, number>();
  const removals = new Map<string, ReturnType<typeof setTimeout>>();
  let attemptCounter = 0;

  const withDownloads = (state: SellerDownloadsState, patches: readonly DownloadPatch[]): Partial<SellerDownloadsState> => {
    let downloads: Map<string, SellerDownload> | null = null;
    for (const { username, patch } of patches) {
      const current = (downloads ?? state.downloads).get(username);
      if (!current) continue;
      downloads ??= new Map(state.downloads);
      downloads.set(username, { ...current, ...patch });
    }
    return downloads ? { downloads } : {};
  };

  // Progress comes once per listing: it reaches the listeners once per task.
  const progress = store.batch<DownloadPatch>(withDownloads);
  const noteProgress = (username: string, patch: Partial<SellerDownload>) => progress.push({ username, patch });
  const setDownload = (username: string, patch: Partial<SellerDownload>) => store.set((state) => withDownloads(state, [{ username, patch }]));

  const removeDownload = (username: string) => {
    if (!store.getSnapshot().downloads.has(username)) return;
    store.set((state) => {
      const downloads = new Map(state.downloads);
      downloads.delete(username);
      return { downloads };
    });
  };

  const setSearch = (username: string, entry: SavedSellerSearch | null) => {
    store.set((state) => {
      const savedSearches = new Map(state.savedSearches);
      if (entry) savedSearches.set(username, entry);
      else savedSearches.delete(username);
      return { savedSearches };
    });
  };

  // A saved search's cards, appended together once per task; those of a replaced search are dropped.
  const found = store.batch<FoundCard>((state, cards) => {
    const bySeller = new Map<string, SearchCard[]>();
    for (const { username, controller, card } of cards) {
      if (searchControllers.get(username) !== controller) continue;
      const list = bySeller.get(username);
      if (list) list.push(card);
      else bySeller.set(username, [card]);
    }
    let savedSearches: Map<string, SavedSellerSearch> | null = null;
    for (const [username, list] of bySeller) {
      const current = state.savedSearches.get(username);
      if (!current) continue;
      savedSearches ??= new Map(state.savedSearches);
      savedSearches.set(username, { ...current, results: current.results.concat(list) });
    }
    return savedSearches ? { savedSearches } : {};
  });

  function startDownload({ userId, username, alreadySaved, onSettled }: StartDownloadOptions) {
    if (inFlight.has(username)) return;
    inFlight.add(username);
    const attempt = ++attemptCounter;
    attempts.set(username, attempt);
    const pendingRemoval = removals.get(username);
    if (pendingRemoval !== undefined) clearTimeout(pendingRemoval);
    removals.delete(username);
    // The controller exists before anything else, so a stop pressed at once is not lost.
    const controller = new AbortController();
    jobControllers.set(username, controller);
    const downloads = new Map(store.getSnapshot().downloads);
    downloads.set(username, {
      username,
      mode: alreadySaved ? "refreshing" : "saving",
      page: 0,
      totalPages: 0,
      totalItems: 0,
      processedCount: 0,
      savedCount: 0,
      etaSeconds: null,
      status: "running",
      message: alreadySaved ? `Refrescando ${username}...` : `Guardando ${username}...`,
    });
    store.set({ downloads });

    void runJob(userId, username, alreadySaved, controller.signal).finally(() => {
      inFlight.delete(username);
      if (jobControllers.get(username) === controller) jobControllers.delete(username);
      try {
        onSettled?.();
      } catch {
        // The caller's reload is its own business.
      }
      const timer = setTimeout(() => {
        removals.delete(username);
        if (attempts.get(username) !== attempt) return;
        attempts.delete(username);
        removeDownload(username);
      }, entryLifetimeMs);
      removals.set(username, timer);
    });
  }

  async function runJob(userId: string, username: string, alreadySaved: boolean, signal: AbortSignal): Promise<void> {
    const t = deps.t;
    // The account client, loaded before the job's first request.
    let account: SupabaseClient | null = null;
    const client = () => account as SupabaseClient;
    let saved = 0;
    let chain: Promise<void> = Promise.resolve();
    let pageCards: SearchCard[] = [];
    let pageIds: number[] = [];
    const stopIfAborted = () => {
      if (signal.aborted) throw new DOMException("Search aborted", "AbortError");
    };

    // One page's cards: known listings get their price, condition and time; the others are written whole.
    const writeCards = async (cards: readonly SearchCard[]) => {
      const unchanged = cards.filter((card) => card.unchanged === true && isId(card.listing_id));
      const fresh = cards.filter((card) => card.unchanged !== true);
      await Promise.all([
        ...unchanged.map((card) => touchSellerRelease(client(), userId, card.listing_id as number, card.lowest_price, card.condition)),
        upsertSellerReleases(client(), userId, username, fresh),
      ]);
    };

    try {
      stopIfAborted();
      account = await deps.client();
      const { data } = await client().auth.getSession();
      const token = data.session?.access_token;
      if (!token) throw new Error(sessionExpiredText);

      stopIfAborted();
      let known: number[] = [];
      if (alreadySaved) known = await listForSaleListingIds(client(), userId, username);
      else await addSavedSeller(client(), userId, username);

      stopIfAborted();
      const progress = await invoke<SellerRefreshProgress>("begin_or_resume_seller_refresh", {
        userId,
        sellerUsername: username,
        startedAt: new Date().toISOString(),
      });
      const nextPage = Math.max(1, Math.trunc(num(progress?.nextPage) ?? 1));
      const base = Math.max(0, (nextPage - 1) * pageSize);
      saved = num(progress?.seenCount) ?? 0;
      setDownload(username, {
        page: Math.max(0, nextPage - 1),
        totalPages: num(progress?.totalPages) ?? 0,
        processedCount: base,
        savedCount: saved,
      });

      stopIfAborted();
      const attemptStart = Date.now();
      let totalItems = 0;
      let processed = 0;
      let pagesCompleted = 0;
      let done: Record<string, unknown> | null = null;
      await runSellerInventorySearch({
        userId,
        sellerUsername: username,
        filters: defaultSellerFilters() as SearchFilters,
        fetchVersionCount: true,
        knownListingIds: known,
        startPage: nextPage,
        accessToken: token,
        signal,
        onStatus: (payload) => {
          totalItems = num(payload.total_items) ?? totalItems;
          processed = num(payload.processed) ?? processed;
          const processedCount = totalItems > 0 ? Math.min(totalItems, base + processed) : base + processed;
          const etaSeconds = estimateSeconds(totalItems, processedCount, processed, (Date.now() - attemptStart) / 1000);
          const totalPages = num(payload.total_pages);
          if (totalPages !== undefined) {
            const page = num(payload.page) ?? 0;
            const message =
              typeof payload.message === "string" && payload.message !== ""
                ? payload.message
                : t()("sellers.savedProgress", { page, total: totalPages, count: saved });
            noteProgress(username, { page, totalPages, totalItems, processedCount, etaSeconds, message });
          }
          if (payload.page_completed === true && num(payload.page) !== undefined && totalPages !== undefined) {
            const page = num(payload.page) as number;
            const cards = pageCards;
            const ids = pageIds;
            pageCards = [];
            pageIds = [];
            pagesCompleted += 1;
            // One chain for the whole job: a page's checkpoint only after its own writes and every earlier page's.
            chain = chain
              .then(() => writeCards(cards))
              .then(() =>
                invoke("checkpoint_seller_refresh", {
                  userId,
                  sellerUsername: username,
                  nextPage: page + 1,
                  totalPages,
                  listingIds: ids,
                }),
              )
              .then(() => undefined);
            chain.catch(() => {});
          }
        },
        onItem: (payload) => {
          const card = payload.card as SearchCard | undefined;
          if (!card || !isId(card.listing_id)) return;
          pageIds.push(card.listing_id);
          pageCards.push(card);
          saved += 1;
          noteProgress(username, { savedCount: saved, totalItems });
        },
        onDone: (payload) => {
          done = payload;
        },
      });

      await chain;
      const rest = pageCards;
      pageCards = [];
      pageIds = [];
      await writeCards(rest);
      const reason = (done as Record<string, unknown> | null)?.reason;
      if (reason === "end_pages") {
        // Retiring needs a whole walk of this run: a run that completed no page saw nothing to compare with.
        if (pagesCompleted > 0) {
          await retireUnseenReleases(client(), userId, username, String(progress.startedAt ?? ""));
        }
        await markSellerRefreshed(client(), userId, username);
        await invoke("complete_seller_refresh", { userId, sellerUsername: username });
        setDownload(username, { status: "done", etaSeconds: null, message: t()("sellers.savedDone", { count: saved }) });
      } else if (reason === "inventory_page_limit") {
        await markSellerRefreshed(client(), userId, username);
        await invoke("complete_seller_refresh", { userId, sellerUsername: username });
        const message = (done as Record<string, unknown> | null)?.message;
        const head = typeof message === "string" && message !== "" ? message : "Discogs limit reached.";
        setDownload(username, {
          status: "done",
          etaSeconds: null,
          message: `${head} ${saved.toLocaleString(deps.locale())} releases saved and ready to search.`,
        });
      } else if (reason === "empty_inventory") {
        setDownload(username, { status: "error", etaSeconds: null, message: t()("sellers.emptyInventory") });
      } else {
        setDownload(username, { status: "error", etaSeconds: null, message: t()("sellers.savedIncomplete") });
      }
    } catch (error) {
      await chain.catch(() => {});
      if (signal.aborted || isAbortError(error)) {
        setDownload(username, { status: "stopped", etaSeconds: null, message: t()("sellers.savedStopped", { count: saved }) });
      } else {
        setDownload(username, { status: "error", etaSeconds: null, message: jobFailureText(error, t()) });
      }
    }
  }

  function stopDownload(username: string) {
    jobControllers.get(username)?.abort();
  }

  function startSavedSearch({ userId, username, staticFilters, dynamicFilters }: StartSavedSearchOptions) {
    searchControllers.get(username)?.abort();
    const controller = new AbortController();
    searchControllers.set(username, controller);
    const isCurrent = () => searchControllers.get(username) === controller;
    const write = (patch: Partial<SavedSellerSearch>) => {
      if (!isCurrent()) return;
      store.set((state) => {
        const current = state.savedSearches.get(username);
        if (!current) return {};
        const savedSearches = new Map(state.savedSearches);
        savedSearches.set(username, { ...current, ...patch });
        return { savedSearches };
      });
    };
    setSearch(username, { username, status: "running", processed: 0, total: 0, found: 0, results: [], message: "Checking live..." });

    void (async () => {
      try {
        const rows = await querySavedSellerReleases(await deps.client(), userId, username, staticFilters);
        if (!isCurrent()) return;
        if (controller.signal.aborted) {
          write({ status: "stopped", message: "Search stopped." });
          return;
        }
        const candidates = rows.map((row) => ({
          release_id: row.release_id,
          listing_id: row.listing_id,
          price: row.price,
          condition: row.condition,
          thumb: row.thumb,
          uri: row.uri,
        }));
        write({ total: candidates.length });
        if (candidates.length === 0) {
          write({ status: "done", message: "No results." });
          return;
        }
        await runSavedSellerVerification({
          userId,
          candidates,
          filters: dynamicFilters as SearchFilters,
          signal: controller.signal,
          onStatus: (payload) => {
            const patch: Partial<SavedSellerSearch> = {};
            const processed = num(payload.processed);
            const total = num(payload.total_items);
            const found = num(payload.found);
            if (processed !== undefined) patch.processed = processed;
            if (total !== undefined) patch.total = total;
            if (found !== undefined) patch.found = found;
            if (typeof payload.message === "string") patch.message = payload.message;
            write(patch);
          },
          onItem: (payload) => {
            const card = payload.card as SearchCard | undefined;
            if (card && typeof card === "object" && isCurrent()) found.push({ username, controller, card });
          },
          onDone: (payload) => {
            const cancelled = payload.reason === "cancelled";
            const message = typeof payload.message === "string" && payload.message !== "" ? payload.message : "";
            write({
              status: cancelled ? "stopped" : "done",
              message: message || (cancelled ? "Search stopped." : "Search completed."),
            });
          },
        });
      } catch (error) {
        if (controller.signal.aborted || isAbortError(error)) write({ status: "stopped", message: "Search stopped." });
        else write({ status: "error", message: errorText(error, "The saved seller search failed.") });
      } finally {
        if (isCurrent()) searchControllers.delete(username);
      }
    })();
  }

  function stopSavedSearch(username: string) {
    searchControllers.get(username)?.abort();
  }

  function clearSavedSearch(username: string) {
    searchControllers.get(username)?.abort();
    searchControllers.delete(username);
    if (store.getSnapshot().savedSearches.has(username)) setSearch(username, null);
  }

  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    startDownload,
    stopDownload,
    startSavedSearch,
    stopSavedSearch,
    clearSavedSearch,
  };
}

export type SellerDownloadsStore = ReturnType<typeof createSellerDownloads>;
