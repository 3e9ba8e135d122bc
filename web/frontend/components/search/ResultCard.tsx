"use client";

import { memo } from "react";
import { CardCover } from "@/components/CardCover";
import type { CardSlot } from "@/components/CardWindow";
import type { Translate } from "@/lib/i18n/translate";
import type { RaterHit } from "@/lib/raters";
import type { SearchCard } from "@/lib/search/filters";

export interface ResultCardProps extends Partial<CardSlot> {
  card: SearchCard;
  favorite: boolean;
  listened: boolean;
  hits: readonly RaterHit[] | undefined;
  /** Show the "checked, no rater" marker for a card looked up without hits. */
  checkedWithoutHits: boolean;
  t: Translate;
  onFavorite: (card: SearchCard) => void;
  onListened: (card: SearchCard) => void;
  onOpenDiscogs: (card: SearchCard) => void;
  onWebSearch: (card: SearchCard) => void;
}

const present = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value);

function ResultCardView({
  card, favorite, listened, hits, checkedWithoutHits, t, onFavorite, onListened, onOpenDiscogs, onWebSearch, position, setSize, row, measure,
}: ResultCardProps) {
  const rated = hits !== undefined && hits.length > 0;
  const styles = card.styles && card.styles.length > 0 ? card.styles.join(", ") : t("search.noStyles");
  return (
    <article
      ref={measure}
      data-index={row}
      aria-posinset={position}
      aria-setsize={setSize}
      className={`result-card${listened ? " is-listened" : ""}${rated ? " is-rated" : ""}`}
    >
      {listened && <div className="result-card-overlay" aria-hidden="true" />}
      <CardCover className="result-card-thumb" thumb={card.thumb} text={card.title || "Portada"} />
      <div className="result-card-body">
        <p className="result-card-kicker">
          {card.genres?.[0] ?? "Unknown"} — {present(card.year) && card.year !== 0 ? card.year : "?"}
        </p>
        <h3 className="result-card-title">{card.title}</h3>
        <p className="result-card-artist">{card.artist}</p>
        <p className="result-card-styles">
          {t("search.styles")}: {styles}
        </p>
        <div className="result-card-chips">
          <span className="chip">Have {present(card.have) ? card.have : "-"}</span>
          <span className="chip">
            {t("search.forSale")} {present(card.num_for_sale) ? card.num_for_sale : 0}
          </span>
          <span className="chip">
            {t("search.from")} {present(card.lowest_price) ? card.lowest_price : "N/D"}€
          </span>
          <span className="chip">YouTube {card.has_youtube ? t("common.yes") : t("common.no")}</span>
          {present(card.rating) && <span className="chip">Rating {card.rating.toFixed(2)}</span>}
        </div>
        {rated && (
          <div className="result-card-raters">
            {hits!.map((hit) => (
              <span key={hit.username} className="rater-badge">
                {`⭐ ${hit.username} · ${hit.rating}/5`}
              </span>
            ))}
          </div>
        )}
        {!rated && checkedWithoutHits && (
          <span className="rater-checked" title="Checked — no trusted rater">
            ✓
          </span>
        )}
        <div className="result-card-actions">
          <button
            type="button"
            className={`mark-button${favorite ? " is-on" : ""}`}
            title="Favorito"
            aria-label="Favorito"
            aria-pressed={favorite}
            onClick={() => onFavorite(card)}
          >
            ⭐
          </button>
          <button
            type="button"
            className={`mark-button${listened ? " is-on" : ""}`}
            title="Escuchado"
            aria-label="Escuchado"
            aria-pressed={listened}
            onClick={() => onListened(card)}
          >
            🎧
          </button>
          <button type="button" className="button-link" onClick={() => onOpenDiscogs(card)}>
            Discogs ↗
          </button>
          <button type="button" className="button-link" onClick={() => onWebSearch(card)}>
            Google ↗
          </button>
        </div>
      </div>
    </article>
  );
}

export const ResultCard = memo(ResultCardView);
