import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { invoke } from "@/lib/native";
import { releaseIdOf } from "@/lib/raters";
import {
  AccountRecordError,
  addTrustedRater,
  listRaterReleases,
  listTrustedRaters,
  normalizeUsername,
  raterNameMaxLength,
  raterNameProblem,
  removeTrustedRater,
  updateRaterReleaseStyles,
  type RaterRelease,
  type TrustedRater,
} from "@/lib/records";

/** Pause after every release whose styles were asked for. */
export const styleFetchPauseMs = 1100;

export interface Panel {
  username: string;
  loading: boolean;
  releases: RaterRelease[];
}

/** The open rater's releases, and the style fetch over them; leaving the page ends any style loop. */
export function useRaterPanel(userId: string) {
  const [panel, setPanel] = useState<Panel | null>(null);
  const [progress, setProgress] = useState("");
  const [fetchingStyles, setFetchingStyles] = useState(false);
  // The open panel's identity: every panel load and style loop checks it before it writes.
  const panelToken = useRef(0);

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
      releases = await listRaterReleases(await getAccountClient(), username);
    } catch {
      releases = [];
    }
    if (token !== panelToken.current) return;
    setPanel({ username, loading: false, releases });
  };

  const fetchStyles = async () => {
    if (!panel || fetchingStyles) return;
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
        await updateRaterReleaseStyles(await getAccountClient(), release.id, list);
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

  return { panel, progress, fetchingStyles, openPanel, closePanel, fetchStyles };
}

/** The user's trusted raters: read once, added and removed here. */
export function useRaterList(userId: string, onRemoved: (rater: TrustedRater) => void) {
  const { t } = useAppLanguage();
  const [loaded, setLoaded] = useState(false);
  const [raters, setRaters] = useState<TrustedRater[]>([]);
  const [name, setName] = useState("");
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState("");

  const reload = useCallback(async (id: string) => {
    setRaters(await listTrustedRaters(await getAccountClient(), id));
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

  const add = async (event?: FormEvent) => {
    event?.preventDefault();
    if (name.trim() === "" || adding) return;
    if (raterNameProblem(name) === "long") {
      setError(t("raters.nameTooLong", { max: raterNameMaxLength }));
      return;
    }
    const wanted = normalizeUsername(name);
    const already = `${wanted} is already in your list.`;
    if (raters.some((rater) => normalizeUsername(rater.discogs_username) === wanted)) {
      setError(already);
      return;
    }
    setError("");
    setAdding(true);
    try {
      await addTrustedRater(await getAccountClient(), userId, name);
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
      await removeTrustedRater(await getAccountClient(), rater.id);
      setRaters((list) => list.filter((r) => r.id !== rater.id));
      onRemoved(rater);
    } catch (failure) {
      setError(errorText(failure, "Could not delete rater."));
    } finally {
      setRemoving(null);
    }
  };

  return { loaded, raters, name, setName, adding, removing, error, add, remove };
}
