"use client";

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { useAppLanguage } from "@/lib/i18n/language";
import { invoke } from "@/lib/native";
import type { SellerDownload } from "@/lib/sellers/jobs";
import { useSellerDownloadsPart, useSellerJobs } from "@/lib/sellers/provider";
import { countForSaleBySeller, deleteSavedSeller, listSavedSellers, type SavedSeller } from "@/lib/sellers/rows";
import "@/components/sellers/sellers.css";
import { DownloadsStrip } from "./SellerParts";
import { SearchTab } from "./SearchTab";
import { NewSellerForm, SavedSellerPanel, SavedSellerRow } from "./SavedSellersTab";

type Tab = "buscar" | "guardados";

/** The entries of ended jobs as one text: it changes only when a job ends or goes. */
function endedJobsOf(downloads: ReadonlyMap<string, SellerDownload>): string {
  return [...downloads.values()]
    .filter((entry) => entry.status !== "running")
    .map((entry) => `${entry.username}:${entry.status}`)
    .join("|");
}

export function SellersPage() {
  const { t, language } = useAppLanguage();
  const locale = language === "es" ? "es-ES" : "en-GB";
  const jobs = useSellerJobs();
  const { startDownload, stopDownload, clearSavedSearch } = jobs;

  const { userId } = useSignedInUser();
  // A saved-seller search the provider holds when the page opens: the page opens on its seller.
  const [reopened] = useState<string | null>(() => [...jobs.getSnapshot().savedSearches.keys()].pop() ?? null);
  const [tab, setTab] = useState<Tab>(reopened === null ? "buscar" : "guardados");

  const [savedSellers, setSavedSellers] = useState<SavedSeller[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [selected, setSelected] = useState<string | null>(reopened);
  const [savedError, setSavedError] = useState("");

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const reload = useCallback(async (user: string) => {
    const client = await getAccountClient();
    const [sellers, forSale] = await Promise.all([listSavedSellers(client, user), countForSaleBySeller(client, user)]);
    if (!mounted.current) return;
    setSavedSellers(sellers);
    setCounts(forSale);
  }, []);

  const reloadQuietly = useCallback(
    (user: string) => {
      reload(user).catch((error) => {
        if (mounted.current) setSavedError(errorText(error, t("sellers.saveError")));
      });
    },
    [reload, t],
  );

  useEffect(() => {
    reloadQuietly(userId);
  }, [userId, reloadQuietly]);

  // A job that ends reloads the list, also one started during an earlier visit of the page.
  const endedJobs = useSellerDownloadsPart((state) => endedJobsOf(state.downloads));
  useEffect(() => {
    if (endedJobs !== "") reloadQuietly(userId);
  }, [userId, endedJobs, reloadQuietly]);

  const savedNames = useMemoSet(savedSellers);

  const startJob = useCallback(
    (name: string) => {
      const seller = name.trim();
      if (!seller) return;
      startDownload({ userId, username: seller, alreadySaved: savedNames.has(seller), onSettled: () => reloadQuietly(userId) });
    },
    [userId, savedNames, startDownload, reloadQuietly],
  );

  const removeSeller = async (seller: string) => {
    if (!window.confirm(t("sellers.deleteConfirm", { username: seller }))) return;
    setSavedError("");
    try {
      await invoke("delete_seller_refresh_cache", { userId, sellerUsername: seller });
      await deleteSavedSeller(await getAccountClient(), userId, seller);
    } catch (error) {
      console.error("No se pudo borrar el vendedor:", error);
      if (mounted.current) setSavedError(errorText(error, t("sellers.saveError")));
      return;
    }
    if (!mounted.current) return;
    setSavedSellers((list) => list.filter((s) => s.seller_username !== seller));
    setCounts((current) => {
      const rest = { ...current };
      delete rest[seller];
      return rest;
    });
    clearSavedSearch(seller);
    if (selected === seller) setSelected(null);
  };


  return (
    <main className="page sellers-page">
      <div className="sellers-tabs" role="tablist" aria-label={t("nav.sellers")}>
        <button type="button" role="tab" id="sellers-tab-search" aria-selected={tab === "buscar"} aria-controls="sellers-panel" className={tab === "buscar" ? "is-active" : ""} onClick={() => setTab("buscar")}>
          {t("sellers.tabSearch")}
        </button>
        <button type="button" role="tab" id="sellers-tab-saved" aria-selected={tab === "guardados"} aria-controls="sellers-panel" className={tab === "guardados" ? "is-active" : ""} onClick={() => setTab("guardados")}>
          {savedSellers.length > 0 ? `${t("sellers.tabSaved")} (${savedSellers.length})` : t("sellers.tabSaved")}
        </button>
      </div>

      <DownloadsStrip onStop={stopDownload} t={t} locale={locale} />

      <div id="sellers-panel" role="tabpanel" aria-labelledby={tab === "buscar" ? "sellers-tab-search" : "sellers-tab-saved"} className="sellers-panel">
        {tab === "buscar" ? (
          <SearchTab savedNames={savedNames} onSave={startJob} t={t} locale={locale} />
        ) : selected === null ? (
          <section className="search-panel sellers-saved-list" aria-labelledby="sellers-saved-title">
            <h1 id="sellers-saved-title">{t("sellers.tabSaved")}</h1>
            <p className="search-hint">{t("sellers.savedListHint")}</p>
            {savedError && (
              <p className="notice notice-error" role="alert">
                {savedError}
              </p>
            )}
            <NewSellerForm onSave={startJob} t={t} />
            {savedSellers.length === 0 ? (
              <p className="search-hint">{t("sellers.savedEmptyHint")}</p>
            ) : (
              <ul className="sellers-saved-rows">
                {savedSellers.map((seller) => (
                  <SavedSellerRow
                    key={seller.seller_username}
                    seller={seller}
                    count={counts[seller.seller_username] ?? 0}
                    locale={locale}
                    onSelect={setSelected}
                    onRefresh={startJob}
                    onRemove={(name) => void removeSeller(name)}
                    t={t}
                  />
                ))}
              </ul>
            )}
          </section>
        ) : (
          <SavedSellerPanel
            userId={userId}
            selected={selected}
            savedError={savedError}
            setSavedError={setSavedError}
            onBack={() => setSelected(null)}
            mounted={mounted}
            t={t}
            locale={locale}
          />
        )}
      </div>
    </main>
  );
}

function useMemoSet(sellers: readonly SavedSeller[]): ReadonlySet<string> {
  return useMemo(() => new Set(sellers.map((s) => s.seller_username)), [sellers]);
}

export default SellersPage;
