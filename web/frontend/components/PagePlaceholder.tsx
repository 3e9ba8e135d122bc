"use client";

import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";

/** Heading of a main page whose content is not built yet. */
export function PagePlaceholder({ titleKey, title }: { titleKey?: TextKey; title?: string }) {
  const { t } = useAppLanguage();
  return (
    <main className="page">
      <h1>{titleKey ? t(titleKey) : title}</h1>
    </main>
  );
}
