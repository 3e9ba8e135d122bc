import { useEffect } from "react";
import { isDesktopApp, listen } from "@/lib/native";
import type { RunEnvelope } from "@/lib/search/runCore";

/**
 * Calls `refresh` when a native run of `event` whose id starts with one of
 * `prefixes` sends its "done": a saved search's record is final only then,
 * also for a run that was stopped. `prefixes` must keep its identity.
 */
export function useRefreshOnNativeRunEnd(event: string, prefixes: readonly string[], refresh: () => void) {
  useEffect(() => {
    if (!isDesktopApp()) return;
    let end: (() => Promise<void>) | null = null;
    let alive = true;
    listen<RunEnvelope>(event, ({ payload }) => {
      const id = payload?.search_id;
      if (payload?.event === "done" && typeof id === "string" && prefixes.some((p) => id.startsWith(p))) refresh();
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
  }, [event, prefixes, refresh]);
}
