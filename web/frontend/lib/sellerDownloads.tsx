"use client";
/**
 * Saved sellers: their rows in the account service, the jobs that download
 * and refresh a seller's whole inventory page by page (with checkpoints in
 * the local cache, so an interrupted job resumes), and the searches over a
 * seller's saved listings, re-checked live. The provider lives in the root
 * layout, so jobs go on while the user visits other pages.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { invoke } from "@/lib/native";
import { isAbortError } from "@/lib/search/runCore";
import { runSavedSellerVerification, runSellerInventorySearch } from "@/lib/search/runSearch";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";

// ---------------------------------------------------------------- default filters

/** The filters of a download: nothing filtered out. */
export function defaultSellerFilters(): Omit<SearchFilters, "new_releases_only"> {
  return {
    year_start: 0,
    year_end: 9999,
    have_min: 0,
    have_max: 0,
    want_min: 0,
    want_max: 0,
    max_versions: 0,
    countries_selected: [],
    exclude_countries: [],
    formats_selected: [],
    type_selected: "Todos",
    genres: [],
    styles: [],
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
    not_on_label_only: false,
    exclude_various: false,
    exclude_white_label: false,
    exclude_no_photo: false,
    rating_min: 0,
    rating_max: 0,
    sort_by: "relevance",
  };
}

/** The seller searches' filters: every key but new_releases_only, which the native side takes as false. */
export type SellerFilters = ReturnType<typeof defaultSellerFilters>;

// ---------------------------------------------------------------- account-service operations

const rangeSize = 1000;

function failed(error: unknown): Error {
  return new Error(errorText(error, "El servicio de cuentas no respondio como se esperaba."));
}

function check<T>(answer: { data: T; error: unknown }): T {
  if (answer.error) throw failed(answer.error);
  return answer.data;
}

/** Reads every row of a query in ranges of 1000, until a range comes back short. */
async function readAll<R>(range: (from: number, to: number) => PromiseLike<{ data: R[] | null; error: unknown }>): Promise<R[]> {
  const rows: R[] = [];
  for (let from = 0; ; from += rangeSize) {
    const page = check(await range(from, from + rangeSize - 1)) ?? [];
    rows.push(...page);
    if (page.length < rangeSize) return rows;
  }
}

/** A Postgres array literal: each value quoted, so commas and braces in names stay inside their value. */
function arrayLiteral(values: readonly string[]): string {
  return `{${values.map((v) => `"${v.replace(/["\\]/g, "\\$&")}"`).join(",")}}`;
}

export interface SavedSeller {
  seller_username: string;
  added_at: string | null;
  last_refreshed_at: string | null;
}

export async function listSavedSellers(client: SupabaseClient, userId: string): Promise<SavedSeller[]> {
  const rows = check(
    await client
      .from("user_saved_sellers")
      .select("seller_username,added_at,last_refreshed_at")
      .eq("user_id", userId)
      .order("added_at", { ascending: false }),
  );
  return (rows ?? []) as SavedSeller[];
}

export async function addSavedSeller(client: SupabaseClient, userId: string, seller: string): Promise<void> {
  const saved = await listSavedSellers(client, userId);
  if (saved.some((row) => row.seller_username === seller)) return;
  check(await client.from("user_saved_sellers").insert({ user_id: userId, seller_username: seller }));
}

export async function markSellerRefreshed(client: SupabaseClient, userId: string, seller: string): Promise<void> {
  check(
    await client
      .from("user_saved_sellers")
      .update({ last_refreshed_at: new Date().toISOString() })
      .eq("user_id", userId)
      .eq("seller_username", seller),
  );
}

export async function deleteSavedSeller(client: SupabaseClient, userId: string, seller: string): Promise<void> {
  check(await client.from("user_saved_seller_releases").delete().eq("user_id", userId).eq("seller_username", seller));
  check(await client.from("user_saved_sellers").delete().eq("user_id", userId).eq("seller_username", seller));
}

const isId = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export async function upsertSellerReleases(
  client: SupabaseClient,
  userId: string,
  seller: string,
  cards: readonly SearchCard[],
): Promise<void> {
  const now = new Date().toISOString();
  const rows = cards
    .filter((card) => isId(card.listing_id) && isId(card.release_id))
    .map((card) => ({
      user_id: userId,
      seller_username: seller,
      listing_id: card.listing_id,
      release_id: card.release_id,
      title: card.title,
      artist: card.artist,
      year: card.year,
      genres: card.genres,
      styles: card.styles,
      formats: card.formats,
      country: card.country,
      rating: card.rating,
      price: card.lowest_price,
      condition: card.condition ?? null,
      version_count: card.version_count ?? null,
      thumb: card.thumb,
      uri: card.uri,
      still_for_sale: true,
      last_seen_at: now,
    }));
  if (rows.length === 0) return;
  check(await client.from("user_saved_seller_releases").upsert(rows, { onConflict: "user_id,listing_id" }));
}

