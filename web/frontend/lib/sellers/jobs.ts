/**
 * The jobs that download and refresh a saved seller's whole inventory page by
 * page (with checkpoints in the local cache, so an interrupted job resumes),
 * and the searches over a seller's saved listings, re-checked live. Outside
 * React, so that they outlive any page: both kinds share one store.
 */
import { Store } from "@/lib/store";
import { createDownloadJobs } from "./downloads";
import type { SellerDownloadsDeps, SellerDownloadsState } from "./jobState";
import { createSavedSellerSearches } from "./savedSellerSearches";

export { estimateSeconds, isSellerNotFound } from "./downloads";
export type {
  JobStatus,
  SavedSellerSearch,
  SellerDownload,
  SellerDownloadsDeps,
  SellerDownloadsState,
  StartDownloadOptions,
  StartSavedSearchOptions,
} from "./jobState";

/** The jobs and searches of saved sellers, outside React so that they outlive any page. */
export function createSellerDownloads(deps: SellerDownloadsDeps) {
  const store = new Store<SellerDownloadsState>({ downloads: new Map(), savedSearches: new Map() }, deps.schedule);
  const downloads = createDownloadJobs(store, deps);
  const searches = createSavedSellerSearches(store, deps);
  return {
    getSnapshot: store.getSnapshot,
    subscribe: store.subscribe,
    ...downloads,
    ...searches,
  };
}

export type SellerDownloadsStore = ReturnType<typeof createSellerDownloads>;
