"use client";

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { LiveStatus } from "@/components/LiveStatus";
import { getAccountClient } from "@/lib/account/client";
import type { Translate } from "@/lib/i18n/translate";
import type { SearchFilters } from "@/lib/search/filters";
import { InventorySearch } from "@/lib/sellers/inventorySearch";
import { pageLimitText } from "@/lib/sellers/pageValues";
import { formFilters, formProblem, searchTabForm, SellerFilterForm, type FormValues } from "./SellerFilterForm";
import { SaveSellerButton, SellerGrid, useCsvExport } from "./SellerParts";

export function SearchTab({
  savedNames,
  onSave,
  t,
  locale,
}: {
  savedNames: ReadonlySet<string>;
  onSave: (name: string) => void;
  t: Translate;
  locale: string;
}) {
  const [username, setUsername] = useState("");
  const [searchForm, setSearchForm] = useState<FormValues>(searchTabForm);
  const [run] = useState(() => new InventorySearch());
  const { results, running, status, error } = useSyncExternalStore(run.subscribe, run.getSnapshot, run.getSnapshot);
  const mounted = useRef(true);
  const csv = useCsvExport(mounted, t);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // The search tab's run belongs to this visit of the page.
      run.stop();
    };
  }, [run]);

  const search = async () => {
    const seller = username.trim();
    if (!seller || running) return;
    const problem = formProblem(searchForm, t);
    if (problem !== null) {
      run.setError(problem);
      return;
    }
    const { data } = await getAccountClient()
      .then((client) => client.auth.getSession())
      .catch(() => ({ data: { session: null } }));
    const session = data.session;
    // Without a session the main layout is already on its way to sign-in.
    if (!session || !mounted.current) return;
    await run.start({
      userId: session.user.id,
      accessToken: session.access_token,
      seller,
      filters: formFilters(searchForm) as SearchFilters,
      texts: {
        started: t("sellers.searchButton"),
        progress: (page, total, found) => t("sellers.progress", { page, total, found }),
        emptyInventory: t("sellers.emptyInventory"),
        notFound: t("sellers.notFound"),
        pageLimit: (totalItems, nativeMessage) => pageLimitText(t, locale, totalItems, nativeMessage),
      },
    });
  };

  const trimmed = username.trim();
  const setError = useCallback((text: string) => run.setError(text), [run]);
  return (
    <div className="sellers-columns">
      <section className="search-panel sellers-form" aria-labelledby="sellers-search-title">
        <h1 id="sellers-search-title">{t("sellers.title")}</h1>
        <p className="search-hint">{t("sellers.description")}</p>
        <label className="search-field">
          <span>{t("sellers.sellerLabel")}</span>
          <input
            type="text"
            value={username}
            placeholder={t("sellers.usernamePlaceholder")}
            onChange={(e) => setUsername(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void search();
            }}
          />
        </label>
        <SellerFilterForm form={searchForm} onChange={setSearchForm} />
      </section>
      <section className="search-results sellers-results" aria-labelledby="sellers-results-title">
        {/* The cards' titles are third-level headings under this one. */}
        <h2 id="sellers-results-title" className="visually-hidden">
          {t("sellers.searchResultsHeading")}
        </h2>
        <div className="search-actions">
          <button type="button" className="button-primary" disabled={running || trimmed === ""} onClick={() => void search()}>
            {running ? t("search.searching") : t("sellers.searchButton")}
          </button>
          <button type="button" className="button-ghost" disabled={!running} onClick={() => run.stop()}>
            {t("search.stopButton")}
          </button>
          <SaveSellerButton name={trimmed} saved={savedNames.has(trimmed)} onSave={onSave} t={t} />
          <button
            type="button"
            className="button-ghost"
            disabled={results.length === 0 || csv.exporting}
            onClick={() => void csv.exportCsv(trimmed, results, setError)}
          >
            {csv.exporting ? t("search.exporting") : t("sellers.downloadCsv", { count: results.length })}
          </button>
          {csv.csvSaved && <span className="notice notice-success">{t("search.csvSaved")}</span>}
          <div className="search-status sellers-status">
            <span className="eyebrow">{t("search.streamStatus")}</span>
            <LiveStatus className="search-status-text" text={status} ended={!running} />
          </div>
        </div>
        {error && (
          <p className="notice notice-error" role="alert">
            {error}
          </p>
        )}
        {!running && results.length === 0 && !error ? (
          <div className="search-empty">
            <h2>{t("sellers.emptyTitle")}</h2>
            <p>{t("sellers.emptyHint")}</p>
          </div>
        ) : (
          <SellerGrid cards={results} savedTab={false} t={t} />
        )}
      </section>
    </div>
  );
}

