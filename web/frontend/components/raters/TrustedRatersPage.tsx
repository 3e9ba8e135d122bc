"use client";

import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import "@/components/accountPages.css";
import { ExternalLink } from "@/components/ExternalLink";
import { getAccountClient } from "@/lib/account/client";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { formatDay } from "@/lib/dates";
import { errorText } from "@/lib/errorText";
import { discogsReleaseUrl, isWebAddress } from "@/lib/links";
import { invoke } from "@/lib/native";
import { releaseIdOf } from "@/lib/raters";
import {
  AccountRecordError,
  addTrustedRater,
  listRaterReleases,
  listTrustedRaters,
  normalizeUsername,
  removeTrustedRater,
  updateRaterReleaseStyles,
  type RaterRelease,
  type TrustedRater,
} from "@/lib/records";
import { appRoutes, navigateTo } from "@/lib/routes";

/** Pause after every release whose styles were asked for. */
export const styleFetchPauseMs = 1100;

const plural = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

interface Panel {
  username: string;
  loading: boolean;
  releases: RaterRelease[];
}

export function TrustedRatersPage() {
  const router = useRouter();
  const { userId } = useSignedInUser();
  const [loaded, setLoaded] = useState(false);
  const [raters, setRaters] = useState<TrustedRater[]>([]);
  const [name, setName] = useState("");
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [panel, setPanel] = useState<Panel | null>(null);
  const [progress, setProgress] = useState("");
  const [fetchingStyles, setFetchingStyles] = useState(false);
  // The open panel's identity: every panel load and style loop checks it before it writes.
  const panelToken = useRef(0);

  const reload = useCallback(async (id: string) => {
    setRaters(await listTrustedRaters(getAccountClient(), id));
  }, []);

  useEffect(() => {
    let alive = true;
    reload(userId)
      .catch((failure) => {
        if (alive) setError(errorText(failure, "Could not load trusted raters."));
      })
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
  }, [userId, reload]);

  // Leaving the page ends any style loop.
  useEffect(
    () => () => {
      panelToken.current += 1;
    },
    [],
  );

  const closePanel = () => {
    panelToken.current += 1;
    setPanel(null);
    setProgress("");
    setFetchingStyles(false);
  };

  const openPanel = async (username: string) => {
    if (panel?.username === username) {
      closePanel();
      return;
    }
    const token = ++panelToken.current;
    setPanel({ username, loading: true, releases: [] });
    setProgress("");
    setFetchingStyles(false);
    let releases: RaterRelease[] = [];
    try {
      releases = await listRaterReleases(getAccountClient(), username);
    } catch {
      releases = [];
    }
    if (token !== panelToken.current) return;
    setPanel({ username, loading: false, releases });
  };

  const add = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!userId || name.trim() === "" || adding) return;
    const wanted = normalizeUsername(name);
    const already = `${wanted} is already in your list.`;
    if (raters.some((rater) => normalizeUsername(rater.discogs_username) === wanted)) {
      setError(already);
      return;
    }
    setError("");
    setAdding(true);
    try {
      await addTrustedRater(getAccountClient(), userId, name);
      await reload(userId);
      setName("");
    } catch (failure) {
      // Added meanwhile elsewhere: the same words as above.
      const duplicate = failure instanceof AccountRecordError && failure.code === "23505";
      setError(duplicate ? already : errorText(failure, "Could not add rater."));
    } finally {
      setAdding(false);
    }
  };

  const remove = async (rater: TrustedRater) => {
    setError("");
    setRemoving(rater.id);
    try {
      await removeTrustedRater(getAccountClient(), rater.id);
      setRaters((list) => list.filter((r) => r.id !== rater.id));
      if (panel?.username === rater.discogs_username) closePanel();
    } catch (failure) {
      setError(errorText(failure, "Could not delete rater."));
    } finally {
      setRemoving(null);
    }
  };

  const fetchStyles = async () => {
    if (!panel || !userId || fetchingStyles) return;
    const token = panelToken.current;
    const missing = panel.releases.filter((r) => r.styles.length === 0);
    const alive = () => token === panelToken.current;
    setFetchingStyles(true);
    let updated = 0;
    for (let i = 0; i < missing.length; i += 1) {
      if (!alive()) return;
      const release = missing[i];
      setProgress(`${i + 1}/${missing.length}`);
      // Only release addresses: a master's number is no release's.
      const releaseId = releaseIdOf(release.release_uri);
      if (releaseId === null) continue;
      try {
        const styles = await invoke<string[]>("fetch_release_styles", { userId, releaseId: String(releaseId) });
        const list = Array.isArray(styles) ? styles.filter((s): s is string => typeof s === "string") : [];
        if (!alive()) return;
        await updateRaterReleaseStyles(getAccountClient(), release.id, list);
        if (!alive()) return;
        setPanel((p) => (p ? { ...p, releases: p.releases.map((r) => (r.id === release.id ? { ...r, styles: list } : r)) } : p));
        if (list.length > 0) updated += 1;
      } catch (failure) {
        if (!alive()) return;
        setProgress(`Error: ${errorText(failure, "Could not fetch styles.")}`);
      }
      await new Promise((resolve) => setTimeout(resolve, styleFetchPauseMs));
    }
    if (!alive()) return;
    setProgress(`Done — ${updated} updated`);
    setFetchingStyles(false);
  };

  if (!loaded) {
    return (
      <main className="page raters-page">
        <p>Loading…</p>
      </main>
    );
  }

  return (
    <main className="page raters-page">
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

      <section className="panel" aria-labelledby="raters-add">
        <h2 id="raters-add">Add a trusted rater</h2>
        <form className="raters-add" onSubmit={add}>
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

      <section className="panel" aria-labelledby="raters-list">
        <h2 id="raters-list">Your list — {plural(raters.length, "rater")}</h2>
        {raters.length === 0 ? (
          <p>No trusted raters yet. Add a Discogs username above.</p>
        ) : (
          <ul className="raters-list">
            {raters.map((rater) => (
              <li key={rater.id} className={panel?.username === rater.discogs_username ? "rater open" : "rater"}>
                <button
                  type="button"
                  className="rater-open"
                  aria-expanded={panel?.username === rater.discogs_username}
                  onClick={() => void openPanel(rater.discogs_username)}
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
                  onClick={() => void remove(rater)}
                >
                  {removing === rater.id ? "…" : "Remove"}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      {panel ? (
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
                  <button type="button" className="button-ghost" disabled={fetchingStyles} onClick={() => void fetchStyles()}>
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
                        // eslint-disable-next-line @next/next/no-img-element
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
      ) : null}

      <button type="button" className="button-ghost" onClick={() => navigateTo(router, appRoutes.search, "push")}>
        ← Back to search
      </button>
    </main>
  );
}
