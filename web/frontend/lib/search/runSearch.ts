/** The runs of the "discogs-search" family, and the choice of run path for an engine. */
import { invoke } from "@/lib/native";
import { nativeTexts } from "@/lib/nativeTexts";
import { runCatalogStream } from "./catalogStream";
import { hasLocalCatalogDsn, loadLocalDiscogsToken } from "./credentials";
import { pageText } from "@/lib/i18n/pageText";
import { catalogServerUrl, requireCatalogServer, type Engine } from "./engines";
import type { SearchFilters } from "./filters";
import { runCore, type RunPayload, type StallTexts } from "./runCore";

export const SEARCH_EVENT = "discogs-search";
const cancelCommand = "cancel_discogs_search";

export interface RunCallbacks {
  signal?: AbortSignal;
  onStatus?: (payload: RunPayload) => void;
  onItem?: (payload: RunPayload) => void;
  onDone?: (payload: RunPayload) => void;
}

export interface SearchRunOptions extends RunCallbacks {
  userId: string;
  filters: SearchFilters;
  backend?: string;
  accessToken?: string;
  refreshAccessToken?: () => Promise<string>;
  resumeSearchId?: string;
}

/** The native start commands of the Discogs engines and the id prefix each one answers. */
export const nativeStarts = {
  start_discogs_search: "search-",
  start_catalog_search: "catalog-search-",
  start_hybrid_search: "hybrid-search-",
} as const;
export type NativeStartCommand = keyof typeof nativeStarts;

function nativeStall(engine: Engine): StallTexts {
  const label = pageText(`run.engine.${engine}`);
  return {
    firstWait: pageText("run.stallFirstWait", { engine: label }),
    inProgress: pageText("run.stallInProgress", { engine: label }),
    started: pageText("run.stallStarted", { engine: label }),
  };
}

const engineOfCommand: Record<NativeStartCommand, Engine> = {
  start_discogs_search: "discogs-live",
  start_catalog_search: "catalog-local",
  start_hybrid_search: "catalog-hybrid",
};

export function runNativeSearch(
  command: NativeStartCommand,
  options: { userId: string; filters: SearchFilters } & RunCallbacks,
): Promise<void> {
  return runCore({
    event: SEARCH_EVENT,
    idPrefix: nativeStarts[command],
    startCommand: command,
    startArgs: { userId: options.userId, filters: options.filters },
    cancelCommand,
    stall: nativeStall(engineOfCommand[command]),
    errorFallback: pageText("run.nativeFailure"),
    startFailureText: pageText("run.nativeStartFailure"),
    signal: options.signal,
    onStatus: options.onStatus,
    onItem: options.onItem,
    onDone: options.onDone,
  });
}

const renewalIntervalMs = 1_200_000;
/** A renewal that has not answered by then counts as failed, so that later renewals can run. */
export const renewalTimeoutMs = 15_000;
/** The remote hybrid run's notice that its account token expired; it waits a few seconds for a new one. */
export const renewalNoticeText = nativeTexts.sessionRenewal;

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(pageText("run.renewalTimeout"))), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

interface TokenRenewal {
  /** Renews now, unless a renewal is under way. */
  renew: () => void;
  stop: () => void;
}

/**
 * Pushes a renewed account token into a running remote hybrid run: on its
 * notice, on the interval (also in a hidden window) and when the window comes back.
 */
function startTokenRenewal(
  runId: string,
  refreshAccessToken: (() => Promise<string>) | undefined,
  isSettled: () => boolean,
): TokenRenewal {
  let renewing = false;
  const renew = async () => {
    if (isSettled() || renewing || !refreshAccessToken) return;
    renewing = true;
    try {
      const token = await withTimeout(refreshAccessToken(), renewalTimeoutMs);
      if (token && !isSettled()) await invoke("update_discogs_search_auth_token", { searchId: runId, authToken: token });
    } catch {
      // The run asks again later; nothing to show.
    } finally {
      renewing = false;
    }
  };
  const onReturn = () => {
    if (!document.hidden) void renew();
  };
  const interval = setInterval(() => void renew(), renewalIntervalMs);
  window.addEventListener("focus", onReturn);
  document.addEventListener("visibilitychange", onReturn);
  return {
    renew: () => void renew(),
    stop: () => {
      clearInterval(interval);
      window.removeEventListener("focus", onReturn);
      document.removeEventListener("visibilitychange", onReturn);
    },
  };
}

