"use client";

import { useMemo, useState, type MouseEvent } from "react";
import { scrollToTop } from "@/components/CardWindow";
import type { Translate } from "@/lib/i18n/translate";

/** Cards shown per page of a result list. */
export const resultPageSize = 100;

/** One page of a list: the page asked for, or the last one when the list got shorter. */
export function usePage<T>(list: readonly T[], pageSize = resultPageSize) {
  const [pageIndex, setPageIndex] = useState(0);
  const pageCount = Math.max(1, Math.ceil(list.length / pageSize));
  const shownIndex = Math.min(pageIndex, pageCount - 1);
  const cards = useMemo(() => list.slice(shownIndex * pageSize, (shownIndex + 1) * pageSize), [list, shownIndex, pageSize]);
  return { cards, pageCount, shownIndex, offset: shownIndex * pageSize, setPageIndex };
}


/** Previous and next page, with "Page N of M"; nothing for a single page. */
export function Pager({ shownIndex, pageCount, onPage, t }: { shownIndex: number; pageCount: number; onPage: (index: number) => void; t: Translate }) {
  if (pageCount <= 1) return null;
  const go = (index: number, event: MouseEvent<HTMLButtonElement>) => {
    onPage(index);
    scrollToTop(event.currentTarget);
  };
  return (
    <nav className="search-pager" aria-label={t("search.pageOf", { page: shownIndex + 1, total: pageCount })}>
      <button type="button" className="button-ghost" disabled={shownIndex === 0} onClick={(e) => go(shownIndex - 1, e)}>
        {t("search.prevPage")}
      </button>
      <span>{t("search.pageOf", { page: shownIndex + 1, total: pageCount })}</span>
      <button type="button" className="button-ghost" disabled={shownIndex >= pageCount - 1} onClick={(e) => go(shownIndex + 1, e)}>
        {t("search.nextPage")}
      </button>
    </nav>
  );
}
