"use client";

import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from "react";

/** Where a card sits: its place in the list (from 1), the list's length, its row, and the row's measuring ref. */
export interface CardSlot {
  position: number;
  setSize: number;
  row: number;
  /** Set on the first card of a row: the row's height is read from it. */
  measure?: (element: HTMLElement | null) => void;
}

/** The nearest ancestor that scrolls vertically; null where nothing is laid out (a test document). */
export function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

/**
 * Scrolls the area holding `element` (else the window) smoothly back to its top, as a
 * new page of a list shows. The list's own corrections while rows are measured can
 * stop a smooth scroll part way: it is taken up again until it reaches the top, unless
 * the user scrolls meanwhile (a bounded number of times).
 */
export function scrollToTop(element: HTMLElement) {
  const area = scrollParent(element);
  const target: HTMLElement | Window = area ?? window;
  const offset = () => (area ? area.scrollTop : window.scrollY);
  target.scrollTo({ top: 0, behavior: "smooth" });
  if (typeof requestAnimationFrame !== "function") return;
  const userEvents = ["wheel", "touchstart", "pointerdown", "keydown"] as const;
  let userScrolled = false;
  const onUser = () => {
    userScrolled = true;
  };
  const stop = () => userEvents.forEach((name) => target.removeEventListener(name, onUser));
  let last = offset();
  let stillFrames = 0;
  let retries = 0;
  const check = () => {
    const now = offset();
    if (userScrolled || now <= 0 || retries >= 20) {
      stop();
      return;
    }
    stillFrames = now === last ? stillFrames + 1 : 0;
    last = now;
    if (stillFrames >= 6) {
      stillFrames = 0;
      retries += 1;
      target.scrollTo({ top: 0, behavior: "smooth" });
    }
    requestAnimationFrame(check);
  };
  // Listened from the next frame: the click that asked for the new page is over by then.
  requestAnimationFrame(() => {
    userEvents.forEach((name) => target.addEventListener(name, onUser, { passive: true }));
    check();
  });
}

/** Columns of the list's grid as laid out (one for a list that is no grid). */
function gridColumns(element: HTMLElement): number {
  const tracks = getComputedStyle(element).gridTemplateColumns;
  if (!tracks || tracks === "none") return 1;
  return Math.max(1, tracks.trim().split(/\s+/).length);
}

interface CardWindowProps<T> {
  items: readonly T[];
  as?: "div" | "ul";
  className: string;
  /** Height of a row before it was drawn, in pixels. */
  estimate: number;
  /** The grid's row gap, in pixels. */
  gap: number;
  renderItem: (item: T, slot: CardSlot) => ReactNode;
}

function CardWindowView<T>({ items, as: Tag = "div", className, estimate, gap, renderItem }: CardWindowProps<T>) {
  const listRef = useRef<HTMLElement | null>(null);
  // Undefined until the list is laid out and its scrolling ancestor looked for.
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  const [columns, setColumns] = useState(1);
  const [margin, setMargin] = useState(0);
  const focusedRow = useRef<number | null>(null);

  // The scrolling ancestor, the grid's columns and the list's offset in it follow the layout.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const parent = scrollParent(list);
    setScroller(parent);
    if (!parent) return;
    const read = () => {
      setColumns(gridColumns(list));
      setMargin(Math.round(list.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop));
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(list);
    if (parent.firstElementChild) observer.observe(parent.firstElementChild);
    return () => observer.disconnect();
  }, []);

  // A focused card stays drawn while the view scrolls away from it, so focus is not
  // lost, and so do the rows next to it, so Tab and Shift+Tab find the next card.
  const rangeExtractor = useCallback((range: Range) => {
    const rows = defaultRangeExtractor(range);
    const focused = focusedRow.current;
    if (focused === null || focused >= range.count || rows.length === 0) return rows;
    const low = Math.min(Math.max(0, focused - 1), rows[0]);
    const high = Math.max(Math.min(range.count - 1, focused + 1), rows[rows.length - 1]);
    return Array.from({ length: high - low + 1 }, (_, i) => low + i);
  }, []);

  const rowCount = Math.ceil(items.length / columns);
  // The virtualizer is one object whose contents change as the view scrolls; this
  // component reads it afresh on every render and memoises nothing derived from it.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller ?? null,
    estimateSize: () => estimate,
    gap,
    overscan: 2,
    scrollMargin: margin,
    rangeExtractor,
    enabled: scroller !== null && scroller !== undefined,
  });

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const row = event.target.closest("[data-index]")?.getAttribute("data-index");
    focusedRow.current = row === null || row === undefined ? null : Number(row);
  };
  const onBlur = (event: FocusEvent<HTMLElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) focusedRow.current = null;
  };

  const cards: ReactNode[] = [];
  const draw = (row: number, measure: boolean) => {
    const first = row * columns;
    for (let at = first; at < Math.min(items.length, first + columns); at++)
      cards.push(
        renderItem(items[at], {
          position: at + 1,
          setSize: items.length,
          row,
          measure: measure && at === first ? virtualizer.measureElement : undefined,
        }),
      );
  };
  let style: { paddingTop: number; paddingBottom: number } | undefined;
  if (scroller === undefined) {
    // The first drawing, taken back before it shows: the list is measured first,
    // then only the rows in view are drawn (a long page is not drawn whole once).
  } else if (scroller === null) {
    // Nothing laid out: every card is drawn.
    for (let row = 0; row < rowCount; row++) draw(row, false);
  } else {
    const rows = virtualizer.getVirtualItems();
    for (const row of rows) draw(row.index, true);
    const total = virtualizer.getTotalSize();
    style =
      rows.length === 0
        ? { paddingTop: 0, paddingBottom: total }
        : { paddingTop: rows[0].start - margin, paddingBottom: Math.max(0, total - (rows[rows.length - 1].end - margin)) };
  }

  return (
    <Tag ref={listRef as never} className={className} style={style} onFocus={onFocus} onBlur={onBlur}>
      {cards}
    </Tag>
  );
}

/**
 * A list of cards laid out in a grid, drawn only around the view: the rows above
 * and below are space. Scrolling draws this list again, not the page around it.
 */
export const CardWindow = memo(CardWindowView) as typeof CardWindowView;
