// Filtering, sorting and locating the Bandcamp releases a search streams in;
// all of it happens on the page.
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { CITIES_BY_COUNTRY, COUNTRIES } from "@/lib/bandcamp/locationTables";

export const SORT_KEYS = ["position", "year", "supporters", "artist", "title"] as const;
export type BandcampSortKey = (typeof SORT_KEYS)[number];

export interface BandcampFilterSettings {
  query: string;
  yearMin: string;
  yearMax: string;
  mentionedOnly: boolean;
  peopleMin: string;
  peopleMax: string;
  zeroOnly: boolean;
  maximumTags: string;
  excludedTagsText: string;
  selectedTagLocations: string[];
  filterWhileSearching: boolean;
  sortKey: BandcampSortKey;
  ascending: boolean;
}

export const defaultBandcampFilters: BandcampFilterSettings = Object.freeze({
  query: "",
  yearMin: "",
  yearMax: "",
  mentionedOnly: false,
  peopleMin: "0",
  peopleMax: "80",
  zeroOnly: false,
  maximumTags: "",
  excludedTagsText: "",
  selectedTagLocations: [],
  filterWhileSearching: false,
  sortKey: "position",
  ascending: true,
}) as BandcampFilterSettings;

export function isSortKey(value: unknown): value is BandcampSortKey {
  return typeof value === "string" && (SORT_KEYS as readonly string[]).includes(value);
}

/** What a year field keeps of the typed text: its digits, at most four. */
export function yearInput(text: string): string {
  return text.replace(/\D+/g, "").slice(0, 4);
}

/** A typed list of tags: split at commas, trimmed, empty pieces and repeats dropped. */
export function parseTagList(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(",")) {
    const tag = piece.trim();
    if (tag !== "" && !out.includes(tag)) out.push(tag);
  }
  return out;
}

// ---------------------------------------------------------------- location

export interface TagLocation {
  city: string | null;
  country: string;
}

const unknownCountry = "Unknown";
const countryByName = new Map(COUNTRIES.map((name) => [name.toLowerCase(), name]));
const cityByName = new Map<string, TagLocation>();
for (const [country, cities] of CITIES_BY_COUNTRY) {
  for (const city of cities) cityByName.set(city.toLowerCase(), { city, country });
}

/** The place named by a release's last tag: a country, a city with its country, or Unknown. */
export function tagLocation(tags: readonly string[] | null | undefined): TagLocation {
  const last = tags && tags.length > 0 ? String(tags[tags.length - 1]).trim().toLowerCase() : "";
  if (last === "") return { city: null, country: unknownCountry };
  const country = countryByName.get(last);
  if (country) return { city: null, country };
  return cityByName.get(last) ?? { city: null, country: unknownCountry };
}

/** The value of a location among the selectable ones. */
export function locationValue(location: TagLocation): string {
  if (location.country === unknownCountry) return "unknown";
  return location.city ? `city:${location.country}::${location.city}` : `country:${location.country}`;
}

// ---------------------------------------------------------------- years

const rangePattern = /\b((?:19|20)\d{2})\s*(?:-|–|—|\/|to)\s*((?:19|20)\d{2})\b/gi;
const singlePattern = /\b(?:19|20)\d{2}\b/g;

/** The distinct years a text mentions, ascending; ranges count every year in them. */
export function yearsMentioned(text: string | null | undefined, currentYear: number = new Date().getFullYear()): number[] {
  const source = text ?? "";
  const valid = (y: number) => y >= 1900 && y <= currentYear + 1;
  const years = new Set<number>();
  for (const match of source.matchAll(rangePattern)) {
    const first = Number(match[1]);
    const second = Number(match[2]);
    if (valid(first) && valid(second) && second >= first && second - first <= 100) {
      for (let y = first; y <= second; y += 1) years.add(y);
    }
  }
  for (const match of source.matchAll(singlePattern)) {
    const year = Number(match[0]);
    if (valid(year)) years.add(year);
  }
  return [...years].sort((a, b) => a - b);
}

/** "1994–1996" for consecutive years, else "1994, 1999". */
export function formatYears(years: readonly number[]): string {
  const consecutive = years.length > 1 && years.every((y, i) => i === 0 || y === years[i - 1] + 1);
  return consecutive ? `${years[0]}–${years[years.length - 1]}` : years.join(", ");
}

// ---------------------------------------------------------------- judging

