"use client";

import { memo, useCallback, useState, type RefObject } from "react";
import { CardCover } from "@/components/CardCover";
import { CardWindow, type CardSlot } from "@/components/CardWindow";
import { Pager, usePage } from "@/components/search/Pager";
import { sellerCsvFileName, saveCsvToDownloads } from "@/lib/csv";
import { csvFailureText } from "@/lib/csvFailure";
import type { Translate } from "@/lib/i18n/translate";
import { openDiscogsRelease } from "@/lib/links";
import type { SearchCard } from "@/lib/search/filters";
import type { SellerDownload } from "@/lib/sellers/jobs";
import { useSellerDownloadsPart } from "@/lib/sellers/provider";
import { formatEta, sellerCsv } from "@/lib/sellers/pageValues";


export const SellerCard = memo(function SellerCard({
  card, savedTab, t, position, setSize, row, measure,
}: { card: SearchCard; savedTab: boolean; t: Translate } & CardSlot) {
  const present = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);
  return (
    <article ref={measure} data-index={row} aria-posinset={position} aria-setsize={setSize} className="seller-card">
      <CardCover className="seller-card-thumb" thumb={card.thumb} text={card.title || "Portada"} />
      <div className="result-card-body">
        <p className="result-card-kicker">
          {card.genres?.[0] ?? "Unknown"} — {present(card.year) ? card.year : "?"}
        </p>
        <h3 className="result-card-title">{card.title}</h3>
        <p className="result-card-artist">{card.artist}</p>
        <div className="result-card-chips">
          <span className="chip">Have {present(card.have) ? card.have : "-"}</span>
          <span className="chip">Want {present(card.want) ? card.want : "-"}</span>
          <span className="chip">
            {t("search.from")} {present(card.lowest_price) ? card.lowest_price : t("sellers.noPrice")}€
          </span>
          {savedTab && card.condition && (
            <span className="chip">
              {t("sellers.condition")} {card.condition}
            </span>
          )}
        </div>
        <div className="result-card-actions">
          <button type="button" className="button-link" disabled={savedTab && !card.uri} onClick={() => void openDiscogsRelease(card.uri)}>
            Discogs ↗
          </button>
        </div>
      </div>
    </article>
  );
});

/**
 * A result list, one page at a time, drawn around the view; a memoised card draws
 * again only when its own card or place changes.
 */
export function SellerGrid({ cards, savedTab, t }: { cards: readonly SearchCard[]; savedTab: boolean; t: Translate }) {
  const { cards: shown, pageCount, shownIndex, offset, setPageIndex } = usePage(cards);
  const renderCard = useCallback(
    (card: SearchCard, slot: CardSlot) => (
      <SellerCard key={`${card.listing_id ?? card.uri}#${offset + slot.position - 1}`} card={card} savedTab={savedTab} t={t} {...slot} />
    ),
    [offset, savedTab, t],
  );
  return (
    <>
      <Pager shownIndex={shownIndex} pageCount={pageCount} onPage={setPageIndex} t={t} />
      <CardWindow items={shown} className="seller-grid" estimate={130} gap={12} renderItem={renderCard} />
    </>
  );
}

export const DownloadsStrip = memo(function DownloadsStrip({ onStop, t, locale }: { onStop: (u: string) => void; t: Translate; locale: string }) {
  const downloads = useSellerDownloadsPart((state) => state.downloads);
  if (downloads.size === 0) return null;
  return (
    <section className="seller-downloads">
      {[...downloads.values()].map((entry) => {
        const running = entry.status === "running";
        const label = running ? `${t(entry.mode === "refreshing" ? "sellers.refreshing" : "sellers.saving")} ${entry.username}` : entry.username;
        const text =
          running && entry.totalItems > 0
            ? t("sellers.downloadCounts", { total: entry.totalItems.toLocaleString(locale), saved: entry.savedCount.toLocaleString(locale) })
            : entry.message;
        const percent = entry.totalItems > 0 ? Math.min(100, (entry.processedCount / entry.totalItems) * 100) : 0;
        return (
          <div key={entry.username} className={`seller-download is-${entry.status}`} data-testid="seller-download">
            <div className="seller-download-line">
              <strong>{label}</strong>
              <span className="seller-download-text">{text}</span>
              {running && <span className="seller-download-eta">{`ETA ${formatEta(entry.etaSeconds)}`}</span>}
              {running && (
                <button type="button" className="button-ghost" onClick={() => onStop(entry.username)}>
                  {t("search.stopButton")}
                </button>
              )}
            </div>
            {running && entry.totalItems > 0 && (
              <>
                <div
                  className="seller-progress"
                  role="progressbar"
                  aria-label={entry.username}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={Math.round(percent)}
                >
                  <div className="seller-progress-fill" style={{ width: `${percent}%` }} />
                </div>
                <p className="seller-download-message">{entry.message}</p>
              </>
            )}
          </div>
        );
      })}
    </section>
  );
});

/** The download entry of one seller, read on its own: other sellers' progress draws nothing here. */
export function useDownloadOf(name: string): SellerDownload | undefined {
  return useSellerDownloadsPart((state) => state.downloads.get(name));
}

/** CSV export of a result list, with the "saved" notice for a few seconds. */
export function useCsvExport(mounted: RefObject<boolean>, t: Translate) {
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const exportCsv = async (seller: string, cards: readonly SearchCard[], showError: (text: string) => void) => {
    if (cards.length === 0 || exporting) return;
    setExporting(true);
    try {
      await saveCsvToDownloads(sellerCsv(seller, cards), sellerCsvFileName(seller));
      if (!mounted.current) return;
      setCsvSaved(true);
      setTimeout(() => {
        if (mounted.current) setCsvSaved(false);
      }, 3000);
    } catch (error) {
      if (mounted.current) showError(csvFailureText(error, t));
    } finally {
      if (mounted.current) setExporting(false);
    }
  };
  return { exporting, csvSaved, exportCsv };
}

export function SaveSellerButton({ name, saved, onSave, t }: { name: string; saved: boolean; onSave: (name: string) => void; t: Translate }) {
  const job = useDownloadOf(name);
  const running = name !== "" && job?.status === "running";
  // The running texts already end in an ellipsis in the dictionary; one is enough.
  const runningText = t(job?.mode === "refreshing" ? "sellers.refreshing" : "sellers.saving");
  const label = running ? (runningText.endsWith("...") ? runningText : `${runningText}...`) : saved ? t("sellers.savedRefreshButton") : t("sellers.saveButton");
  return (
    <button type="button" className="button-ghost" disabled={running || name === ""} onClick={() => onSave(name)}>
      {label}
    </button>
  );
}

