"use client";
/**
 * The seller jobs of the loaded application: the provider lives in the root
 * layout, so jobs go on while the user visits other pages. A page reads only
 * the part it shows, so download progress re-renders only what shows it.
 */
import { createContext, useContext, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { getAccountClient } from "@/lib/account/client";
import { useAppLanguage } from "@/lib/i18n/language";
import type { Language, Translate } from "@/lib/i18n/translate";
import { useLatest } from "@/lib/useLatest";
import { createSellerDownloads, type SellerDownloadsDeps, type SellerDownloadsState, type SellerDownloadsStore } from "./jobs";

/** The jobs' texts follow the page's language as it is when they are written. */
function jobDeps(texts: RefObject<{ t: Translate; language: Language }>): SellerDownloadsDeps {
  return {
    client: getAccountClient,
    t: () => texts.current.t,
    locale: () => (texts.current.language === "es" ? "es-ES" : "en-GB"),
  };
}

const SellerDownloadsContext = createContext<SellerDownloadsStore | null>(null);

export function SellerDownloadsProvider({ children }: { children: ReactNode }) {
  const { t, language } = useAppLanguage();
  const texts = useLatest({ t, language });
  const [store] = useState(() => createSellerDownloads(jobDeps(texts)));
  return <SellerDownloadsContext.Provider value={store}>{children}</SellerDownloadsContext.Provider>;
}

function useJobStore(): SellerDownloadsStore {
  const store = useContext(SellerDownloadsContext);
  if (!store) throw new Error("useSellerDownloads must be used within SellerDownloadsProvider");
  return store;
}

/** One part of the jobs' state: the component re-renders only when that part is replaced. */
export function useSellerDownloadsPart<T>(select: (state: SellerDownloadsState) => T): T {
  const store = useJobStore();
  const read = () => select(store.getSnapshot());
  return useSyncExternalStore(store.subscribe, read, read);
}

/** The jobs' store: its actions never change, so reading it re-renders nothing. */
export function useSellerJobs(): SellerDownloadsStore {
  return useJobStore();
}