/** What the filters read of a release, worked out once per release and year. */
interface Derived {
  currentYear: number;
  location: TagLocation;
  locationValue: string;
  haystack: string;
  titleYears: number[];
  lowerTags: string[];
}

const derivedCache = new WeakMap<BandcampRelease, Derived>();

function derive(release: BandcampRelease, currentYear: number): Derived {
  const cached = derivedCache.get(release);
  if (cached && cached.currentYear === currentYear) return cached;
  const tags = Array.isArray(release.tags) ? release.tags : [];
  const location = tagLocation(tags);
  const derived: Derived = {
    currentYear,
    location,
    locationValue: locationValue(location),
    haystack: [release.title, release.artist, release.label, release.location, ...tags]
      .map((part) => part ?? "")
      .join(" ")
      .toLowerCase(),
    titleYears: yearsMentioned(release.title, currentYear),
    lowerTags: tags.map((tag) => String(tag).trim().toLowerCase()),
  };
  derivedCache.set(release, derived);
  return derived;
}

const finiteOr0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** A typed bound: empty (or no number) means none. */
function bound(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** The filter settings made ready for judging many releases. */
interface Judge {
  active: boolean;
  currentYear: number;
  zeroOnly: boolean;
  peopleMin: number | null;
  peopleMax: number | null;
  mentionedOnly: boolean;
  yearMin: number | null;
  yearMax: number | null;
  maximumTags: number | null;
  query: string;
  locations: Set<string> | null;
  excluded: Set<string>;
}

function makeJudge(settings: BandcampFilterSettings, running: boolean, currentYear: number): Judge {
  const maximumTags = bound(settings.maximumTags);
  return {
    active: !running || settings.filterWhileSearching,
    currentYear,
    zeroOnly: settings.zeroOnly,
    peopleMin: bound(settings.peopleMin),
    peopleMax: bound(settings.peopleMax),
    mentionedOnly: settings.mentionedOnly,
    yearMin: bound(settings.yearMin),
    yearMax: bound(settings.yearMax),
    maximumTags: maximumTags !== null && maximumTags >= 0 ? maximumTags : null,
    query: settings.query.trim().toLowerCase(),
    locations: settings.selectedTagLocations.length > 0 ? new Set(settings.selectedTagLocations) : null,
    excluded: new Set(parseTagList(settings.excludedTagsText).map((tag) => tag.toLowerCase())),
  };
}

/** Every filter but location and exclusion. */
function passesBasics(judge: Judge, release: BandcampRelease, d: Derived): boolean {
  const count = finiteOr0(release.supportersCount);
  if (judge.zeroOnly) {
    if (release.supportersCountType === "unavailable" || count !== 0) return false;
  } else {
    if (judge.peopleMin !== null && count < judge.peopleMin) return false;
    if (judge.peopleMax !== null && count > judge.peopleMax) return false;
  }
  let years: number[];
  if (judge.mentionedOnly) {
    years = d.titleYears;
    if (years.length === 0) return false;
  } else {
    years = typeof release.year === "number" && Number.isFinite(release.year) ? [release.year] : [];
  }
  if (judge.yearMin !== null || judge.yearMax !== null) {
    const within = years.some(
      (y) => (judge.yearMin === null || y >= judge.yearMin) && (judge.yearMax === null || y <= judge.yearMax),
    );
    if (!within) return false;
  }
  if (judge.maximumTags !== null && d.lowerTags.length > judge.maximumTags) return false;
  if (judge.query !== "" && !d.haystack.includes(judge.query)) return false;
  return true;
}

function passesExclusion(judge: Judge, d: Derived): boolean {
  if (judge.excluded.size === 0) return true;
  return !d.lowerTags.some((tag) => judge.excluded.has(tag));
}

// ---------------------------------------------------------------- sorting

const collator = new Intl.Collator();

export function compareReleases(key: BandcampSortKey, ascending: boolean): (a: BandcampRelease, b: BandcampRelease) => number {
  const d = ascending ? 1 : -1;
  switch (key) {
    case "year":
      return (a, b) => (finiteOr0(a.year) - finiteOr0(b.year)) * d;
    case "supporters":
      return (a, b) => {
        const knownA = a.supportersCountType !== "unavailable";
        const knownB = b.supportersCountType !== "unavailable";
        if (knownA !== knownB) return knownA ? -1 : 1;
        return (finiteOr0(a.supportersCount) - finiteOr0(b.supportersCount)) * d;
      };
    case "artist":
      return (a, b) => collator.compare(a.artist ?? "", b.artist ?? "") * d;
    case "title":
      return (a, b) => collator.compare(a.title ?? "", b.title ?? "") * d;
    default:
      return (a, b) => (finiteOr0(a.sourcePosition) - finiteOr0(b.sourcePosition)) * d;
  }
}

/**
 * A sorted copy, in the order of `compareReleases`; the page sorts once per list
 * and order, then filters the sorted list on every change. A number order reads
 * each release's value once and sorts the places by it.
 */
export function sortBandcampReleases(releases: readonly BandcampRelease[], key: BandcampSortKey, ascending: boolean): BandcampRelease[] {
  if (key === "artist" || key === "title") return releases.slice().sort(compareReleases(key, ascending));
  const d = ascending ? 1 : -1;
  const n = releases.length;
  // Releases without a supporters count come after the others both ways.
  const last = new Uint8Array(n);
  const values = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const release = releases[i];
    if (key === "year") values[i] = finiteOr0(release.year) * d;
    else if (key === "supporters") {
      last[i] = release.supportersCountType === "unavailable" ? 1 : 0;
      values[i] = finiteOr0(release.supportersCount) * d;
    } else values[i] = finiteOr0(release.sourcePosition) * d;
  }
  const places = new Uint32Array(n);
  for (let i = 0; i < n; i++) places[i] = i;
  places.sort((a, b) => last[a] - last[b] || (values[a] < values[b] ? -1 : values[a] > values[b] ? 1 : a - b));
  const sorted = new Array<BandcampRelease>(n);
  for (let i = 0; i < n; i++) sorted[i] = releases[places[i]];
  return sorted;
}

