// The Bandcamp page's CSV files: one row per release with its marks.
import { buildCsv, csvFileName, type CsvValue } from "@/lib/csv";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { yearsMentioned } from "@/lib/bandcamp/filters";
import { lookupBandcampMarks } from "@/lib/bandcamp/marks";
import type { MarksMap } from "@/lib/marks";

export const BANDCAMP_CSV_HEADER = [
  "title",
  "artist",
  "bandcamp_url",
  "release_type",
  "tags",
  "matched_tags",
  "release_date",
  "year",
  "title_years",
  "label",
  "location",
  "price",
  "currency",
  "track_count",
  "image_url",
  "description",
  "supporters_count",
  "supporters_count_type",
  "source_position",
  "error",
  "listened",
  "favorite",
] as const;

export type BandcampCsvVariant = "after-exclusion" | "before-exclusion";

const joined = (list: readonly string[] | null | undefined) => (Array.isArray(list) ? list.join(" | ") : "");

export function bandcampCsvRow(release: BandcampRelease, marks: MarksMap, currentYear?: number): CsvValue[] {
  const mark = lookupBandcampMarks(marks, release.uri);
  return [
    release.title,
    release.artist,
    release.uri,
    release.releaseType,
    joined(release.tags),
    joined(release.matchedTags),
    release.releaseDate,
    release.year,
    yearsMentioned(release.title, currentYear).join(" | "),
    release.label,
    release.location,
    release.price,
    release.currency,
    release.trackCount,
    release.thumb,
    release.description,
    release.supportersCount,
    release.supportersCountType,
    release.sourcePosition,
    release.error,
    mark.listened,
    mark.is_favorite,
  ];
}

export function bandcampCsv(releases: readonly BandcampRelease[], marks: MarksMap, currentYear?: number): string {
  return buildCsv(
    BANDCAMP_CSV_HEADER,
    releases.map((release) => bandcampCsvRow(release, marks, currentYear)),
    { byteOrderMark: true },
  );
}

export function bandcampCsvFileName(variant: BandcampCsvVariant, now: Date = new Date()): string {
  return csvFileName(`bandcamp-${variant}`, now);
}
