"use client";

import { LiveStatus } from "@/components/LiveStatus";
import type { BandcampSearchState } from "@/lib/bandcamp/searchStore";
import { useAppLanguage } from "@/lib/i18n/language";
import { shownCount } from "./BandcampCard";

/** The run's counters, its phase line, the native notice and the page's error. */
export function BandcampRunStatus({ store, total }: { store: BandcampSearchState; total: number }) {
  const { t } = useAppLanguage();
  const progress = store.progress;
  const phase = typeof progress.phase === "string" ? progress.phase : null;
  const notice = typeof progress.message === "string" && progress.message.trim() !== "" ? progress.message : null;
  return (
    <>
      <dl className="bandcamp-counters">
        {(
          [
            ["bandcamp.available", shownCount(progress.available)],
            ["bandcamp.discovered", shownCount(progress.discovered)],
            ["bandcamp.processed", shownCount(progress.processed)],
            ["bandcamp.pending", shownCount(progress.pending)],
            ["bandcamp.results", total],
            ["bandcamp.errors", shownCount(progress.errors)],
          ] as const
        ).map(([key, value]) => (
          <div key={key} data-counter={key.slice("bandcamp.".length)}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {phase ? (
        <LiveStatus
          className="bandcamp-phase"
          ended={!store.running}
          text={
            phase === "discovering"
              ? t("bandcamp.discoveryStatus", { discovered: shownCount(progress.discovered), available: shownCount(progress.available) })
              : t("bandcamp.processingStatus", { processed: shownCount(progress.processed), total: shownCount(progress.discovered) })
          }
        />
      ) : null}
      {notice ? (
        <p className="bandcamp-notice" role="status">
          {notice}
        </p>
      ) : null}
      {store.error ? (
        <p className="notice notice-error" role="alert">
          {store.error}
        </p>
      ) : null}
    </>
  );
}
