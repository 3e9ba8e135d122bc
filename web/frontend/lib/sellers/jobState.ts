/** The state the seller jobs share, and what they are given. */
import type { AccountClient } from "@/lib/account/client";
import type { Translate } from "@/lib/i18n/translate";
import type { SearchCard } from "@/lib/search/filters";
import type { Schedule } from "@/lib/store";
import type { SellerFilters, StaticSellerFilters } from "./rows";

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

export interface SellerDownloadsState {
  downloads: ReadonlyMap<string, SellerDownload>;
  savedSearches: ReadonlyMap<string, SavedSellerSearch>;
}


export interface SellerDownloadsDeps {
  /** The account client (getAccountClient). */
  client: () => Promise<AccountClient>;
  t: () => Translate;
  locale: () => string;
  /** When gathered progress and cards reach the listeners; the next task unless a test says otherwise. */
  schedule?: Schedule;
}

export const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
