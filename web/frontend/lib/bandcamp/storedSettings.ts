// The Bandcamp page's filters as kept in the browser's storage between visits.
import { useEffect, useState } from "react";
import { defaultBandcampFilters, isSortKey, type BandcampFilterSettings } from "./filters";

export const bandcampSettingsKey = "grooveseek:bandcamp-filters:v1";

export const pageSizes = [100, 250, 500] as const;
export type PageSize = (typeof pageSizes)[number];

const textKeys = ["tagText", "query", "yearMin", "yearMax", "peopleMin", "peopleMax", "maximumTags", "excludedTagsText"] as const;
const flagKeys = ["filterWhileSearching", "mentionedOnly", "zeroOnly", "ascending"] as const;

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

/** The tags, filters and page size: read once, taken in a microtask, written back on every change after that. */
export function useStoredBandcampSettings() {
  const [tagText, setTagText] = useState("ebm");
  const [settings, setSettings] = useState<BandcampFilterSettings>(defaultBandcampFilters);
  const [pageSize, setPageSize] = useState<PageSize>(100);
  const [settingsRead, setSettingsRead] = useState(false);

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

  return { tagText, setTagText, settings, setSettings, pageSize, setPageSize };
}
