"use client";

import { memo, useCallback, type InputHTMLAttributes, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CardWindow, scrollToTop, type CardSlot } from "@/components/CardWindow";
import { LiveStatus } from "@/components/LiveStatus";
import { MultiSelect } from "@/components/MultiSelect";
import { RecentSearchesMenu } from "@/components/RecentSearchesMenu";
import { getAccountClient } from "@/lib/account/client";
import { useAuthSession } from "@/lib/account/session";
import { useLatest } from "@/lib/useLatest";
import { bandcampCsv, bandcampCsvFileName, type BandcampCsvVariant } from "@/lib/bandcamp/export";
import {
  defaultBandcampFilters,
  filterBandcampReleases,
  formatYears,
  isSortKey,
  parseTagList,
  sortBandcampReleases,
  yearInput,
  yearsMentioned,
  type BandcampFilterSettings,
  type BandcampSortKey,
} from "@/lib/bandcamp/filters";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { bandcampSearchStore } from "@/lib/bandcamp/searchStore";
import { loadBandcampMarks, loadBandcampMarksFor, lookupBandcampMarks, toggleBandcampMark } from "@/lib/bandcampMarks";
import { saveCsvToDownloads } from "@/lib/csv";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";
import { openExternal } from "@/lib/links";
import { mergeMarks, type MarkFlag, type MarksMap } from "@/lib/marks";
import { loadSavedSearch } from "@/lib/savedSearches";
import { ReleaseThumb } from "./MarkedReleaseParts";

export const bandcampSettingsKey = "grooveseek:bandcamp-filters:v1";

const pageSizes = [100, 250, 500] as const;
type PageSize = (typeof pageSizes)[number];

const textKeys = ["tagText", "query", "yearMin", "yearMax", "peopleMin", "peopleMax", "maximumTags", "excludedTagsText"] as const;
const flagKeys = ["filterWhileSearching", "mentionedOnly", "zeroOnly", "ascending"] as const;

const sortLabels: Record<BandcampSortKey, TextKey> = {
  position: "bandcamp.position",
  year: "bandcamp.year",
  supporters: "bandcamp.people",
  artist: "bandcamp.artist",
  title: "bandcamp.releaseTitle",
};

interface StoredSettings {
  tagText?: string;
  settings: Partial<BandcampFilterSettings>;
  pageSize?: PageSize;
}

/** The fields of the stored object whose type is right; anything else is left out. */
export function readStoredSettings(raw: string | null): StoredSettings {
  let value: unknown = null;
  try {
    value = raw === null ? null : JSON.parse(raw);
  } catch {
    value = null;
  }
  const out: StoredSettings = { settings: {} };
  if (value === null || typeof value !== "object" || Array.isArray(value)) return out;
  const stored = value as Record<string, unknown>;
  for (const key of textKeys) {
    const text = stored[key];
    if (typeof text !== "string") continue;
    if (key === "tagText") out.tagText = text;
    else out.settings[key] = text;
  }
  if (Array.isArray(stored.selectedTagLocations)) {
    out.settings.selectedTagLocations = stored.selectedTagLocations.filter((v): v is string => typeof v === "string");
  }
  for (const key of flagKeys) if (typeof stored[key] === "boolean") out.settings[key] = stored[key] as boolean;
  if (isSortKey(stored.sortKey)) out.settings.sortKey = stored.sortKey;
  if ((pageSizes as readonly unknown[]).includes(stored.pageSize)) out.pageSize = stored.pageSize as PageSize;
  return out;
}

/** What a ref holds now, read when a handler runs. */
const latest = <T,>(ref: { current: T }) => ref.current;

