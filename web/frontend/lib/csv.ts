// The one CSV writer of the pages: every cell quoted, CR LF between rows,
// an optional byte-order mark, and the file names the exports use.
import { invoke } from "@/lib/native";

export type CsvValue = string | number | boolean | null | undefined;

const byteOrderMark = "\uFEFF";

/** A cell: missing and null give an empty quoted cell, anything else its text with quotes doubled. */
export function csvCell(value: CsvValue): string {
  const text = value === null || value === undefined ? "" : String(value);
  return `"${text.replace(/"/g, '""')}"`;
}

export function csvRow(cells: readonly CsvValue[]): string {
  return cells.map(csvCell).join(",");
}

/** The whole file: header, then rows, joined by CR LF with none after the last row. */
export function buildCsv(
  header: readonly string[],
  rows: readonly (readonly CsvValue[])[],
  options: { byteOrderMark?: boolean } = {},
): string {
  const text = [csvRow(header), ...rows.map(csvRow)].join("\r\n");
  return options.byteOrderMark ? byteOrderMark + text : text;
}

/** The export time as a file-name part: ISO 8601 UTC with ":" and "." made "-". */
export function csvTimestamp(now: Date = new Date()): string {
  return now.toISOString().replace(/[:.]/g, "-");
}

/** "grooveseek-{kind}-{time}.csv", e.g. kind "bandcamp-after-exclusion" or "discogs-live". */
export function csvFileName(kind: string, now: Date = new Date()): string {
  return `grooveseek-${kind}-${csvTimestamp(now)}.csv`;
}

/** A seller's name as a file-name part: runs of anything but letters, digits, ".", "_" and "-" become "-". */
export function sellerFileNamePart(seller: string): string {
  const part = seller.trim().replace(/[^A-Za-z0-9._-]+/g, "-");
  return part === "" ? "seller" : part;
}

export function sellerCsvFileName(seller: string, now: Date = new Date()): string {
  return csvFileName(`seller-${sellerFileNamePart(seller)}`, now);
}

/** Writes the text into the user's Downloads folder; answers the written file's path. */
export function saveCsvToDownloads(content: string, filename: string): Promise<string> {
  return invoke<string>("save_csv_to_downloads", { content, filename });
}
