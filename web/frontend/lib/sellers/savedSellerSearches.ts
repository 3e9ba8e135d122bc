/** The searches over a seller's saved listings, each re-checked live; a new one replaces the seller's last. */
import { errorText } from "@/lib/errorText";
import { isAbortError } from "@/lib/search/runCore";
import { runSavedSellerVerification } from "@/lib/search/runSearch";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import type { Store } from "@/lib/store";
import { num, type SavedSellerSearch, type SellerDownloadsDeps, type SellerDownloadsState, type StartSavedSearchOptions } from "./jobState";
import { querySavedSellerReleases } from "./rows";

interface FoundCard {
  username: string;
  controller: AbortController;
  card: SearchCard;
}

export function createSavedSellerSearches(store: Store<SellerDownloadsState>, deps: SellerDownloadsDeps) {
  const searchControllers = new Map<string, AbortController>();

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

  return { startSavedSearch, stopSavedSearch, clearSavedSearch };
}
