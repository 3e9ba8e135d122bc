import { useCallback, useEffect, useState } from "react";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { bandcampSearchStore } from "@/lib/bandcamp/searchStore";
import { useRefreshOnNativeRunEnd } from "@/lib/runEnds";
import type { SavedSearchDetail } from "@/lib/savedSearches";

const bandcampRunPrefixes = ["bandcamp-search-"];

/** A saved search opened from the recent list: its releases in place of the run's, and its id while it can continue. */
export function useSavedSearchView() {
  const [viewed, setViewed] = useState<BandcampRelease[] | null>(null);
  const [continuable, setContinuable] = useState<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);
  const refresh = useCallback(() => setRefreshKey((n) => n + 1), []);
  // The recent list says "Running" until the run's "done" is stored.
  useRefreshOnNativeRunEnd("bandcamp-search", bandcampRunPrefixes, refresh);

  const show = (saved: SavedSearchDetail<BandcampRelease>) => {
    setViewed(Array.isArray(saved.items) ? saved.items : []);
    setContinuable(saved.status === "completed" ? null : saved.id);
  };
  const clear = () => {
    setViewed(null);
    setContinuable(null);
  };
  return { viewed, continuable, refreshKey, refresh, show, clear };
}

/** Signed in: continue a search the native side still runs for this user (once per user). */
export function useResumeOnSignIn(userId: string, refresh: () => void) {
  useEffect(() => {
    void bandcampSearchStore.checkForResumableSearch(userId);
    refresh();
  }, [userId, refresh]);
}
