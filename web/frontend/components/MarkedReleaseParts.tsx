"use client";

import { useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import type { ReleaseSource } from "@/lib/markedReleases";

/** A release cover, or an empty square of the same size. */
export function ReleaseThumb({ thumb, size = 88 }: { thumb: string | null | undefined; size?: number }) {
  if (!thumb) return <span className="release-thumb empty" style={{ width: size, height: size }} aria-hidden="true" />;
  // Covers come from outside sites at any size; the export serves no image optimiser.
  // eslint-disable-next-line @next/next/no-img-element
  return <img className="release-thumb" src={thumb} alt="" width={size} height={size} loading="lazy" />;
}

/** The Discogs and Bandcamp tabs of the marked-release pages, each with its count. */
export function SourceTabs({
  source,
  counts,
  onChange,
}: {
  source: ReleaseSource;
  counts: Record<ReleaseSource, number>;
  onChange: (source: ReleaseSource) => void;
}) {
  const tabs: [ReleaseSource, string][] = [
    ["discogs", "Discogs"],
    ["bandcamp", "Bandcamp"],
  ];
  return (
    <div className="source-tabs" role="tablist">
      {tabs.map(([value, label]) => (
        <button
          key={value}
          type="button"
          role="tab"
          aria-selected={source === value}
          className={source === value ? "source-tab active" : "source-tab"}
          onClick={() => onChange(value)}
        >
          {label} ({counts[value]})
        </button>
      ))}
    </div>
  );
}

/** Sign-out with its running state. */
export function useSignOut() {
  const [running, setRunning] = useState(false);
  const run = () => {
    if (running) return;
    setRunning(true);
    void logout(getAccountClient());
  };
  return { running, run };
}
