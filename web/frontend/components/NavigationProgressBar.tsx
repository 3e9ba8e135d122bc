"use client";

import { usePathname, useSearchParams } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { navigationStartEvent } from "@/lib/routes";
import { useLatest } from "@/lib/useLatest";

const hideAfterMs = 260;

type Phase = "idle" | "started" | "growing";

/** Thin bar at the top of the window while an in-app navigation is under way. */
export function NavigationProgressBar() {
  const pathname = usePathname();
  const search = useSearchParams().toString();
  const [phase, setPhase] = useState<Phase>("idle");
  const hideTimer = useRef<number | null>(null);
  const frame = useRef<number | null>(null);
  const visible = phase !== "idle";

  const armHide = () => {
    if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
    hideTimer.current = window.setTimeout(() => {
      hideTimer.current = null;
      // A frame that has not run yet (a window in the background runs none) must not show the bar again.
      if (frame.current !== null) window.cancelAnimationFrame(frame.current);
      frame.current = null;
      setPhase("idle");
    }, hideAfterMs);
  };

  useEffect(() => {
    const onStart = () => {
      if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
      if (frame.current !== null) window.cancelAnimationFrame(frame.current);
      setPhase("started");
      frame.current = window.requestAnimationFrame(() => {
        frame.current = null;
        setPhase((current) => (current === "idle" ? current : "growing"));
      });
      armHide();
    };
    window.addEventListener(navigationStartEvent, onStart);
    return () => {
      window.removeEventListener(navigationStartEvent, onStart);
      if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
      if (frame.current !== null) window.cancelAnimationFrame(frame.current);
    };
  }, []);

  const visibleRef = useLatest(visible);
  useEffect(() => {
    if (visibleRef.current) armHide();
  }, [pathname, search, visibleRef]);

  return (
    <div
      className="navigation-progress"
      data-state={phase}
      aria-hidden="true"
      style={{ opacity: visible ? 1 : 0, width: phase === "growing" ? "100%" : "68%" }}
    />
  );
}
