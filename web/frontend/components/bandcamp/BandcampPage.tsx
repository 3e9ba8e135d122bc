"use client";

import { useCallback, useDeferredValue, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CardWindow, scrollToTop, type CardSlot } from "@/components/CardWindow";
import { RecentSearchesMenu } from "@/components/RecentSearchesMenu";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { useLatest } from "@/lib/useLatest";
import type { BandcampCsvVariant } from "@/lib/bandcamp/export";
import { filterBandcampReleases, parseTagList, sortBandcampReleases, type BandcampFilterSettings } from "@/lib/bandcamp/filters";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { bandcampSearchStore } from "@/lib/bandcamp/searchStore";
import { useStoredBandcampSettings, type PageSize } from "@/lib/bandcamp/storedSettings";
import { lookupBandcampMarks } from "@/lib/bandcamp/marks";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { openExternal } from "@/lib/links";
import type { MarkFlag } from "@/lib/marks";
import { loadSavedSearchInParts } from "@/lib/savedSearches";
import { BandcampCard } from "./BandcampCard";
import { BandcampFilters } from "./BandcampFilters";
import { BandcampPaging } from "./BandcampPaging";
import { BandcampRunStatus } from "./BandcampRunStatus";
import { csvFailureText } from "@/lib/csvFailure";
import { useBandcampCsv } from "./useBandcampCsv";
import { useBandcampMarks } from "./useBandcampMarks";
import { useResumeOnSignIn, useSavedSearchView } from "./useBandcampRun";

/** What a ref holds now, read when a handler runs. */
const latest = <T,>(ref: { current: T }) => ref.current;

/** The list after sorting and filters, and the page of it shown; it follows the inputs as a deferred update. */
function useShownReleases(items: readonly BandcampRelease[], settings: BandcampFilterSettings, running: boolean, page: number, pageSize: PageSize) {
  const { t } = useAppLanguage();
  // Deferred, so typing stays quick over many releases and the cards render in slices.
  const releases = useDeferredValue(items);
  const filterSettings = useDeferredValue(settings);
  const sorted = useMemo(
    () => sortBandcampReleases(releases, filterSettings.sortKey, filterSettings.ascending),
    [releases, filterSettings.sortKey, filterSettings.ascending],
  );
  const unknownLabel = t("bandcamp.unknownLocation");
  const lists = useMemo(
    () => filterBandcampReleases(sorted, filterSettings, { running, unknownLabel, presorted: true }),
    [sorted, filterSettings, running, unknownLabel],
  );
  const total = lists.afterExclusion.length;
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const currentPage = Math.min(page, pages);
  const shown = useMemo(
    () => lists.afterExclusion.slice((currentPage - 1) * pageSize, currentPage * pageSize),
    [lists.afterExclusion, currentPage, pageSize],
  );
  return { lists, total, pages, currentPage, shown };
}

