"use client";

import { useAppLanguage } from "@/lib/i18n/language";

/** Heading of a main page whose content is not built yet. */
export function PagePlaceholder({ titleKey, title }: { titleKey?: string; title?: string }) {
  const { t } = useAppLanguage();
  return (
    <main className="page">
      <h1>{titleKey ? t(titleKey) : title}</h1>
    </main>
  );
}