export async function touchSellerRelease(
  client: SupabaseClient,
  userId: string,
  listingId: number,
  price: number | null | undefined,
  condition: string | null | undefined,
): Promise<void> {
  check(
    await client
      .from("user_saved_seller_releases")
      .update({ price: price ?? null, condition: condition ?? null, still_for_sale: true, last_seen_at: new Date().toISOString() })
      .eq("user_id", userId)
      .eq("listing_id", listingId),
  );
}

export async function listForSaleListingIds(client: SupabaseClient, userId: string, seller: string): Promise<number[]> {
  const rows = await readAll<{ listing_id: unknown }>((from, to) =>
    client
      .from("user_saved_seller_releases")
      .select("listing_id")
      .eq("user_id", userId)
      .eq("seller_username", seller)
      .eq("still_for_sale", true)
      .order("listing_id", { ascending: true })
      .range(from, to),
  );
  return rows.map((row) => Number(row.listing_id)).filter((id) => Number.isFinite(id));
}

export async function countForSaleBySeller(client: SupabaseClient, userId: string): Promise<Record<string, number>> {
  const rows = await readAll<{ seller_username: string; listing_id: unknown }>((from, to) =>
    client
      .from("user_saved_seller_releases")
      .select("seller_username,listing_id")
      .eq("user_id", userId)
      .eq("still_for_sale", true)
      .order("listing_id", { ascending: true })
      .range(from, to),
  );
  const counts: Record<string, number> = {};
  for (const row of rows) counts[row.seller_username] = (counts[row.seller_username] ?? 0) + 1;
  return counts;
}

export async function retireUnseenReleases(client: SupabaseClient, userId: string, seller: string, startedAt: string): Promise<void> {
  check(
    await client
      .from("user_saved_seller_releases")
      .update({ still_for_sale: false })
      .eq("user_id", userId)
      .eq("seller_username", seller)
      .eq("still_for_sale", true)
      .lt("last_seen_at", startedAt),
  );
}

/** The filters that pick a seller's saved rows before the live re-check. */
export interface StaticSellerFilters {
  year_start: number;
  year_end: number;
  sin_anyo: boolean;
  rating_min: number;
  rating_max: number;
  precio_minimo: number;
  precio_maximo: number;
  max_versions: number;
  genres: readonly string[];
  styles: readonly string[];
  countries_selected: readonly string[];
  formats_selected: readonly string[];
  solo_en_venta: boolean;
}

export interface SavedSellerRelease {
  listing_id: number;
  release_id: number;
  title: string | null;
  artist: string | null;
  year: number | null;
  genres: string[] | null;
  styles: string[] | null;
  formats: string[] | null;
  country: string | null;
  rating: number | null;
  price: number | null;
  condition: string | null;
  version_count: number | null;
  thumb: string | null;
  uri: string | null;
  still_for_sale: boolean;
}

const releaseColumns =
  "listing_id,release_id,title,artist,year,genres,styles,formats,country,rating,price,condition,version_count,thumb,uri,still_for_sale";

export async function querySavedSellerReleases(
  client: SupabaseClient,
  userId: string,
  seller: string,
  filters: StaticSellerFilters,
): Promise<SavedSellerRelease[]> {
  return readAll<SavedSellerRelease>((from, to) => {
    let query = client.from("user_saved_seller_releases").select(releaseColumns).eq("user_id", userId).eq("seller_username", seller);
    if (filters.sin_anyo) query = query.is("year", null);
    else query = query.gte("year", filters.year_start).lte("year", filters.year_end);
    if (filters.rating_min > 0) query = query.gte("rating", filters.rating_min);
    if (filters.rating_max > 0) query = query.lte("rating", filters.rating_max);
    if (filters.precio_minimo > 0) query = query.gte("price", filters.precio_minimo);
    if (filters.precio_maximo > 0) query = query.lte("price", filters.precio_maximo);
    if (filters.max_versions > 0) query = query.lte("version_count", filters.max_versions);
    if (filters.genres.length > 0) query = query.overlaps("genres", arrayLiteral(filters.genres));
    if (filters.styles.length > 0) query = query.overlaps("styles", arrayLiteral(filters.styles));
    if (filters.countries_selected.length > 0) query = query.in("country", [...filters.countries_selected]);
    if (filters.formats_selected.length > 0) query = query.overlaps("formats", arrayLiteral(filters.formats_selected));
    if (filters.solo_en_venta) query = query.eq("still_for_sale", true);
    return query.order("year", { ascending: false }).order("listing_id", { ascending: true }).range(from, to);
  });
}

