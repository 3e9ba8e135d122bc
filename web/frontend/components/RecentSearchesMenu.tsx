"use client";

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useAppLanguage } from "@/lib/i18n/language";
import { isTextKey, type Translate } from "@/lib/i18n/translate";
import {
  deleteSavedSearch,
  listSavedSearches,
  setSavedSearchFavorite,
  type SavedSearchSummary,
} from "@/lib/savedSearches";

export interface RecentSearchesMenuProps {
  userId: string | null;
  source: string;
  /** Any value; a change reloads the list. */
  refreshKey?: unknown;
  onSelect: (searchId: string) => void;
}

function byFavoriteThenRecent(a: SavedSearchSummary, b: SavedSearchSummary): number {
  if (a.favorite !== b.favorite) return a.favorite ? -1 : 1;
  return Number(b.updatedAt) - Number(a.updatedAt);
}

/** The saved searches of one source: reopen, keep as favourite, delete. */
export function RecentSearchesMenu({ userId, source, refreshKey, onSelect }: RecentSearchesMenuProps) {
  const { t, language } = useAppLanguage();
  const [entries, setEntries] = useState<SavedSearchSummary[]>([]);
  const [placement, setPlacement] = useState<CSSProperties | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!userId) {
      setEntries([]);
      return;
    }
    let alive = true;
    listSavedSearches(userId, source).then(
      (list) => {
        if (alive && Array.isArray(list)) setEntries(list);
      },
      () => {
        // The list stays as it was.
      },
    );
    return () => {
      alive = false;
    };
  }, [userId, source, refreshKey]);

  if (entries.length === 0) return null;

  const open = placement !== null;
  const toggle = () => {
    if (open) {
      setPlacement(null);
      return;
    }
    const rect = buttonRef.current?.getBoundingClientRect();
    if (!rect) return;
    setPlacement({
      top: rect.bottom + 8,
      right: Math.max(12, window.innerWidth - rect.right),
      maxHeight: Math.max(160, window.innerHeight - rect.bottom - 24),
      width: 320,
      maxWidth: window.innerWidth - 24,
    });
  };

  const locale = language === "es" ? "es-ES" : "en-GB";
  const when = (text: string) => {
    const date = new Date(Number(text));
    return Number.isNaN(date.getTime()) ? "-" : date.toLocaleString(locale);
  };

  const flipFavorite = (entry: SavedSearchSummary) => {
    if (!userId) return;
    const favorite = !entry.favorite;
    setEntries((list) => list.map((e) => (e.id === entry.id ? { ...e, favorite } : e)).sort(byFavoriteThenRecent));
    setSavedSearchFavorite(entry.id, userId, favorite).catch(() => {});
  };

  const remove = (entry: SavedSearchSummary) => {
    if (!userId) return;
    deleteSavedSearch(entry.id, userId).then(
      () => setEntries((list) => list.filter((e) => e.id !== entry.id)),
      () => {},
    );
  };

  return (
    <div className="recent-searches">
      <button
        ref={buttonRef}
        type="button"
        className="button-ghost"
        aria-expanded={open}
        aria-haspopup="true"
        onClick={toggle}
      >
        {t("recentSearches.button", { count: entries.length })}
      </button>
      {open && (
        <>
          <div className="recent-searches-backdrop" aria-hidden="true" onClick={() => setPlacement(null)} />
          <ul className="recent-searches-popup" style={placement}>
            {entries.map((entry) => (
              <li key={entry.id} className="recent-searches-entry">
                <button
                  type="button"
                  className="recent-searches-open"
                  onClick={() => {
                    setPlacement(null);
                    onSelect(entry.id);
                  }}
                >
                  <span className="recent-searches-label">{entry.label}</span>
                  <span className="recent-searches-meta">
                    {t("recentSearches.results", { count: entry.resultCount })}
                    {" · "}
                    {statusText(entry.status, t)}
                    {entry.favorite ? ` · ${t("recentSearches.favorite")}` : ""}
                    {" · "}
                    {when(entry.updatedAt)}
                  </span>
                </button>
                <button
                  type="button"
                  className="recent-searches-star"
                  title={t(entry.favorite ? "recentSearches.removeFavorite" : "recentSearches.keepFavorite")}
                  aria-label={t(entry.favorite ? "recentSearches.removeFavorite" : "recentSearches.keepFavorite")}
                  onClick={() => flipFavorite(entry)}
                >
                  {entry.favorite ? "★" : "☆"}
                </button>
                <button
                  type="button"
                  className="recent-searches-delete"
                  title={t("recentSearches.delete")}
                  aria-label={t("recentSearches.delete")}
                  onClick={() => remove(entry)}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function statusText(status: string, t: Translate): string {
  const key = `recentSearches.status.${status}`;
  // A status these pages do not know shows as its key, as an unknown text does.
  return isTextKey(key) ? t(key) : key;
}
