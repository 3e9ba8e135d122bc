"use client";

import type { FormEvent } from "react";
import { ExternalLink } from "@/components/ExternalLink";
import { formatDay } from "@/lib/dates";
import { discogsReleaseUrl, isWebAddress } from "@/lib/links";
import type { TrustedRater } from "@/lib/records";
import type { Panel } from "./useRaters";

const plural = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

export function RatersIntro() {
  return (
    <>
        <header className="page-header">
          <p className="eyebrow">Trusted Raters</p>
          <h1>Your trusted critics</h1>
          <p>
            Add Discogs usernames of people whose taste in music you trust. When they have rated a release that appears in your search
            results, that result is highlighted in amber. Discovered releases are saved here automatically and shared across all Grooveseek
            users.
          </p>
        </header>

        <section className="panel" aria-labelledby="raters-how">
          <h2 id="raters-how">How it works</h2>
          <ol className="raters-steps">
            <li>Add the Discogs usernames of the people you trust below.</li>
            <li>
              In the search screen, enable the <strong>Trusted Raters</strong> toggle in the filters sidebar.
            </li>
            <li>
              Run a search. Results appear immediately. In the background, each result is checked against your trusted raters — one per
              second to stay within Discogs limits.
            </li>
            <li>When a match is found, the release card turns amber, shows the rater&apos;s name and score, and is automatically saved here for future reference.</li>
            <li>
              Click any rater below to see <strong>all releases ever discovered</strong> by any Grooveseek user — not just yours.
            </li>
          </ol>
          <p className="hint">
            <strong>Note:</strong> You need a Discogs API token saved in Settings for the search check to work. Viewing discovered releases
            works for everyone.
          </p>
        </section>
    </>
  );
}

export function AddRaterForm({
  name,
  setName,
  adding,
  error,
  onAdd,
}: {
  name: string;
  setName: (name: string) => void;
  adding: boolean;
  error: string;
  onAdd: (event?: FormEvent) => void;
}) {
  return (
    <section className="panel" aria-labelledby="raters-add">
      <h2 id="raters-add">Add a trusted rater</h2>
      <form className="raters-add" onSubmit={onAdd}>
        <input
          type="text"
          aria-label="Discogs username"
          placeholder="Discogs username…"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" className="button-primary" disabled={adding || name.trim() === ""}>
          {adding ? "Adding…" : "Add"}
        </button>
      </form>
      {error ? (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

export function RaterList({
  raters,
  openName,
  removing,
  onOpen,
  onRemove,
}: {
  raters: TrustedRater[];
  openName: string | null;
  removing: string | null;
  onOpen: (username: string) => void;
  onRemove: (rater: TrustedRater) => void;
}) {
  return (
    <section className="panel" aria-labelledby="raters-list">
      <h2 id="raters-list">Your list — {plural(raters.length, "rater")}</h2>
      {raters.length === 0 ? (
        <p>No trusted raters yet. Add a Discogs username above.</p>
      ) : (
        <ul className="raters-list">
          {raters.map((rater) => (
            <li key={rater.id} className={openName === rater.discogs_username ? "rater open" : "rater"}>
              <button
                type="button"
                className="rater-open"
                aria-expanded={openName === rater.discogs_username}
                onClick={() => onOpen(rater.discogs_username)}
              >
                <strong>{rater.discogs_username}</strong>
                <span className="hint">
                  {plural(rater.release_count, "shared release")} · used by {plural(rater.shared_by_users, "user")} · added{" "}
                  {formatDay(rater.created_at, "en-GB")}
                </span>
              </button>
              <button
                type="button"
                className="button-ghost"
                aria-label={`Remove ${rater.discogs_username}`}
                disabled={removing === rater.id}
                onClick={() => onRemove(rater)}
              >
                {removing === rater.id ? "…" : "Remove"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** The releases of one rater, with the style fetch for those without styles. */
export function RaterPanel({
  panel,
  progress,
  fetchingStyles,
  onFetchStyles,
}: {
  panel: Panel;
  progress: string;
  fetchingStyles: boolean;
  onFetchStyles: () => void;
}) {
  return (
    <section className="panel" aria-labelledby="raters-panel" data-testid="rater-panel">
      <h2 id="raters-panel">Releases rated by {panel.username} — discovered by the community</h2>
      {panel.loading ? (
        <p>Loading…</p>
      ) : panel.releases.length === 0 ? (
        <p>No releases discovered yet. Run a search with Trusted Raters enabled and they will appear here automatically.</p>
      ) : (
        <>
          {panel.releases.some((r) => r.styles.length === 0) || fetchingStyles ? (
            <div className="settings-actions">
              <button type="button" className="button-ghost" disabled={fetchingStyles} onClick={onFetchStyles}>
                {fetchingStyles ? `${progress}…` : "Fetch styles"}
              </button>
              {!fetchingStyles && progress ? <span className="hint">{progress}</span> : null}
            </div>
          ) : progress ? (
            <p className="hint">{progress}</p>
          ) : null}
          <ul className="rater-releases">
            {panel.releases.map((release) => (
              <li key={release.id || release.release_uri}>
                <ExternalLink href={discogsReleaseUrl(release.release_uri)} className="rater-release">
                  {release.release_thumb && isWebAddress(release.release_thumb) ? (
                    <img src={release.release_thumb} alt="" width={52} height={52} />
                  ) : (
                    <span className="thumb-empty" aria-hidden="true" />
                  )}
                  <span className="rater-release-text">
                    <strong>
                      {release.release_title || "Unknown"}
                      {release.release_year ? ` (${release.release_year})` : ""}
                    </strong>
                    <span>{release.release_artist || "-"}</span>
                    {release.styles.length > 0 ? <span className="hint">{release.styles.join(", ")}</span> : null}
                  </span>
                  <span className="badge-rating">⭐ {release.rating ?? "-"}/5</span>
                </ExternalLink>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