export async function runRemoteHybridSearch(
  options: SearchRunOptions & { catalogApiUrl?: string },
): Promise<void> {
  const catalogApiUrl = requireCatalogServer(options.catalogApiUrl ?? catalogServerUrl);
  const { hasToken } = await loadLocalDiscogsToken(options.userId);
  if (!hasToken) throw new Error(pageText("run.missingToken"));
  let renewal: TokenRenewal | null = null;
  // A notice among the events replayed before the run counts as started.
  let earlyNotice = false;
  return runCore({
    event: SEARCH_EVENT,
    idPrefix: "remote-hybrid-search-",
    startCommand: "start_remote_hybrid_search",
    startArgs: {
      userId: options.userId,
      filters: options.filters,
      catalogApiUrl,
      authToken: options.accessToken ?? "",
      resumeSearchId: options.resumeSearchId,
    },
    cancelCommand,
    stall: {
      firstWait: pageText("run.remoteFirstWait"),
      inProgress: pageText("run.remoteInProgress"),
      started: pageText("run.remoteStarted"),
    },
    errorFallback: pageText("run.remoteFailure"),
    startFailureText: pageText("run.remoteStartFailure"),
    signal: options.signal,
    onStatus: (payload) => {
      if (payload.message === renewalNoticeText) {
        if (renewal) renewal.renew();
        else earlyNotice = true;
      }
      options.onStatus?.(payload);
    },
    onItem: options.onItem,
    onDone: options.onDone,
    onStarted: (runId, isSettled) => {
      renewal = startTokenRenewal(runId, options.refreshAccessToken, isSettled);
      if (earlyNotice) renewal.renew();
      return renewal.stop;
    },
  });
}

export async function runCatalogStreamSearch(
  options: { filters: SearchFilters; accessToken?: string; mode?: string } & RunCallbacks,
): Promise<void> {
  return runCatalogStream({
    baseUrl: requireCatalogServer(),
    mode: options.mode ?? "catalog-local",
    accessToken: options.accessToken ?? "",
    filters: options.filters,
    signal: options.signal,
    onStatus: options.onStatus,
    onItem: options.onItem,
    onDone: options.onDone,
    errorFallback: pageText("run.nativeFailure"),
  });
}

export interface SellerInventoryOptions extends RunCallbacks {
  userId: string;
  sellerUsername: string;
  filters: SearchFilters;
  fetchVersionCount: boolean;
  knownListingIds?: number[];
  startPage?: number;
  accessToken?: string;
}

export async function runSellerInventorySearch(options: SellerInventoryOptions): Promise<void> {
  // Without a stored connection the catalog server describes the listings' releases.
  if (!catalogServerUrl && !(await hasLocalCatalogDsn())) requireCatalogServer();
  return runCore({
    event: SEARCH_EVENT,
    idPrefix: "seller-search-",
    startCommand: "start_seller_inventory_search",
    startArgs: {
      userId: options.userId,
      sellerUsername: options.sellerUsername,
      filters: options.filters,
      fetchVersionCount: options.fetchVersionCount,
      knownListingIds: options.knownListingIds ?? [],
      startPage: options.startPage ?? 1,
      catalogApiUrl: catalogServerUrl,
      authToken: options.accessToken ?? "",
    },
    cancelCommand,
    stall: {
      firstWait: pageText("run.sellerFirstWait"),
      inProgress: pageText("run.sellerInProgress"),
      started: pageText("run.sellerStarted"),
    },
    errorFallback: pageText("run.sellerFailure"),
    startFailureText: pageText("run.sellerStartFailure"),
    signal: options.signal,
    onStatus: options.onStatus,
    onItem: options.onItem,
    onDone: options.onDone,
  });
}

export function runSavedSellerVerification(
  options: { userId: string; candidates: unknown[]; filters: SearchFilters } & RunCallbacks,
): Promise<void> {
  return runCore({
    event: SEARCH_EVENT,
    idPrefix: "saved-seller-verify-",
    startCommand: "verify_saved_seller_releases",
    startArgs: { userId: options.userId, candidates: options.candidates, filters: options.filters },
    cancelCommand,
    stall: null,
    errorFallback: pageText("run.verifyFailure"),
    startFailureText: pageText("run.verifyStartFailure"),
    signal: options.signal,
    onStatus: options.onStatus,
    onItem: options.onItem,
    onDone: options.onDone,
  });
}

/** Runs a search on the path its engine takes with or without a stored catalog connection. */
export async function runSearch(options: SearchRunOptions): Promise<void> {
  const backend = options.backend ?? "discogs-live";
  const base = { userId: options.userId, filters: options.filters, signal: options.signal, onStatus: options.onStatus, onItem: options.onItem, onDone: options.onDone };
  if (backend === "catalog-local") {
    if (await hasLocalCatalogDsn()) return runNativeSearch("start_catalog_search", base);
    return runCatalogStreamSearch({ ...base, accessToken: options.accessToken, mode: "catalog-local" });
  }
  if (backend === "catalog-hybrid") {
    if (await hasLocalCatalogDsn()) return runNativeSearch("start_hybrid_search", base);
    return runRemoteHybridSearch({ ...options, catalogApiUrl: catalogServerUrl });
  }
  return runNativeSearch("start_discogs_search", base);
}
