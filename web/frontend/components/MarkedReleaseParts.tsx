"use client";

import { useRouter } from "next/navigation";
import { useEffect, useState, type ReactNode } from "react";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { useAppLanguage } from "@/lib/i18n/language";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { readMarkedReleases, type MarkedList, type MarkedRelease, type ReleaseSource } from "@/lib/markedReleases";
import { navigateTo } from "@/lib/routes";

/** A release cover, or an empty square of the same size. */
export function ReleaseThumb({ thumb, size = 88 }: { thumb: string | null | undefined; size?: number }) {
  if (!thumb) return <span className="release-thumb empty" style={{ width: size, height: size }} aria-hidden="true" />;
  // Covers come from outside sites at any size; the export serves no image optimiser.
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
    void getAccountClient().then(logout);
  };
  return { running, run };
}

/** Heading, counters, source tabs and the two navigation buttons with sign-out, as both marked-release pages show them. */
export function MarkedPageHeader({
  eyebrow,
  title,
  description,
  counters,
  source,
  counts,
  onSource,
  links,
}: {
  eyebrow: string;
  title: string;
  description: string;
  counters: ReactNode[];
  source: ReleaseSource;
  counts: Record<ReleaseSource, number>;
  onSource: (source: ReleaseSource) => void;
  links: { label: string; route: string }[];
}) {
  const router = useRouter();
  const { t } = useAppLanguage();
  const signOut = useSignOut();
  return (
    <>
      <header className="marked-header">
        <div>
          <p className="eyebrow">{eyebrow}</p>
          <h1>{title}</h1>
          <p className="marked-description">{description}</p>
        </div>
        <div className="marked-counters">
          {counters.map((counter, i) => (
            <span key={i}>{counter}</span>
          ))}
        </div>
      </header>
      <div className="marked-toolbar">
        <SourceTabs source={source} counts={counts} onChange={onSource} />
        <div className="marked-actions">
          {links.map((link) => (
            <button key={link.route} type="button" className="button-ghost" onClick={() => navigateTo(router, link.route)}>
              {link.label}
            </button>
          ))}
          <button type="button" className="button-ghost" onClick={signOut.run} disabled={signOut.running}>
            {t("auth.logout")}
            {signOut.running ? "..." : ""}
          </button>
        </div>
      </div>
    </>
  );
}

/** The signed-in user's marked releases of one list; rows stay null until both reads have answered. */
export function useMarkedReleases(list: MarkedList) {
  const { userId } = useSignedInUser();
  const [rows, setRows] = useState<MarkedRelease[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    getAccountClient().then((client) => readMarkedReleases(client, userId, list)).then((answer) => {
      if (!alive) return;
      setRows(answer.rows);
      setError(answer.error);
    });
    return () => {
      alive = false;
    };
  }, [userId, list]);
  return { userId, rows, setRows, error, setError };
}