// ---------------------------------------------------------------- the jobs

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

export interface SellerDownloadsValue extends SellerDownloadsState {
  startDownload: (options: StartDownloadOptions) => void;
  stopDownload: (username: string) => void;
  startSavedSearch: (options: StartSavedSearchOptions) => void;
  stopSavedSearch: (username: string) => void;
  clearSavedSearch: (username: string) => void;
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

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
  client: () => SupabaseClient;
  t: () => Translate;
  locale: () => string;
}

/** The jobs and searches of saved sellers, outside React so that they outlive any page. */
export function createSellerDownloads(deps: SellerDownloadsDeps) {
  let state: SellerDownloadsState = { downloads: new Map(), savedSearches: new Map() };
  const listeners = new Set<() => void>();
  const inFlight = new Set<string>();
  const jobControllers = new Map<string, AbortController>();
  const searchControllers = new Map<string, AbortController>();
  // The attempt each seller's entry belongs to, and its pending removal.
  const attempts = new Map<string, number>();
  const removals = new Map<string, ReturnType<typeof setTimeout>>();
  let attemptCounter = 0;

  const emit = () => {
    for (const listener of listeners) listener();
  };

  const setDownload = (username: string, patch: Partial<SellerDownload>) => {
    const current = state.downloads.get(username);
    if (!current) return;
    const downloads = new Map(state.downloads);
    downloads.set(username, { ...current, ...patch });
    state = { ...state, downloads };
    emit();
  };

  const removeDownload = (username: string) => {
    if (!state.downloads.has(username)) return;
    const downloads = new Map(state.downloads);
    downloads.delete(username);
    state = { ...state, downloads };
    emit();
  };

  const setSearch = (username: string, entry: SavedSellerSearch | null) => {
    const savedSearches = new Map(state.savedSearches);
    if (entry) savedSearches.set(username, entry);
    else savedSearches.delete(username);
    state = { ...state, savedSearches };
    emit();
  };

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
    const downloads = new Map(state.downloads);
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
    state = { ...state, downloads };
    emit();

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
    const client = deps.client;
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
            setDownload(username, { page, totalPages, totalItems, processedCount, etaSeconds, message });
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
          setDownload(username, { savedCount: saved, totalItems });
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
    let entry: SavedSellerSearch = { username, status: "running", processed: 0, total: 0, found: 0, results: [], message: "Checking live..." };
    const write = (patch: Partial<SavedSellerSearch>) => {
      if (!isCurrent()) return;
      entry = { ...entry, ...patch };
      setSearch(username, entry);
    };
    setSearch(username, entry);

    void (async () => {
      try {
        const rows = await querySavedSellerReleases(deps.client(), userId, username, staticFilters);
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
            if (card && typeof card === "object") write({ results: [...entry.results, card] });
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
    if (state.savedSearches.has(username)) setSearch(username, null);
  }

  return {
    getSnapshot: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    startDownload,
    stopDownload,
    startSavedSearch,
    stopSavedSearch,
    clearSavedSearch,
  };
}

export type SellerDownloadsStore = ReturnType<typeof createSellerDownloads>;

// ---------------------------------------------------------------- the provider

const SellerDownloadsContext = createContext<SellerDownloadsStore | null>(null);

export function SellerDownloadsProvider({ children }: { children: ReactNode }) {
  const { t, language } = useAppLanguage();
  const texts = useRef({ t, language });
  useEffect(() => {
    texts.current = { t, language };
  }, [t, language]);
  const [store] = useState(() =>
    createSellerDownloads({
      client: getAccountClient,
      t: () => texts.current.t,
      locale: () => (texts.current.language === "es" ? "es-ES" : "en-GB"),
    }),
  );
  return <SellerDownloadsContext.Provider value={store}>{children}</SellerDownloadsContext.Provider>;
}

export function useSellerDownloads(): SellerDownloadsValue {
  const store = useContext(SellerDownloadsContext);
  if (!store) throw new Error("useSellerDownloads must be used within SellerDownloadsProvider");
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
  return {
    downloads: snapshot.downloads,
    savedSearches: snapshot.savedSearches,
    startDownload: store.startDownload,
    stopDownload: store.stopDownload,
    startSavedSearch: store.startSavedSearch,
    stopSavedSearch: store.stopSavedSearch,
    clearSavedSearch: store.clearSavedSearch,
  };
}