/** Bandcamp search by tags, with filters, pages, marks, saved searches and CSV files. */
export function BandcampPage() {
  const { t } = useAppLanguage();
  const { userId } = useSignedInUser();
  const store = useSyncExternalStore(bandcampSearchStore.subscribe, bandcampSearchStore.getSnapshot, bandcampSearchStore.getSnapshot);
  const { tagText, setTagText, settings, setSettings, pageSize, setPageSize } = useStoredBandcampSettings();
  const [page, setPage] = useState(1);
  const saved = useSavedSearchView();
  const { viewed, continuable, refreshKey, refresh } = saved;
  const { lists, total, pages, currentPage, shown } = useShownReleases(viewed ?? store.items, settings, store.running, page, pageSize);
  const { marks, marksRef, forgetMarks, toggle: toggleMark } = useBandcampMarks(userId, shown);
  useResumeOnSignIn(userId, refresh);
  const csv = useBandcampCsv((failure) => bandcampSearchStore.setError(csvFailureText(failure, t)));

  const change = <K extends keyof BandcampFilterSettings>(key: K, value: BandcampFilterSettings[K]) => {
    setSettings((current) => ({ ...current, [key]: value }));
    if (key !== "sortKey" && key !== "ascending") setPage(1);
  };

  const goToPage = (next: number, from: HTMLElement) => {
    setPage(next);
    scrollToTop(from);
  };

  const start = () => {
    const tags = parseTagList(tagText);
    if (tags.length === 0) {
      bandcampSearchStore.setError(t("bandcamp.tagsRequired"));
      return;
    }
    forgetMarks();
    setPage(1);
    saved.clear();
    void bandcampSearchStore.start(userId, tags).then(refresh);
  };

  // A long saved search takes a while to read: only the last one chosen is shown.
  const selection = useRef(0);
  const choose = async (searchId: string) => {
    bandcampSearchStore.cancel();
    const chosen = ++selection.current;
    let entry;
    try {
      entry = await loadSavedSearchInParts<BandcampRelease>(searchId, userId);
    } catch {
      return;
    }
    if (!entry || chosen !== selection.current) return;
    const state = entry.resumeState as { tags?: unknown } | null;
    const tags = Array.isArray(state?.tags) ? state.tags.filter((tag): tag is string => typeof tag === "string") : [];
    setTagText(tags.join(", "));
    saved.show(entry);
    setPage(1);
  };

  const resume = () => {
    if (!continuable) return;
    const id = continuable;
    saved.clear();
    void bandcampSearchStore.checkForResumableSearch(userId, id).then(refresh);
  };

  const toggle = (release: BandcampRelease, flag: MarkFlag) =>
    toggleMark(release, flag).catch((failure) => {
      bandcampSearchStore.setError(errorText(failure, t("bandcamp.saveError")));
    });

  const open = async (release: BandcampRelease) => {
    if (!lookupBandcampMarks(marksRef.current, release.uri).listened) await toggle(release, "listened");
    await openExternal(release.uri);
  };

  // Cards get stable handlers, so a change of one card's marks renders only that card.
  const actions = useLatest({ open, toggle });
  const onOpen = useCallback((release: BandcampRelease) => void latest(actions).open(release), [actions]);
  const onToggle = useCallback((release: BandcampRelease, flag: MarkFlag) => void latest(actions).toggle(release, flag), [actions]);

  const exportCsv = (variant: BandcampCsvVariant) =>
    csv.exportCsv(variant === "after-exclusion" ? lists.afterExclusion : lists.beforeExclusion, marks, variant);

  const renderCard = useCallback(
    (release: BandcampRelease, slot: CardSlot) => {
      const mark = lookupBandcampMarks(marks, release.uri);
      return (
        <BandcampCard
          key={release.uri}
          release={release}
          listened={mark.listened}
          favorite={mark.is_favorite}
          onOpen={onOpen}
          onToggle={onToggle}
          {...slot}
        />
      );
    },
    [marks, onOpen, onToggle],
  );

  return (
    <main className="page bandcamp-page">
      <header className="bandcamp-header">
        <div className="bandcamp-heading">
          <p className="eyebrow">{t("bandcamp.eyebrow")}</p>
          <h1>{t("bandcamp.title")}</h1>
          <p className="bandcamp-muted">{t("bandcamp.description")}</p>
          <div className="bandcamp-search-row">
            <input
              className="bandcamp-input"
              aria-label={t("bandcamp.tagsPlaceholder")}
              placeholder={t("bandcamp.tagsPlaceholder")}
              value={tagText}
              disabled={store.running}
              onChange={(event) => setTagText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !store.running && !continuable) start();
              }}
            />
            {continuable && !store.running ? (
              <button type="button" className="button-primary" onClick={resume}>
                {t("bandcamp.continueSearch")}
              </button>
            ) : (
              <button type="button" className="button-primary" onClick={start} disabled={store.running}>
                {store.running ? t("bandcamp.searching") : t("bandcamp.search")}
              </button>
            )}
            <button type="button" className="button-ghost" onClick={() => bandcampSearchStore.cancel()} disabled={!store.running}>
              {t("bandcamp.cancel")}
            </button>
          </div>
          <p className="bandcamp-muted">{t("bandcamp.tagsHint")}</p>
        </div>
        <RecentSearchesMenu userId={userId} source="bandcamp" refreshKey={refreshKey} onSelect={(id) => void choose(id)} />
      </header>

      <BandcampRunStatus store={store} total={total} />
      <BandcampFilters settings={settings} change={change} locationOptions={lists.locationOptions} />
      <BandcampPaging
        total={total}
        currentPage={currentPage}
        pages={pages}
        pageSize={pageSize}
        counts={{ "after-exclusion": lists.afterExclusion.length, "before-exclusion": lists.beforeExclusion.length }}
        exporting={csv.exporting}
        csvSaved={csv.csvSaved}
        onExport={(variant) => void exportCsv(variant)}
        onPageSize={(size) => {
          setPageSize(size);
          setPage(1);
        }}
        onPage={goToPage}
      />

      <CardWindow as="ul" items={shown} className="bandcamp-cards" estimate={190} gap={12} renderItem={renderCard} />
    </main>
  );
}