const shownCount = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Bandcamp search by tags, with filters, pages, marks, saved searches and CSV files. */
export function BandcampPage() {
  const { t } = useAppLanguage();
  const { userId } = useAuthSession();
  const store = useSyncExternalStore(bandcampSearchStore.subscribe, bandcampSearchStore.getSnapshot, bandcampSearchStore.getSnapshot);
  const [tagText, setTagText] = useState("ebm");
  const [settings, setSettings] = useState<BandcampFilterSettings>(defaultBandcampFilters);
  const [pageSize, setPageSize] = useState<PageSize>(100);
  const [page, setPage] = useState(1);
  const [marks, setMarks] = useState<MarksMap>({});
  const [viewed, setViewed] = useState<BandcampRelease[] | null>(null);
  const [continuable, setContinuable] = useState<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const [settingsRead, setSettingsRead] = useState(false);
  const asked = useRef(new Set<string>());
  const waiting = useRef(new Set<string>());
  const batchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const currentUser = useLatest<string | null>(userId);
  const marksRef = useLatest(marks);

  const refresh = useCallback(() => setRefreshKey((n) => n + 1), []);

  // Stored settings: read once, taken in a microtask, written back on every change after that.
  useEffect(() => {
    let raw: string | null = null;
    try {
      raw = window.localStorage.getItem(bandcampSettingsKey);
    } catch {
      raw = null;
    }
    const stored = readStoredSettings(raw);
    queueMicrotask(() => {
      if (stored.tagText !== undefined) setTagText(stored.tagText);
      setSettings((current) => ({ ...current, ...stored.settings }));
      if (stored.pageSize !== undefined) setPageSize(stored.pageSize);
      setSettingsRead(true);
    });
  }, []);

  useEffect(() => {
    if (!settingsRead) return;
    const { query, yearMin, yearMax, peopleMin, peopleMax, maximumTags, excludedTagsText, selectedTagLocations } = settings;
    const value = {
      tagText,
      query,
      yearMin,
      yearMax,
      peopleMin,
      peopleMax,
      maximumTags,
      excludedTagsText,
      selectedTagLocations,
      filterWhileSearching: settings.filterWhileSearching,
      mentionedOnly: settings.mentionedOnly,
      zeroOnly: settings.zeroOnly,
      ascending: settings.ascending,
      sortKey: settings.sortKey,
      pageSize,
    };
    try {
      window.localStorage.setItem(bandcampSettingsKey, JSON.stringify(value));
    } catch {
      // Not kept this time.
    }
  }, [settingsRead, tagText, settings, pageSize]);

  const forgetMarks = useCallback(() => {
    asked.current = new Set();
    waiting.current = new Set();
    if (batchTimer.current !== null) clearTimeout(batchTimer.current);
    batchTimer.current = null;
    setMarks({});
  }, []);

  // A new user starts from no marks, then everything they marked.
  useEffect(() => {
    forgetMarks();
    if (!userId) return;
    const user = userId;
    loadBandcampMarks(getAccountClient(), user).then(
      (loaded) => {
        if (currentUser.current === user) setMarks((map) => mergeMarks(map, loaded));
      },
      () => {
        // Marks stay unknown; the releases shown ask for theirs.
      },
    );
  }, [userId, forgetMarks, currentUser]);

  // Signed in: continue a search the native side still runs for this user (once per user).
  useEffect(() => {
    if (!userId) return;
    void bandcampSearchStore.checkForResumableSearch(userId);
    refresh();
  }, [userId, refresh]);

  useEffect(
    () => () => {
      if (batchTimer.current !== null) clearTimeout(batchTimer.current);
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    },
    [],
  );

  // The lists follow the inputs as a deferred update, so typing stays quick over many releases
  // and the cards render in slices.
  const releases = useDeferredValue(viewed ?? store.items);
  const filterSettings = useDeferredValue(settings);
  const sorted = useMemo(
    () => sortBandcampReleases(releases, filterSettings.sortKey, filterSettings.ascending),
    [releases, filterSettings.sortKey, filterSettings.ascending],
  );
  const unknownLabel = t("bandcamp.unknownLocation");
  const lists = useMemo(
    () => filterBandcampReleases(sorted, filterSettings, { running: store.running, unknownLabel, presorted: true }),
    [sorted, filterSettings, store.running, unknownLabel],
  );
  const total = lists.afterExclusion.length;
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const currentPage = Math.min(page, pages);
  const shown = useMemo(
    () => lists.afterExclusion.slice((currentPage - 1) * pageSize, currentPage * pageSize),
    [lists.afterExclusion, currentPage, pageSize],
  );

  // The marks of the releases shown, asked for in batches.
  useEffect(() => {
    if (!userId) return;
    for (const release of shown) {
      const uri = release.uri;
      if (!uri || marksRef.current[uri] !== undefined || asked.current.has(uri)) continue;
      asked.current.add(uri);
      waiting.current.add(uri);
    }
    if (waiting.current.size === 0 || batchTimer.current !== null) return;
    const user = userId;
    batchTimer.current = setTimeout(() => {
      batchTimer.current = null;
      const batch = [...waiting.current];
      waiting.current = new Set();
      loadBandcampMarksFor(getAccountClient(), user, batch).then(
        (loaded) => {
          if (currentUser.current === user) setMarks((map) => mergeMarks(map, loaded));
        },
        () => {
          for (const uri of batch) asked.current.delete(uri);
        },
      );
    }, 150);
  }, [shown, userId, currentUser, marksRef]);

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
    if (!userId) return;
    forgetMarks();
    setPage(1);
    setViewed(null);
    setContinuable(null);
    void bandcampSearchStore.start(userId, tags).then(refresh);
  };

  const choose = async (searchId: string) => {
    bandcampSearchStore.cancel();
    if (!userId) return;
    let saved;
    try {
      saved = await loadSavedSearch<BandcampRelease>(searchId, userId);
    } catch {
      return;
    }
    if (!saved) return;
    const state = saved.resumeState as { tags?: unknown } | null;
    const tags = Array.isArray(state?.tags) ? state.tags.filter((tag): tag is string => typeof tag === "string") : [];
    setTagText(tags.join(", "));
    setViewed(Array.isArray(saved.items) ? saved.items : []);
    setContinuable(saved.status === "completed" ? null : saved.id);
    setPage(1);
  };

  const resume = () => {
    if (!userId || !continuable) return;
    const id = continuable;
    setViewed(null);
    setContinuable(null);
    void bandcampSearchStore.checkForResumableSearch(userId, id).then(refresh);
  };

  const toggle = (release: BandcampRelease, flag: MarkFlag) =>
    toggleBandcampMark({
      client: getAccountClient(),
      userId,
      release,
      flag,
      marks: marksRef.current,
      update: (apply) =>
        setMarks((map) => {
          const next = apply(map);
          marksRef.current = next;
          return next;
        }),
    }).catch((failure) => {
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

  const exportCsv = async (variant: BandcampCsvVariant) => {
    const list = variant === "after-exclusion" ? lists.afterExclusion : lists.beforeExclusion;
    if (list.length === 0 || exporting) return;
    setExporting(true);
    try {
      await saveCsvToDownloads(bandcampCsv(list, marks), bandcampCsvFileName(variant));
      setCsvSaved(true);
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setCsvSaved(false), 3000);
    } catch (failure) {
      bandcampSearchStore.setError(errorText(failure, t("bandcamp.csvError")));
    } finally {
      setExporting(false);
    }
  };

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

  const progress = store.progress;
  const phase = typeof progress.phase === "string" ? progress.phase : null;
  const notice = typeof progress.message === "string" && progress.message.trim() !== "" ? progress.message : null;
  const from = total === 0 ? 0 : (currentPage - 1) * pageSize + 1;
  const to = Math.min(currentPage * pageSize, total);
  const locationLabel = t("bandcamp.locationTag");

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

      <dl className="bandcamp-counters">
        {(
          [
            ["bandcamp.available", shownCount(progress.available)],
            ["bandcamp.discovered", shownCount(progress.discovered)],
            ["bandcamp.processed", shownCount(progress.processed)],
            ["bandcamp.pending", shownCount(progress.pending)],
            ["bandcamp.results", total],
            ["bandcamp.errors", shownCount(progress.errors)],
          ] as const
        ).map(([key, value]) => (
          <div key={key} data-counter={key.slice("bandcamp.".length)}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {phase ? (
        <LiveStatus
          className="bandcamp-phase"
          ended={!store.running}
          text={
            phase === "discovering"
              ? t("bandcamp.discoveryStatus", { discovered: shownCount(progress.discovered), available: shownCount(progress.available) })
              : t("bandcamp.processingStatus", { processed: shownCount(progress.processed), total: shownCount(progress.discovered) })
          }
        />
      ) : null}
      {notice ? (
        <p className="bandcamp-notice" role="status">
          {notice}
        </p>
      ) : null}
      {store.error ? (
        <p className="notice notice-error" role="alert">
          {store.error}
        </p>
      ) : null}

      <section className="bandcamp-filters">
        <label className="check">
          <input
            type="checkbox"
            checked={settings.filterWhileSearching}
            onChange={(event) => change("filterWhileSearching", event.target.checked)}
          />
          <span>
            {t("bandcamp.filterWhileSearching")}
            <small className="bandcamp-muted"> {t("bandcamp.filterWhileSearchingHint")}</small>
          </span>
        </label>
        <Field
          label={t("bandcamp.textFilter")}
          placeholder={t("bandcamp.textPlaceholder")}
          value={settings.query}
          onChange={(event) => change("query", event.target.value)}
        />
        <Field
          label={t("bandcamp.yearMin")}
          inputMode="numeric"
          placeholder="—"
          value={settings.yearMin}
          onChange={(event) => change("yearMin", yearInput(event.target.value))}
        />
        <Field
          label={t("bandcamp.yearMax")}
          inputMode="numeric"
          placeholder="—"
          value={settings.yearMax}
          onChange={(event) => change("yearMax", yearInput(event.target.value))}
        />
        <label className="check">
          <input type="checkbox" checked={settings.mentionedOnly} onChange={(event) => change("mentionedOnly", event.target.checked)} />
          <span>
            {t("bandcamp.includeTitleYears")}
            <small className="bandcamp-muted"> {t("bandcamp.includeTitleYearsHint")}</small>
          </span>
        </label>
        <Field
          label={t("bandcamp.peopleMin")}
          type="number"
          value={settings.peopleMin}
          disabled={settings.zeroOnly}
          onChange={(event) => change("peopleMin", event.target.value)}
        />
        <Field
          label={t("bandcamp.peopleMax")}
          type="number"
          value={settings.peopleMax}
          disabled={settings.zeroOnly}
          onChange={(event) => change("peopleMax", event.target.value)}
        />
        <Field
          label={t("bandcamp.maximumTags")}
          hint={t("bandcamp.maximumTagsHint")}
          type="number"
          min={1}
          value={settings.maximumTags}
          onChange={(event) => change("maximumTags", event.target.value)}
        />
        <label className="check">
          <input type="checkbox" checked={settings.zeroOnly} onChange={(event) => change("zeroOnly", event.target.checked)} />
          <span>{t("bandcamp.zeroOnly")}</span>
        </label>
        <label className="bandcamp-field">
          <span>{t("search.sortBy")}</span>
          <select value={settings.sortKey} onChange={(event) => change("sortKey", event.target.value as BandcampSortKey)}>
            {(Object.keys(sortLabels) as BandcampSortKey[]).map((key) => (
              <option key={key} value={key}>
                {t(sortLabels[key])}
              </option>
            ))}
          </select>
        </label>
        <label className="bandcamp-field">
          <span>{t("bandcamp.ascending")} / {t("bandcamp.descending")}</span>
          <select value={settings.ascending ? "asc" : "desc"} onChange={(event) => change("ascending", event.target.value === "asc")}>
            <option value="asc">{t("bandcamp.ascending")}</option>
            <option value="desc">{t("bandcamp.descending")}</option>
          </select>
        </label>
        <label className="bandcamp-field bandcamp-wide">
          <span>{t("bandcamp.excludeTagsPlaceholder")}</span>
          <input
            className="bandcamp-input"
            placeholder={t("bandcamp.excludeTagsPlaceholder")}
            value={settings.excludedTagsText}
            onChange={(event) => change("excludedTagsText", event.target.value)}
          />
          <small className="bandcamp-muted">{t("bandcamp.excludeTagsHint")}</small>
        </label>
        <div className="bandcamp-wide">
          <MultiSelect
            label={locationLabel}
            options={lists.locationOptions}
            values={settings.selectedTagLocations}
            onChange={(values) => change("selectedTagLocations", values)}
            placeholder={t("search.filterSearch", { label: locationLabel.toLowerCase() })}
          />
        </div>
      </section>

      <div className="bandcamp-paging">
        <span>{t("bandcamp.showing", { from, to, total })}</span>
        {(["after-exclusion", "before-exclusion"] as const).map((variant) => {
          const count = variant === "after-exclusion" ? lists.afterExclusion.length : lists.beforeExclusion.length;
          const label = variant === "after-exclusion" ? "bandcamp.downloadCsvAfterExclusion" : "bandcamp.downloadCsvBeforeExclusion";
          return (
            <button
              key={variant}
              type="button"
              className="button-ghost"
              disabled={count === 0 || exporting}
              onClick={() => void exportCsv(variant)}
            >
              {exporting ? t("bandcamp.exportingCsv") : t(label, { count })}
            </button>
          );
        })}
        {csvSaved ? <span className="notice notice-success">{t("bandcamp.csvSaved")}</span> : null}
        <select
          aria-label="Page size"
          value={pageSize}
          onChange={(event) => {
            setPageSize(Number(event.target.value) as PageSize);
            setPage(1);
          }}
        >
          {pageSizes.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
        <button type="button" className="button-ghost" aria-label="←" disabled={currentPage <= 1} onClick={(event) => goToPage(currentPage - 1, event.currentTarget)}>
          ←
        </button>
        <select aria-label={t("bandcamp.page", { page: currentPage, total: pages })} value={currentPage} onChange={(event) => goToPage(Number(event.target.value), event.currentTarget)}>
          {Array.from({ length: pages }, (_, i) => (
            <option key={i + 1} value={i + 1}>
              {t("bandcamp.page", { page: i + 1, total: pages })}
            </option>
          ))}
        </select>
        <button type="button" className="button-ghost" aria-label="→" disabled={currentPage >= pages} onClick={(event) => goToPage(currentPage + 1, event.currentTarget)}>
          →
        </button>
      </div>

      <CardWindow as="ul" items={shown} className="bandcamp-cards" estimate={190} gap={12} renderItem={renderCard} />
    </main>
  );
}

const BandcampCard = memo(function BandcampCard({
  release,
  listened,
  favorite,
  onOpen,
  onToggle,
  position,
  setSize,
  row,
  measure,
}: {
  release: BandcampRelease;
  listened: boolean;
  favorite: boolean;
  onOpen: (release: BandcampRelease) => void;
  onToggle: (release: BandcampRelease, flag: MarkFlag) => void;
} & CardSlot) {
  const { t } = useAppLanguage();
  const year = typeof release.year === "number" && Number.isFinite(release.year) ? release.year : null;
  const titleYears = yearsMentioned(release.title).filter((y) => y !== year);
  const count = shownCount(release.supportersCount);
  const tags = Array.isArray(release.tags) ? release.tags : [];
  return (
    <li
      ref={measure}
      data-index={row}
      aria-posinset={position}
      aria-setsize={setSize}
      className={listened ? "bandcamp-card listened" : "bandcamp-card"}
    >
      <ReleaseThumb thumb={release.thumb} size={108} />
      <div className="bandcamp-card-body">
        <strong>{release.title || t("bandcamp.noTitle")}</strong>
        <span className="bandcamp-muted">{release.artist || t("bandcamp.unknownArtist")}</span>
        <div className="marked-chips">
          <span className="chip">{year !== null ? t("bandcamp.publishedYear", { year }) : t("bandcamp.noYear")}</span>
          {titleYears.length > 0 ? <span className="chip">{t("bandcamp.titleYears", { years: formatYears(titleYears) })}</span> : null}
          <span className="chip">
            {release.supportersCountType === "unavailable"
              ? t("bandcamp.peopleUnknown")
              : t("bandcamp.peopleCount", { count: `${count}${release.supportersCountType === "visible_lower_bound" ? "+" : ""}` })}
          </span>
          {release.releaseType ? <span className="chip">{release.releaseType}</span> : null}
        </div>
        <p className="bandcamp-tags">{tags.length > 0 ? tags.join(" · ") : t("bandcamp.tagsUnavailable")}</p>
        {release.error ? <p className="notice notice-error">{release.error}</p> : null}
        <div className="marked-buttons">
          <button type="button" className="button-ghost" onClick={() => onOpen(release)}>
            {t("bandcamp.open")}
          </button>
          <button type="button" className="button-ghost" aria-pressed={listened} onClick={() => onToggle(release, "listened")}>
            {"🎧 "}
            {listened ? t("bandcamp.listened") : t("bandcamp.markListened")}
          </button>
          <button type="button" className="button-ghost" aria-pressed={favorite} onClick={() => onToggle(release, "is_favorite")}>
            {"★ "}
            {favorite ? t("bandcamp.favorite") : t("bandcamp.save")}
          </button>
        </div>
      </div>
    </li>
  );
});

/** A labelled text field of the filter panel, with an optional hint below it. */
function Field({ label, hint, ...input }: { label: string; hint?: string } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className="bandcamp-field">
      <span>{label}</span>
      <input className="bandcamp-input" {...input} />
      {hint ? <small className="bandcamp-muted">{hint}</small> : null}
    </label>
  );
}
