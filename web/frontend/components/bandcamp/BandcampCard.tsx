"use client";

import { memo } from "react";
import type { CardSlot } from "@/components/CardWindow";
import { ReleaseThumb } from "@/components/MarkedReleaseParts";
import { formatYears, yearsMentioned } from "@/lib/bandcamp/filters";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { useAppLanguage } from "@/lib/i18n/language";
import type { MarkFlag } from "@/lib/marks";

export const shownCount = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export const BandcampCard = memo(function BandcampCard({
  release,
  listened,
  favorite,
  onOpen,
  onToggle,
  position,
  setSize,
  row,
  measure,
}: {
  release: BandcampRelease;
  listened: boolean;
  favorite: boolean;
  onOpen: (release: BandcampRelease) => void;
  onToggle: (release: BandcampRelease, flag: MarkFlag) => void;
} & CardSlot) {
  const { t } = useAppLanguage();
  const year = typeof release.year === "number" && Number.isFinite(release.year) ? release.year : null;
  const titleYears = yearsMentioned(release.title).filter((y) => y !== year);
  const count = shownCount(release.supportersCount);
  const tags = Array.isArray(release.tags) ? release.tags : [];
  return (
    <li
      ref={measure}
      data-index={row}
      aria-posinset={position}
      aria-setsize={setSize}
      className={listened ? "bandcamp-card listened" : "bandcamp-card"}
    >
      <ReleaseThumb thumb={release.thumb} size={108} />
      <div className="bandcamp-card-body">
        <strong>{release.title || t("bandcamp.noTitle")}</strong>
        <span className="bandcamp-muted">{release.artist || t("bandcamp.unknownArtist")}</span>
        <div className="marked-chips">
          <span className="chip">{year !== null ? t("bandcamp.publishedYear", { year }) : t("bandcamp.noYear")}</span>
          {titleYears.length > 0 ? <span className="chip">{t("bandcamp.titleYears", { years: formatYears(titleYears) })}</span> : null}
          <span className="chip">
            {release.supportersCountType === "unavailable"
              ? t("bandcamp.peopleUnknown")
              : t("bandcamp.peopleCount", { count: `${count}${release.supportersCountType === "visible_lower_bound" ? "+" : ""}` })}
          </span>
          {release.releaseType ? <span className="chip">{release.releaseType}</span> : null}
        </div>
        <p className="bandcamp-tags">{tags.length > 0 ? tags.join(" · ") : t("bandcamp.tagsUnavailable")}</p>
        {release.error ? <p className="notice notice-error">{release.error}</p> : null}
        <div className="marked-buttons">
          <button type="button" className="button-ghost" onClick={() => onOpen(release)}>
            {t("bandcamp.open")}
          </button>
          <button type="button" className="button-ghost" aria-pressed={listened} onClick={() => onToggle(release, "listened")}>
            {"🎧 "}
            {listened ? t("bandcamp.listened") : t("bandcamp.markListened")}
          </button>
          <button type="button" className="button-ghost" aria-pressed={favorite} onClick={() => onToggle(release, "is_favorite")}>
            {"★ "}
            {favorite ? t("bandcamp.favorite") : t("bandcamp.save")}
          </button>
        </div>
      </div>
    </li>
  );
});
