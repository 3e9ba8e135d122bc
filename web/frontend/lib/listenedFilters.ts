// The listened page's filters: the text, four drop-downs that count each
// other's rows, and the sort orders.
import type { MarkedRelease } from "@/lib/markedReleases";

export type DropdownKey = "style" | "year" | "country" | "format";
export type ListenedFilters = { text: string } & Record<DropdownKey, string>;

export const noListenedFilters: ListenedFilters = Object.freeze({ text: "", style: "", year: "", country: "", format: "" });

export const LISTENED_SORTS = ["recent", "oldest", "yearDesc", "yearAsc", "titleAsc", "titleDesc"] as const;
export type ListenedSort = (typeof LISTENED_SORTS)[number];

export interface DropdownEntry {
  value: string;
  label: string;
  count: number;
}

export const normalized = (text: string | null | undefined) => (text ?? "").trim().toLowerCase();

const spanish = new Intl.Collator("es", { sensitivity: "base" });

/** What each filter compares, worked out once per row. */
function facets(row: MarkedRelease) {
  return {
    haystack: [row.title ?? "", row.artist ?? "", row.country ?? "", ...row.styles].join(" ").toLowerCase(),
    styles: row.styles.map(normalized),
    year: typeof row.year === "number" ? String(row.year) : "",
    country: normalized(row.country),
    formats: row.formats.map(normalized),
  };
}

type Facets = ReturnType<typeof facets>;

function passes(f: Facets, filters: ListenedFilters, skip: DropdownKey | "styleEntries" | null): boolean {
  const text = normalized(filters.text);
  if (text !== "" && !f.haystack.includes(text)) return false;
  const style = normalized(filters.style);
  const year = filters.year;
  const country = normalized(filters.country);
  const format = normalized(filters.format);
  const styleEntries = skip === "styleEntries";
  if (skip !== "style" && !styleEntries && style !== "" && !f.styles.includes(style)) return false;
  if (skip !== "year" && year !== "" && f.year !== year) return false;
  if (skip !== "country" && !styleEntries && country !== "" && f.country !== country) return false;
  if (skip !== "format" && !styleEntries && format !== "" && !f.formats.includes(format)) return false;
  return true;
}

function entriesOf(
  rows: { row: MarkedRelease; f: Facets }[],
  values: (row: MarkedRelease) => string[],
  skipBlank: boolean,
): DropdownEntry[] {
  const found = new Map<string, DropdownEntry>();
  for (const { row } of rows) {
    const seen = new Set<string>();
    for (const shown of values(row)) {
      const value = normalized(shown);
      if (skipBlank && value === "") continue;
      if (value === "" || seen.has(value)) continue;
      seen.add(value);
      const entry = found.get(value);
      if (entry) entry.count += 1;
      else found.set(value, { value, label: shown.trim(), count: 1 });
    }
  }
  return [...found.values()];
}

export interface ListenedView {
  rows: MarkedRelease[];
  entries: Record<DropdownKey, DropdownEntry[]>;
}

function listenedTime(row: MarkedRelease): number {
  const time = row.listened_at ? Date.parse(row.listened_at) : NaN;
  return Number.isNaN(time) ? -Infinity : time;
}

function compareBy(sort: ListenedSort): (a: MarkedRelease, b: MarkedRelease) => number {
  const byYear = (direction: 1 | -1) => (a: MarkedRelease, b: MarkedRelease) => {
    if (a.year === null && b.year === null) return 0;
    if (a.year === null) return 1;
    if (b.year === null) return -1;
    return (a.year - b.year) * direction;
  };
  const byTime = (a: MarkedRelease, b: MarkedRelease) => {
    const x = listenedTime(a);
    const y = listenedTime(b);
    return x === y ? 0 : x < y ? -1 : 1;
  };
  switch (sort) {
    case "oldest":
      return byTime;
    case "yearDesc":
      return byYear(-1);
    case "yearAsc":
      return byYear(1);
    case "titleAsc":
      return (a, b) => spanish.compare(a.title ?? "", b.title ?? "");
    case "titleDesc":
      return (a, b) => spanish.compare(b.title ?? "", a.title ?? "");
    default:
      return (a, b) => byTime(b, a);
  }
}

/** The rows shown and the entries of each drop-down, for the rows of one source. */
export function listenedView(rows: readonly MarkedRelease[], filters: ListenedFilters, sort: ListenedSort): ListenedView {
  const all = rows.map((row) => ({ row, f: facets(row) }));
  const shown = all.filter(({ f }) => passes(f, filters, null)).map(({ row }) => row);
  const byLabel = (list: DropdownEntry[]) => list.sort((a, b) => spanish.compare(a.label, b.label));
  const entries = {
    style: byLabel(entriesOf(all.filter(({ f }) => passes(f, filters, "styleEntries")), (row) => row.styles, false)),
    year: entriesOf(
      all.filter(({ f }) => passes(f, filters, "year")),
      (row) => (typeof row.year === "number" ? [String(row.year)] : []),
      true,
    ).sort((a, b) => Number(b.value) - Number(a.value)),
    country: byLabel(entriesOf(all.filter(({ f }) => passes(f, filters, "country")), (row) => [row.country ?? ""], true)),
    format: byLabel(entriesOf(all.filter(({ f }) => passes(f, filters, "format")), (row) => row.formats, false)),
  };
  return { rows: shown.sort(compareBy(sort)), entries };
}
