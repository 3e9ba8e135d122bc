"use client";

import { useRouter } from "next/navigation";
import { useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { formatDateTime } from "@/lib/dates";
import { useAppLanguage } from "@/lib/i18n/language";
import { deleteSearchHistoryEntry, type SearchHistoryEntry } from "@/lib/records";
import { appRoutes, navigateTo } from "@/lib/routes";
import type { Translate } from "@/lib/i18n/translate";
import { useNotice, type Notice } from "@/lib/useAction";
import { SlotMessage, Tile } from "./parts";

export interface HistoryFilters {
  genres?: string[];
  styles?: string[];
  sin_anyo?: boolean;
  year_start?: number;
  year_end?: number;
  precio_minimo?: number;
  precio_maximo?: number;
  youtube_status?: string;
}

export type HistoryEntry = SearchHistoryEntry<HistoryFilters>;

/** The rows as loaded, or the notice of a failed load. */
export type LoadedHistory = { rows: HistoryEntry[]; failure: null } | { rows: []; failure: Notice };

function useSearchHistory(loaded: LoadedHistory) {
  const { t } = useAppLanguage();
  const router = useRouter();
  const slot = useNotice(loaded.failure);
  const [history, setHistory] = useState(loaded.rows);
  const [open, setOpen] = useState(loaded.failure ? true : loaded.rows.length <= 3);

  const reuseSearch = (entry: HistoryEntry) => {
    navigateTo(router, `${appRoutes.search}?savedFilters=${encodeURIComponent(JSON.stringify(entry.filters))}`, "push");
  };

  const deleteSearch = async (entry: HistoryEntry) => {
    try {
      await deleteSearchHistoryEntry(await getAccountClient(), entry.id);
      setHistory((rows) => rows.filter((row) => row.id !== entry.id));
      slot.say(null);
    } catch {
      slot.say({ kind: "error", text: t("settings.searchDeleteError") });
    }
  };

  return { history, open, setOpen, reuseSearch, deleteSearch, notice: slot.notice };
}

export function HistorySection({ loaded }: { loaded: LoadedHistory }) {
  const { t } = useAppLanguage();
  const { history, open, setOpen, reuseSearch, deleteSearch, notice } = useSearchHistory(loaded);
  return (
    <section className="settings-section" aria-labelledby="settings-searches">
      <h2 id="settings-searches">{t("settings.savedSearches")}</h2>
      <p className="hint">{t("settings.savedSearchesHint")}</p>
      <div className="tiles">
        <Tile label={t("settings.history")} value={String(history.length)} />
      </div>
      <SlotMessage message={notice} />
      <details className="history" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>
          <strong>{t("settings.searchHistory")}</strong> <span className="hint">{t("settings.searchHistoryHint")}</span>
        </summary>
        {history.length === 0 && !notice ? (
          <div className="empty">
            <p className="eyebrow">{t("settings.noSearches")}</p>
            <p>
              <strong>{t("settings.noSearchesTitle")}</strong>
            </p>
            <p>{t("settings.noSearchesHint")}</p>
          </div>
        ) : (
          <ul className="history-list">
            {history.map((entry) => (
              <HistoryCard key={entry.id} entry={entry} onReuse={reuseSearch} onDelete={deleteSearch} />
            ))}
          </ul>
        )}
      </details>
    </section>
  );
}

/** The stored YouTube choice in the page's words; an unknown one as stored. */
function youtubeText(value: string | undefined, t: Translate): string {
  if (value === undefined) return "-";
  return value === "Todos" ? t("search.all") : value === "Si" ? t("common.yes") : value === "No" ? t("common.no") : value;
}

function HistoryCard({ entry, onReuse, onDelete }: { entry: HistoryEntry; onReuse: (entry: HistoryEntry) => void; onDelete: (entry: HistoryEntry) => void }) {
  const { t } = useAppLanguage();
  const filters = entry.filters ?? {};
  const genres = filters.genres && filters.genres.length > 0 ? filters.genres.join(", ") : t("settings.noGenre");
  const styles = filters.styles && filters.styles.length > 0 ? filters.styles.join(", ") : t("settings.noStyle");
  const year = filters.sin_anyo ? t("settings.noYear") : `${filters.year_start ?? 0}-${filters.year_end ?? 0}`;
  const min = filters.precio_minimo ?? 0;
  const max = filters.precio_maximo ?? 0;
  const price = max > 0 ? `${min}€-${max}€` : `${min}€+`;
  const status =
    entry.status === "completed"
      ? t("settings.completed")
      : entry.status === "aborted"
        ? t("settings.stopped")
        : entry.status === "failed"
          ? t("settings.error")
          : t("settings.running");
  return (
    <li className="history-card" data-testid="history-card">
      <h3>{entry.summary}</h3>
      <p className="hint">{formatDateTime(entry.created_at, "es-ES")}</p>
      <div className="chips">
        <span className="chip">
          {t("settings.status")}: {status}
        </span>
        <span className="chip">
          {t("settings.results")}: {entry.result_count ?? 0}
        </span>
        <span className="chip">
          {t("settings.youtube")}: {youtubeText(filters.youtube_status, t)}
        </span>
      </div>
      <div className="tiles">
        <Tile label={t("settings.genres")} value={genres} />
        <Tile label={t("settings.styles")} value={styles} />
        <Tile label={t("settings.year")} value={year} />
        <Tile label={t("settings.price")} value={price} />
      </div>
      <div className="settings-actions">
        <button type="button" className="button-primary" onClick={() => onReuse(entry)}>
          {t("settings.reuseSearch")}
        </button>
        <button type="button" className="button-ghost" onClick={() => onDelete(entry)}>
          {t("settings.deleteSearch")}
        </button>
      </div>
    </li>
  );
}
