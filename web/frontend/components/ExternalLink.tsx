"use client";

import type { MouseEvent, ReactNode } from "react";
import { isDesktopApp, openUrl } from "@/lib/native";

/** A link to a page outside the application: the desktop window opens it in the user's browser. */
export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    if (!isDesktopApp()) return;
    event.preventDefault();
    openUrl(href).catch(() => {
      // The opener refuses addresses outside its scope; nothing else to do.
    });
  };
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className={className} onClick={onClick}>
      {children}
    </a>
  );
}
