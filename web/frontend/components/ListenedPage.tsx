"use client";

import { useEffect, useMemo, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";
import { discogsReleaseUrl, isBandcampAddress, isWebAddress, openExternal, openWebSearch } from "@/lib/links";
import {
  LISTENED_SORTS,
  listenedView,
  noListenedFilters,
  type DropdownEntry,
  type DropdownKey,
  type ListenedFilters,
  type ListenedSort,
} from "@/lib/listenedFilters";
import {
  isBandcampRow,
  rowPageUrl,
  saveRowMarks,
  spanishDate,
  type MarkedRelease,
  type ReleaseSource,
} from "@/lib/markedReleases";
import type { ReleaseMark } from "@/lib/marks";
import { appRoutes } from "@/lib/routes";
import { MarkedPageHeader, ReleaseThumb, useMarkedReleases } from "./MarkedReleaseParts";

export const listenedSourceKey = "listened-release-source";

function storedSource(): ReleaseSource {
  try {
    const value = window.localStorage.getItem(listenedSourceKey);
    return value === "bandcamp" ? "bandcamp" : "discogs";
  } catch {
    return "discogs";
  }
}

const dropdowns: { key: DropdownKey; label: TextKey; all: TextKey }[] = [
  { key: "style", label: "listened.style", all: "listened.allStyles" },
  { key: "year", label: "listened.year", all: "listened.allYears" },
  { key: "country", label: "listened.country", all: "listened.allCountries" },
  { key: "format", label: "listened.format", all: "listened.allFormats" },
];

const sortLabels: Record<ListenedSort, TextKey> = {
  recent: "listened.recent",
  oldest: "listened.oldest",
  yearDesc: "listened.yearDesc",
  yearAsc: "listened.yearAsc",
  titleAsc: "listened.titleAsc",
  titleDesc: "listened.titleDesc",
};

/** The releases the user marked as listened, with filters over them. */
export function ListenedPage() {
  const { t } = useAppLanguage();
  const { userId, rows, setRows, error, setError } = useMarkedReleases("listened");
  const [source, setSource] = useState<ReleaseSource>("discogs");
  const [filters, setFilters] = useState<ListenedFilters>(noListenedFilters);
  const [sort, setSort] = useState<ListenedSort>("recent");

  useEffect(() => {
    setSource(storedSource());
  }, []);

  // The tabs go by the address alone: a row of the Bandcamp table on another host is listed under Discogs.
  const ofSource = useMemo(
    () => (rows ?? []).filter((row) => (isBandcampAddress(row.release_uri) ? "bandcamp" : "discogs") === source),
    [rows, source],
  );
  const counts = useMemo(() => {
    const bandcamp = (rows ?? []).filter((row) => isBandcampAddress(row.release_uri)).length;
    return { bandcamp, discogs: (rows ?? []).length - bandcamp };
  }, [rows]);
  const view = useMemo(() => listenedView(ofSource, filters, sort), [ofSource, filters, sort]);

  if (!rows) {
    return (
      <main className="page">
        <p>{t("listened.loading")}</p>
      </main>
    );
  }

  const chooseSource = (next: ReleaseSource) => {
    setSource(next);
    setFilters(noListenedFilters);
    try {
      window.localStorage.setItem(listenedSourceKey, next);
    } catch {
      // The choice is only not kept.
    }
  };

  const update = async (row: MarkedRelease, marks: ReleaseMark) => {
    try {
      await saveRowMarks(await getAccountClient(), userId, row, marks, { byAddress: true });
    } catch (failure) {
      setError(errorText(failure, t("listened.saveError")));
      return;
    }
    setError(null);
    setRows((current) =>
      (current ?? []).flatMap((r) => {
        if (r !== row) return [r];
        if (!marks.listened) return [];
        return [{ ...r, is_favorite: marks.is_favorite, listened: true, listened_at: new Date().toISOString() }];
      }),
    );
  };

  const setFilter = (key: keyof ListenedFilters, value: string) => setFilters((current) => ({ ...current, [key]: value }));

  const chosenEntry = (key: DropdownKey): DropdownEntry | undefined =>
    view.entries[key].find((entry) => entry.value === filters[key]);

  const chips: { key: string; text: string; clear: () => void }[] = [];
  if (filters.text.trim() !== "") {
    chips.push({ key: "text", text: `${t("listened.text")}: ${filters.text}`, clear: () => setFilter("text", "") });
  }
  for (const { key, label } of dropdowns) {
    if (filters[key] === "") continue;
    chips.push({
      key,
      text: `${t(label)}: ${chosenEntry(key)?.label ?? filters[key]}`,
      clear: () => setFilter(key, ""),
    });
  }

  return (
    <main className="page marked-page">
      <MarkedPageHeader
        eyebrow="Listened Archive"
        title={t("listened.title")}
        description={t("listened.description")}
        counters={[
          t("listened.count", { count: ofSource.length }),
          `${ofSource.filter((row) => row.is_favorite).length} ${t("listened.favorites")}`,
        ]}
        source={source}
        counts={counts}
        onSource={chooseSource}
        links={[
          { label: t("listened.grooveseek"), route: appRoutes.search },
          { label: t("listened.viewFavorites"), route: appRoutes.favorites },
        ]}
      />

      <section className="listened-filters">
        <input
          type="search"
          className="listened-text"
          aria-label={t("listened.searchPlaceholder")}
          placeholder={t("listened.searchPlaceholder")}
          value={filters.text}
          onChange={(event) => setFilter("text", event.target.value)}
        />
        <ListenedDropdowns key={source} filters={filters} entries={view.entries} setFilter={setFilter} />
        {chips.length > 0 ? (
          <div className="listened-chips">
            {chips.map((chip) => (
              <button key={chip.key} type="button" className="chip" onClick={chip.clear}>
                {chip.text} x
              </button>
            ))}
            {chips.length >= 2 ? (
              <button type="button" className="chip" onClick={() => setFilters(noListenedFilters)}>
                {t("listened.clearFilters")}
              </button>
            ) : null}
          </div>
        ) : null}
        <div className="listened-sort">
          <select aria-label={t("search.sortBy")} value={sort} onChange={(event) => setSort(event.target.value as ListenedSort)}>
            {LISTENED_SORTS.map((value) => (
              <option key={value} value={value}>
                {t(sortLabels[value])}
              </option>
            ))}
          </select>
          <span>{t("listened.results", { count: view.rows.length })}</span>
        </div>
      </section>

      {error ? (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      ) : null}

      {view.rows.length === 0 ? (
        <section className="marked-empty">
          <span className="marked-tag">No listened releases</span>
          <p className="marked-empty-title">{t("listened.noResults")}</p>
          <p>{t("listened.noResultsHint")}</p>
        </section>
      ) : (
        <ul className="marked-list">
          {view.rows.map((row) => (
            <ListenedCard key={`${row.source}:${row.release_uri}`} row={row} onUpdate={(marks) => void update(row, marks)} />
          ))}
        </ul>
      )}
    </main>
  );
}

/** The four dropdowns; a click outside closes the open one. */
function ListenedDropdowns({
  filters,
  entries,
  setFilter,
}: {
  filters: ListenedFilters;
  entries: Record<DropdownKey, DropdownEntry[]>;
  setFilter: (key: keyof ListenedFilters, value: string) => void;
}) {
  const { t } = useAppLanguage();
  const [open, setOpen] = useState<DropdownKey | null>(null);
  const dropdownArea = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: globalThis.MouseEvent) => {
      if (!dropdownArea.current?.contains(event.target as Node)) setOpen(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  const chosenEntry = (key: DropdownKey): DropdownEntry | undefined => entries[key].find((entry) => entry.value === filters[key]);

  return (
    <div className="listened-dropdowns" ref={dropdownArea}>
      {dropdowns.map(({ key, label, all }) => {
        const chosen = chosenEntry(key);
        return (
          <div key={key} className="listened-dropdown">
            <span className="listened-dropdown-label" id={`listened-${key}-label`}>
              {t(label)}
            </span>
            <button
              type="button"
              className="listened-dropdown-button"
              aria-expanded={open === key}
              aria-labelledby={`listened-${key}-label listened-${key}-value`}
              onClick={() => setOpen(open === key ? null : key)}
            >
              <span id={`listened-${key}-value`}>{chosen ? `${chosen.label} (${chosen.count})` : t(all)}</span>
            </button>
            {open === key ? (
              <ul className="listened-dropdown-list" aria-labelledby={`listened-${key}-label`}>
                <li>
                  <button
                    type="button"
                    onClick={() => {
                      setFilter(key, "");
                      setOpen(null);
                    }}
                  >
                    {t(all)}
                  </button>
                </li>
                {entries[key].map((entry) => (
                  <li key={entry.value}>
                    <button
                      type="button"
                      aria-pressed={filters[key] === entry.value}
                      onClick={() => {
                        setFilter(key, entry.value);
                        setOpen(null);
                      }}
                    >
                      {entry.label} ({entry.count})
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

function ListenedCard({ row, onUpdate }: { row: MarkedRelease; onUpdate: (marks: ReleaseMark) => void }) {
  const { t } = useAppLanguage();
  const bandcamp = isBandcampRow(row);
  const href = rowPageUrl(row, discogsReleaseUrl);
  return (
    <li className="marked-card listened">
      <a
        className="marked-link"
        href={isWebAddress(href) ? href : undefined}
        target="_blank"
        rel="noopener noreferrer"
        onClick={(event) => {
          event.preventDefault();
          void openExternal(href);
        }}
      >
        <ReleaseThumb thumb={row.thumb} />
        <span className="marked-titles">
          <strong>
            {row.title || "Sin titulo"} ({row.year ?? "-"})
          </strong>
          <span>{row.artist || "-"}</span>
        </span>
      </a>
      <div className="marked-chips">
        <span className="chip">Fecha {spanishDate(row.listened_at, true)}</span>
        {row.is_favorite ? <span className="chip">Favorito Si</span> : null}
        <span className="chip">Pais {row.country || "Unknown"}</span>
      </div>
      <dl className="marked-tiles">
        <div>
          <dt>{t("favorites.styles")}</dt>
          <dd>{row.styles.length > 0 ? row.styles.join(", ") : "-"}</dd>
        </div>
        <div>
          <dt>{t("search.genres")}</dt>
          <dd>{row.genres.length > 0 ? row.genres.join(", ") : "-"}</dd>
        </div>
        <div>
          <dt>{t("listened.format")}</dt>
          <dd>{row.formats.length > 0 ? row.formats.join(", ") : "-"}</dd>
        </div>
      </dl>
      <div className="marked-buttons">
        <button type="button" className="button-ghost" onClick={() => void openExternal(href)}>
          Abrir en {bandcamp ? "Bandcamp" : "Discogs"}
        </button>
        <button type="button" className="button-ghost" onClick={() => void openWebSearch(row.artist, row.title)}>
          Buscar en Google
        </button>
        <button
          type="button"
          className="button-ghost"
          onClick={() => onUpdate({ listened: false, is_favorite: row.is_favorite })}
        >
          Quitar escuchado
        </button>
        <button
          type="button"
          className="button-ghost"
          onClick={() => onUpdate({ listened: true, is_favorite: !row.is_favorite })}
        >
          {row.is_favorite ? t("favorites.removeFavorite") : t("favorites.saveFavorite")}
        </button>
      </div>
    </li>
  );
}
