"use client";

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { getAuthClient } from "@/lib/account/auth";
import { getAccountClient } from "@/lib/account/client";
import {
  isLanguage,
  languageNames,
  supportedLanguages,
  translate,
  type Language,
  type TextKey,
  type TextParams,
  type Translate,
} from "./translate";
import { setPageLanguage } from "./pageText";

export const languageStorageKey = "grooveseek.language";

export interface AppLanguage {
  language: Language;
  setLanguage: (language: Language) => void;
  t: Translate;
  languageNames: Readonly<Record<Language, string>>;
  supportedLanguages: readonly Language[];
}

interface LanguageState extends AppLanguage {
  /** True once the stored choice has been read (the prerendered page starts in English). */
  ready: boolean;
}

const LanguageContext = createContext<LanguageState | null>(null);

function readStoredLanguage(): Language {
  try {
    const stored = window.localStorage.getItem(languageStorageKey);
    return isLanguage(stored) ? stored : "en";
  } catch {
    return "en";
  }
}

function storeLanguage(language: Language) {
  try {
    window.localStorage.setItem(languageStorageKey, language);
  } catch {
    // Without storage the choice lasts for this visit only.
  }
}

export function AppLanguageProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<Language>("en");
  const [ready, setReady] = useState(false);

  useEffect(() => {
    setLanguageState(readStoredLanguage());
    setReady(true);
    let alive = true;
    (async () => {
      try {
        const { data } = await getAuthClient().getSession();
        const userId = data.session?.user.id;
        if (!userId) return;
        const client = await getAccountClient();
        const { data: row, error } = await client
          .from("profiles")
          .select("preferred_language")
          .eq("id", userId)
          .maybeSingle();
        const preferred = (row as { preferred_language?: unknown } | null)?.preferred_language;
        if (!alive || error || !isLanguage(preferred)) return;
        setLanguageState(preferred);
        storeLanguage(preferred);
      } catch {
        // The stored choice stays.
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  // Before any child effect reads it: stores write their texts in this language.
  setPageLanguage(language);

  const setLanguage = useCallback((next: Language) => {
    setLanguageState(next);
    storeLanguage(next);
    setPageLanguage(next);
    document.documentElement.lang = next;
  }, []);

  const t = useCallback((key: TextKey, params?: TextParams) => translate(language, key, params), [language]);

  const value = useMemo<LanguageState>(
    () => ({ language, setLanguage, t, languageNames, supportedLanguages, ready }),
    [language, setLanguage, t, ready],
  );
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

function useLanguageState(): LanguageState {
  const value = useContext(LanguageContext);
  if (!value) throw new Error("useAppLanguage must be used inside AppLanguageProvider");
  return value;
}

export function useAppLanguage(): AppLanguage {
  return useLanguageState();
}

/** Whether the stored language choice has been applied yet. */
export function useLanguageReady(): boolean {
  return useLanguageState().ready;
}
