/**
 * The download jobs: a saved seller's whole inventory, page by page, with a
 * checkpoint in the local cache after each page so an interrupted job resumes.
 */
import type { AccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { isTextKey, type Translate } from "@/lib/i18n/translate";
import { invoke } from "@/lib/native";
import { nativeTexts } from "@/lib/nativeTexts";
import { isAbortError } from "@/lib/search/runCore";
import { runSellerInventorySearch } from "@/lib/search/runSearch";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import type { Store } from "@/lib/store";
import { pageLimitText } from "./pageValues";
import { num, type SellerDownload, type SellerDownloadsDeps, type SellerDownloadsState, type StartDownloadOptions } from "./jobState";
import {
  addSavedSeller,
  defaultSellerFilters,
  isId,
  listForSaleListingIds,
  markSellerRefreshed,
  retireUnseenReleases,
  touchSellerRelease,
  upsertSellerReleases,
} from "./rows";

interface SellerRefreshProgress {
  sellerUsername: string;
  nextPage: number;
  totalPages: number;
  seenCount: number;
  startedAt: string;
}

const sessionExpiredText = "La sesion ha caducado. Vuelve a iniciar sesion.";
const entryLifetimeMs = 6000;
const pageSize = 100;

/** True for the native seller run's "not found" text, and for the other wordings of a seller not found. */
export function isSellerNotFound(text: string): boolean {
  const lower = text.toLowerCase();
  return text.startsWith(nativeTexts.sellerNotFound) || lower.includes("no encontro") || lower.includes("no seller found");
}

/** The user's words for a failed job: the seller not found, the failure's own text, or the general one. */
function jobFailureText(error: unknown, t: Translate): string {
  const text = errorText(error, "");
  if (isSellerNotFound(text)) return t("sellers.notFound");
  if (isTextKey(text)) return t(text);
  return text || t("sellers.saveError");
}

/** Estimated seconds left: null while unknown, 0 once every listing is processed. */
export function estimateSeconds(totalItems: number, processedCount: number, processed: number, elapsedSeconds: number): number | null {
  const rate = processed / Math.max(1, elapsedSeconds);
  if (totalItems > processedCount && rate > 0) return Math.round((totalItems - processedCount) / rate);
  if (totalItems > 0 && processedCount >= totalItems) return 0;
  return null;
}

interface DownloadPatch {
  username: string;
  patch: Partial<SellerDownload>;
}

/** The jobs' entries in the shared store: progress gathered once per task, other changes at once. */
function downloadEntries(store: Store<SellerDownloadsState>) {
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
  return {
    /** A new entry for a job just started, in place of any earlier one of the seller. */
    open(username: string, alreadySaved: boolean) {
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
    },
    note: (username: string, patch: Partial<SellerDownload>) => progress.push({ username, patch }),
    set: (username: string, patch: Partial<SellerDownload>) => store.set((state) => withDownloads(state, [{ username, patch }])),
    remove(username: string) {
      if (!store.getSnapshot().downloads.has(username)) return;
      store.set((state) => {
        const downloads = new Map(state.downloads);
        downloads.delete(username);
        return { downloads };
      });
    },
  };
}

type DownloadEntries = ReturnType<typeof downloadEntries>;

interface JobEnd {
  client: AccountClient;
  userId: string;
  username: string;
  saved: number;
  pagesCompleted: number;
  startedAt: string;
  done: Record<string, unknown> | null;
  /** The inventory's size as the run's statuses told it; 0 when unknown. */
  totalItems: number;
  /** Read when the text is written, in the page's language of that moment. */
  t: () => Translate;
  locale: () => string;
}

/** How a finished run leaves its entry; a whole walk first retires the listings it did not see. */
async function closeJob({ client, userId, username, saved, pagesCompleted, startedAt, done, totalItems, t, locale }: JobEnd): Promise<Partial<SellerDownload>> {
  const reason = done?.reason;
  if (reason === "end_pages") {
    // Retiring needs a whole walk of this run: a run that completed no page saw nothing to compare with.
    if (pagesCompleted > 0) await retireUnseenReleases(client, userId, username, startedAt);
    await markSellerRefreshed(client, userId, username);
    await invoke("complete_seller_refresh", { userId, sellerUsername: username });
    return { status: "done", etaSeconds: null, message: t()("sellers.savedDone", { count: saved }) };
  }
  if (reason === "inventory_page_limit") {
    await markSellerRefreshed(client, userId, username);
    await invoke("complete_seller_refresh", { userId, sellerUsername: username });
    const head = pageLimitText(t(), locale(), totalItems, done?.message);
    return { status: "done", etaSeconds: null, message: `${head} ${t()("sellers.readyToSearch", { count: saved.toLocaleString(locale()) })}` };
  }
  if (reason === "empty_inventory") return { status: "error", etaSeconds: null, message: t()("sellers.emptyInventory") };
  return { status: "error", etaSeconds: null, message: t()("sellers.savedIncomplete") };
}

/** One job's start: its session, what it knows of the seller, and where an earlier attempt left off. */
interface PreparedJob {
  client: AccountClient;
  token: string;
  known: number[];
  startedAt: string;
  nextPage: number;
  /** Listings processed before this attempt: every page before `nextPage`. */
  base: number;
  saved: number;
  totalPages: number;
}

async function prepareJob(deps: SellerDownloadsDeps, job: DownloadJob, stopIfAborted: () => void): Promise<PreparedJob> {
  const { userId, username } = job;
  stopIfAborted();
  const client = await deps.client();
  const { data } = await client.auth.getSession();
  const token = data.session?.access_token;
  if (!token) throw new Error(sessionExpiredText);

  stopIfAborted();
  let known: number[] = [];
  if (job.alreadySaved) known = await listForSaleListingIds(client, userId, username);
  else await addSavedSeller(client, userId, username);

  stopIfAborted();
  const progress = await invoke<SellerRefreshProgress>("begin_or_resume_seller_refresh", {
    userId,
    sellerUsername: username,
    startedAt: new Date().toISOString(),
  });
  const nextPage = Math.max(1, Math.trunc(num(progress?.nextPage) ?? 1));
  return {
    client,
    token,
    known,
    startedAt: String(progress.startedAt ?? ""),
    nextPage,
    base: Math.max(0, (nextPage - 1) * pageSize),
    saved: num(progress?.seenCount) ?? 0,
    totalPages: num(progress?.totalPages) ?? 0,
  };
}

/**
 * A job's writes to the account service, on one chain for the whole job: a
 * page's checkpoint in the local cache only after its own writes and every
 * earlier page's.
 */
function pageWrites(client: AccountClient, userId: string, username: string) {
  let chain: Promise<void> = Promise.resolve();
  let cards: SearchCard[] = [];
  let ids: number[] = [];
  let completed = 0;
  const take = () => {
    const taken = { cards, ids };
    cards = [];
    ids = [];
    return taken;
  };
  // Known listings get their price, condition and time; the others are written whole.
  const write = async (list: readonly SearchCard[]) => {
    const unchanged = list.filter((card) => card.unchanged === true && isId(card.listing_id));
    const fresh = list.filter((card) => card.unchanged !== true);
    await Promise.all([
      ...unchanged.map((card) => touchSellerRelease(client, userId, card.listing_id as number, card.lowest_price, card.condition)),
      upsertSellerReleases(client, userId, username, fresh),
    ]);
  };
  return {
    get pagesCompleted() {
      return completed;
    },
    add(card: SearchCard & { listing_id: number }) {
      ids.push(card.listing_id);
      cards.push(card);
    },
    pageCompleted(page: number, totalPages: number) {
      const done = take();
      completed += 1;
      chain = chain
        .then(() => write(done.cards))
        .then(() =>
          invoke("checkpoint_seller_refresh", { userId, sellerUsername: username, nextPage: page + 1, totalPages, listingIds: done.ids }),
        )
        .then(() => undefined);
      chain.catch(() => {});
    },
    /** Every completed page's writes, then the cards of the page the run ended in. */
    async finish() {
      await chain;
      await write(take().cards);
    },
    /** The writes under way, whatever their outcome. */
    settle: () => chain.catch(() => {}),
  };
}

/** The entry's figures from the run's statuses and cards, for one attempt. */
function attemptProgress(prepared: PreparedJob, t: () => Translate) {
  const startedAt = Date.now();
  let totalItems = 0;
  let processed = 0;
  let saved = prepared.saved;
  return {
    get saved() {
      return saved;
    },
    get totalItems() {
      return totalItems;
    },
    /** The entry's change for a status; null when it carries no page count. */
    status(payload: Record<string, unknown>): Partial<SellerDownload> | null {
      totalItems = num(payload.total_items) ?? totalItems;
      processed = num(payload.processed) ?? processed;
      const base = prepared.base;
      const processedCount = totalItems > 0 ? Math.min(totalItems, base + processed) : base + processed;
      const etaSeconds = estimateSeconds(totalItems, processedCount, processed, (Date.now() - startedAt) / 1000);
      const totalPages = num(payload.total_pages);
      if (totalPages === undefined) return null;
      const page = num(payload.page) ?? 0;
      const message =
        typeof payload.message === "string" && payload.message !== ""
          ? payload.message
          : t()("sellers.savedProgress", { page, total: totalPages, count: saved });
      return { page, totalPages, totalItems, processedCount, etaSeconds, message };
    },
    /** The entry's change for one more saved listing. */
    item(): Partial<SellerDownload> {
      saved += 1;
      return { savedCount: saved, totalItems };
    },
  };
}

interface DownloadJob {
  userId: string;
  username: string;
  alreadySaved: boolean;
  signal: AbortSignal;
}

/** One job from its start to its entry's last words; it never throws. */
async function runDownloadJob(job: DownloadJob, deps: SellerDownloadsDeps, entries: DownloadEntries): Promise<void> {
  const { userId, username, signal } = job;
  const t = deps.t;
  const stopIfAborted = () => {
    if (signal.aborted) throw new DOMException("Search aborted", "AbortError");
  };
  let saved = 0;
  let writes: ReturnType<typeof pageWrites> | null = null;
  try {
    const prepared = await prepareJob(deps, job, stopIfAborted);
    saved = prepared.saved;
    writes = pageWrites(prepared.client, userId, username);
    entries.set(username, {
      page: prepared.nextPage - 1,
      totalPages: prepared.totalPages,
      processedCount: prepared.base,
      savedCount: saved,
    });

    stopIfAborted();
    const attempt = attemptProgress(prepared, t);
    const pages = writes;
    let done: Record<string, unknown> | null = null;
    await runSellerInventorySearch({
      userId,
      sellerUsername: username,
      filters: defaultSellerFilters() as SearchFilters,
      fetchVersionCount: true,
      knownListingIds: prepared.known,
      startPage: prepared.nextPage,
      accessToken: prepared.token,
      signal,
      onStatus: (payload) => {
        const patch = attempt.status(payload);
        if (patch) entries.note(username, patch);
        const page = num(payload.page);
        const totalPages = num(payload.total_pages);
        if (payload.page_completed === true && page !== undefined && totalPages !== undefined) pages.pageCompleted(page, totalPages);
      },
      onItem: (payload) => {
        const card = payload.card as SearchCard | undefined;
        if (!card || !isId(card.listing_id)) return;
        pages.add(card as SearchCard & { listing_id: number });
        entries.note(username, attempt.item());
        saved = attempt.saved;
      },
      onDone: (payload) => {
        done = payload;
      },
    });

    await pages.finish();
    const ending = await closeJob({
      client: prepared.client,
      userId,
      username,
      saved,
      pagesCompleted: pages.pagesCompleted,
      startedAt: prepared.startedAt,
      done,
      totalItems: attempt.totalItems,
      t: deps.t,
      locale: deps.locale,
    });
    entries.set(username, ending);
  } catch (error) {
    await writes?.settle();
    if (signal.aborted || isAbortError(error)) {
      entries.set(username, { status: "stopped", etaSeconds: null, message: t()("sellers.savedStopped", { count: saved }) });
    } else {
      entries.set(username, { status: "error", etaSeconds: null, message: jobFailureText(error, t()) });
    }
  }
}

/** Starts and stops the jobs; each seller has one job at a time, and its entry goes a while after its attempt ends. */
export function createDownloadJobs(store: Store<SellerDownloadsState>, deps: SellerDownloadsDeps) {
  const entries = downloadEntries(store);
  const inFlight = new Set<string>();
  const jobControllers = new Map<string, AbortController>();
  // The attempt each seller's entry belongs to, and its pending removal.
  const attempts = new Map<string, number>();
  const removals = new Map<string, ReturnType<typeof setTimeout>>();
  let attemptCounter = 0;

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
    entries.open(username, alreadySaved);

    void runDownloadJob({ userId, username, alreadySaved, signal: controller.signal }, deps, entries).finally(() => {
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
        entries.remove(username);
      }, entryLifetimeMs);
      removals.set(username, timer);
    });
  }

  function stopDownload(username: string) {
    jobControllers.get(username)?.abort();
  }

  return { startDownload, stopDownload };
}
