"use client";

import { useMemo, useState, type MouseEvent } from "react";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { discogsReleaseUrl, isWebAddress, openExternal, openWebSearch } from "@/lib/links";
import { rowPageUrl, saveRowMarks, spanishDate, type MarkedRelease, type ReleaseSource } from "@/lib/markedReleases";
import type { ReleaseMark } from "@/lib/marks";
import { appRoutes } from "@/lib/routes";
import { MarkedPageHeader, ReleaseThumb, useMarkedReleases } from "./MarkedReleaseParts";

/** The releases the user marked as favourite, Discogs and Bandcamp apart. */
export function FavoritesPage() {
  const { t } = useAppLanguage();
  const { userId, rows, setRows, error, setError } = useMarkedReleases("favorites");
  const [source, setSource] = useState<ReleaseSource>("discogs");

  const counts = useMemo(
    () => ({
      discogs: rows?.filter((row) => row.source === "discogs").length ?? 0,
      bandcamp: rows?.filter((row) => row.source === "bandcamp").length ?? 0,
    }),
    [rows],
  );

  if (!rows || !userId) {
    return (
      <main className="page">
        <p>{t("favorites.loading")}</p>
      </main>
    );
  }

  const shown = rows.filter((row) => row.source === source);

  const update = async (row: MarkedRelease, marks: ReleaseMark) => {
    try {
      await saveRowMarks(await getAccountClient(), userId, row, marks);
    } catch (failure) {
      setError(errorText(failure, t("favorites.saveError")));
      return;
    }
    setError(null);
    const listenedAt = marks.listened ? new Date().toISOString() : null;
    setRows((current) =>
      (current ?? []).flatMap((r) => {
        if (r !== row) return [r];
        if (!marks.is_favorite) return [];
        return [{ ...r, is_favorite: marks.is_favorite, listened: marks.listened, listened_at: listenedAt }];
      }),
    );
  };

  const markListened = (row: MarkedRelease) =>
    row.listened ? Promise.resolve() : update(row, { listened: true, is_favorite: true });

  const open = async (row: MarkedRelease) => {
    await markListened(row);
    await openExternal(rowPageUrl(row, discogsReleaseUrl));
  };

  const follow = (row: MarkedRelease) => (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void open(row);
  };

  return (
    <main className="page marked-page">
      <MarkedPageHeader
        eyebrow="Favorite Crate"
        title={t("favorites.title")}
        description={t("favorites.description")}
        counters={[
          t("favorites.count", { count: shown.length }),
          t("favorites.listenedCount", { count: shown.filter((row) => row.listened).length }),
        ]}
        source={source}
        counts={counts}
        onSource={setSource}
        links={[
          { label: t("favorites.backFilters"), route: appRoutes.search },
          { label: t("favorites.viewListened"), route: appRoutes.listened },
        ]}
      />
      {error ? (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      ) : null}
      {shown.length === 0 ? (
        <section className="marked-empty">
          <span className="marked-tag">{t("favorites.noFavoritesTag")}</span>
          <p className="marked-empty-title">{t("favorites.noFavorites")}</p>
          <p>{t("favorites.noFavoritesHint")}</p>
        </section>
      ) : (
        <ul className="marked-list">
          {shown.map((row) => {
            const href = rowPageUrl(row, discogsReleaseUrl);
            return (
              <li key={`${row.source}:${row.release_uri}`} className={row.listened ? "marked-card listened" : "marked-card"}>
                <a
                  className="marked-link"
                  href={isWebAddress(href) ? href : undefined}
                  target="_blank"
                  rel="noopener noreferrer"
                  onClick={follow(row)}
                >
                  <ReleaseThumb thumb={row.thumb} />
                  <span className="marked-titles">
                    <strong>
                      {row.title || t("favorites.noTitle")} ({row.year ?? "-"})
                    </strong>
                    <span>{row.artist || "-"}</span>
                  </span>
                </a>
                <div className="marked-chips">
                  {row.listened ? (
                    <span className="chip">
                      {t("favorites.listened")} {t("common.yes")}
                    </span>
                  ) : null}
                  <span className="chip">
                    {t("favorites.favorite")} {t("common.yes")}
                  </span>
                  <span className="chip">
                    {t("listened.country")} {row.country || t("common.unknown")}
                  </span>
                  {row.listened ? (
                    <span className="chip">
                      {t("favorites.date")} {spanishDate(row.listened_at)}
                    </span>
                  ) : null}
                </div>
                {row.styles.length > 0 ? (
                  <p className="marked-styles">
                    {t("favorites.styles")}: {row.styles.join(", ")}
                  </p>
                ) : null}
                <div className="marked-buttons">
                  <button type="button" className="button-ghost" onClick={() => void open(row)}>
                    {row.source === "bandcamp" ? t("bandcamp.open") : t("favorites.openDiscogs")}
                  </button>
                  <button type="button" className="button-ghost" onClick={() => void openWebSearch(row.artist, row.title)}>
                    {t("favorites.searchGoogle")}
                  </button>
                  <button
                    type="button"
                    className="button-ghost"
                    onClick={() => void update(row, { listened: !row.listened, is_favorite: true })}
                  >
                    {row.listened ? t("favorites.markUnlistened") : t("favorites.markListened")}
                  </button>
                  <button
                    type="button"
                    className="button-ghost"
                    onClick={() => void update(row, { listened: row.listened, is_favorite: false })}
                  >
                    {t("favorites.removeFavorite")}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </main>
  );
}
