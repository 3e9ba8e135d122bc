"use client";

import type { MouseEvent, ReactNode } from "react";
import { isWebAddress, openExternal } from "@/lib/links";
import { isDesktopApp } from "@/lib/native";

/**
 * A link to a web page outside the application: the desktop window opens it in
 * the user's browser. Anything but an http or https address is no link at all.
 */
export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  const safe = isWebAddress(href);
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    if (!safe) {
      event.preventDefault();
      return;
    }
    if (!isDesktopApp()) return;
    event.preventDefault();
    void openExternal(href);
  };
  return (
    <a href={safe ? href.trim() : undefined} target="_blank" rel="noopener noreferrer" className={className} onClick={onClick}>
      {children}
    </a>
  );
}
