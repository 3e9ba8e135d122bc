"use client";

import { useEffect, useRef, useState } from "react";

/** Least time between two announcements while a run goes on. */
export const announceEveryMs = 5000;

/**
 * The text assistive technology is told: the first change at once, then at most
 * one every `everyMs` (the latest text when the wait ends), and the final text
 * at once when `ended` turns true.
 */
export function useAnnouncedText(text: string, ended: boolean, everyMs = announceEveryMs): string {
  const [announced, setAnnounced] = useState(text);
  const lastAt = useRef<number | null>(null);
  const shown = useRef(text);

  useEffect(() => {
    // The text the region opened with is no change to tell.
    if (lastAt.current === null && text === shown.current) return;
    const say = () => {
      lastAt.current = Date.now();
      setAnnounced(text);
    };
    if (ended || lastAt.current === null) {
      say();
      return;
    }
    const wait = lastAt.current + everyMs - Date.now();
    if (wait <= 0) {
      say();
      return;
    }
    const timer = setTimeout(say, wait);
    return () => clearTimeout(timer);
  }, [text, ended, everyMs]);

  return announced;
}

/**
 * A run's status line: the visible text follows every change, while the
 * status region a screen reader reads changes at most every few seconds and
 * at the end.
 */
export function LiveStatus({ text, ended, className }: { text: string; ended: boolean; className: string }) {
  const announced = useAnnouncedText(text, ended);
  return (
    <>
      <p className={className} data-status-line="">
        {text}
      </p>
      <p className="visually-hidden" role="status">
        {announced}
      </p>
    </>
  );
}
