/** The saved searches of the local cache, as the pages reach them. */
import { invoke } from "@/lib/native";
import type { SearchCard } from "@/lib/search/filters";

export type SavedSearchStatus = "running" | "completed" | "aborted" | "failed";

export interface SavedSearchSummary {
  id: string;
  source: string;
  label: string;
  status: SavedSearchStatus | string;
  resultCount: number;
  favorite: boolean;
  /** Decimal milliseconds since the epoch, as text. */
  createdAt: string;
  updatedAt: string;
}

/** A saved search with its resume state and its fetched items. */
export interface SavedSearchDetail<Item = SearchCard> {
  id: string;
  source: string;
  label: string;
  status: SavedSearchStatus | string;
  resumeState: unknown;
  resultCount: number;
  favorite: boolean;
  createdAt: string;
  updatedAt: string;
  items: Item[];
}

export function listSavedSearches(userId: string, source: string): Promise<SavedSearchSummary[]> {
  return invoke<SavedSearchSummary[]>("list_saved_searches", { userId, source });
}

export function loadSavedSearch<Item = SearchCard>(searchId: string, userId: string): Promise<SavedSearchDetail<Item> | null> {
  return invoke<SavedSearchDetail<Item> | null>("load_saved_search", { searchId, userId });
}

/** Items per part when a saved search is read in parts: a part decodes in a few milliseconds. */
export const savedSearchPartSize = 500;

/** A part: the search with its fetched items from a stored place, and the place after the last one. */
type SavedSearchPart<Item> = SavedSearchDetail<Item> & { nextFrom?: unknown };

/**
 * The saved search as `loadSavedSearch` answers it, read in parts of
 * `partSize` items: each answer is decoded in its own short task, so a long
 * search does not hold up the page. Each part goes on from the stored place
 * after the last item read, so an item fetched meanwhile cannot shift the rest
 * (no item is read twice). Null when it is gone (also between parts).
 */
export async function loadSavedSearchInParts<Item = SearchCard>(
  searchId: string,
  userId: string,
  partSize = savedSearchPartSize,
): Promise<SavedSearchDetail<Item> | null> {
  const items: Item[] = [];
  let from = 0;
  for (;;) {
    const part = await invoke<SavedSearchPart<Item> | null>("load_saved_search_part", { searchId, userId, from, limit: partSize });
    if (!part) return null;
    const { nextFrom, ...head } = part;
    const got = Array.isArray(part.items) ? part.items : [];
    for (const item of got) items.push(item);
    // A short part is the last; the newest head stands for the whole.
    if (got.length < partSize || typeof nextFrom !== "number" || nextFrom <= from) return { ...head, items };
    from = nextFrom;
  }
}

export function deleteSavedSearch(searchId: string, userId: string): Promise<void> {
  return invoke<void>("delete_saved_search", { searchId, userId });
}

export function findRunningSavedSearch(userId: string, source: string): Promise<string | null> {
  return invoke<string | null>("find_running_saved_search", { userId, source });
}

export function setSavedSearchFavorite(searchId: string, userId: string, favorite: boolean): Promise<void> {
  return invoke<void>("set_saved_search_favorite", { searchId, userId, favorite });
}
