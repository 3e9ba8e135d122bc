import { useRouter } from "next/navigation";
import { useEffect, useRef } from "react";
import { appRoutes, navigateTo } from "@/lib/routes";
import { isDesktopApp, listen } from "@/lib/native";
import { normalizeFilters, type SearchFilters } from "@/lib/search/filters";
import type { RunEnvelope } from "@/lib/search/runCore";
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

/**
 * The saved searches change when a run of this page ends, also one that was
 * stopped: its record is final only once its "done" arrives.
 */
export function useRefreshOnRunEnd(bumpRefresh: () => void) {
  useEffect(() => {
    if (!isDesktopApp()) return;
    const prefixes = [...Object.values(nativeStarts), "remote-hybrid-search-"];
    let end: (() => Promise<void>) | null = null;
    let alive = true;
    listen<RunEnvelope>(SEARCH_EVENT, ({ payload }) => {
      const id = payload?.search_id;
      if (payload?.event === "done" && typeof id === "string" && prefixes.some((p) => id.startsWith(p))) bumpRefresh();
    }).then(
      (stop) => {
        if (alive) end = stop;
        else void stop();
      },
      () => {},
    );
    return () => {
      alive = false;
      void end?.();
    };
  }, [bumpRefresh]);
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
