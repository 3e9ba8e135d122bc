import { useRouter } from "next/navigation";
import { useEffect, useRef } from "react";
import { appRoutes, navigateTo } from "@/lib/routes";
import { useRefreshOnNativeRunEnd } from "@/lib/runEnds";
import { normalizeFilters, type SearchFilters } from "@/lib/search/filters";
import { nativeStarts, SEARCH_EVENT } from "@/lib/search/runSearch";
import { searchStore } from "@/lib/search/searchStore";

/** Per user: the automatic resume of a saved search still running. */
export function useAutomaticResume(userId: string, bumpRefresh: () => void) {
  useEffect(() => {
    let alive = true;
    void searchStore.resumeSavedSearch(userId).finally(() => {
      if (alive) bumpRefresh();
    });
    bumpRefresh();
    return () => {
      alive = false;
    };
  }, [userId, bumpRefresh]);
}

const searchRunPrefixes = [...Object.values(nativeStarts), "remote-hybrid-search-"];

/** The saved searches change when a run of this page ends, also one that was stopped. */
export function useRefreshOnSearchRunEnd(bumpRefresh: () => void) {
  useRefreshOnNativeRunEnd(SEARCH_EVENT, searchRunPrefixes, bumpRefresh);
}

/** Saved filters in the address start a search on arrival. */
export function useArrivalFilters(startWith: (filters: SearchFilters) => void) {
  const router = useRouter();
  const arrivalHandled = useRef(false);
  useEffect(() => {
    if (arrivalHandled.current) return;
    arrivalHandled.current = true;
    const text = new URLSearchParams(window.location.search).get("savedFilters");
    if (text === null) return;
    navigateTo(router, appRoutes.search, "replace");
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
      searchStore.showLoadFailure();
      return;
    }
    startWith(normalizeFilters(parsed as Record<string, unknown>));
  }, [router, startWith]);
}