// ---------------------------------------------------------------- the lists

export interface LocationOption {
  value: string;
  label: string;
  indent?: boolean;
}

export interface FilteredReleases {
  /** Passing every filter but the exclusion, sorted. */
  beforeExclusion: BandcampRelease[];
  /** Also passing the exclusion: the list shown, counted and paged. */
  afterExclusion: BandcampRelease[];
  locationOptions: LocationOption[];
}

/**
 * The page's lists from the releases in view. `unknownLabel` is the option
 * text of releases without a known place (the count is added here). With
 * `presorted` the releases are already in the settings' order (filtering
 * keeps it, the sort being stable).
 */
export function filterBandcampReleases(
  releases: readonly BandcampRelease[],
  settings: BandcampFilterSettings,
  options: { running: boolean; unknownLabel: string; currentYear?: number; presorted?: boolean },
): FilteredReleases {
  const currentYear = options.currentYear ?? new Date().getFullYear();
  const judge = makeJudge(settings, options.running, currentYear);
  const before: BandcampRelease[] = [];
  const after: BandcampRelease[] = [];
  const countries = new Map<string, { count: number; cities: Map<string, number> }>();
  let unknown = 0;

  // Filtering keeps the order: sort first (a stable sort), then one pass fills both lists.
  const ordered = options.presorted ? releases : sortBandcampReleases(releases, settings.sortKey, settings.ascending);
  for (const release of ordered) {
    const d = derive(release, currentYear);
    const basics = !judge.active || passesBasics(judge, release, d);
    const kept = !judge.active || passesExclusion(judge, d);
    if (basics && kept) {
      const { city, country } = d.location;
      if (country === unknownCountry) unknown += 1;
      else {
        let entry = countries.get(country);
        if (!entry) countries.set(country, (entry = { count: 0, cities: new Map() }));
        entry.count += 1;
        if (city) entry.cities.set(city, (entry.cities.get(city) ?? 0) + 1);
      }
    }
    if (!basics) continue;
    if (judge.active && judge.locations && !judge.locations.has(d.locationValue)) continue;
    before.push(release);
    if (kept) after.push(release);
  }

  const locationOptions: LocationOption[] = [];
  for (const country of [...countries.keys()].sort(collator.compare)) {
    const entry = countries.get(country)!;
    locationOptions.push({ value: `country:${country}`, label: `${country} (${entry.count})` });
    for (const city of [...entry.cities.keys()].sort(collator.compare)) {
      locationOptions.push({ value: `city:${country}::${city}`, label: `${city} (${entry.cities.get(city)})`, indent: true });
    }
  }
  if (unknown > 0) locationOptions.push({ value: "unknown", label: `${options.unknownLabel} (${unknown})` });

  return { beforeExclusion: before, afterExclusion: after, locationOptions };
}
