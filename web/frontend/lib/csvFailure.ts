/**
 * A failed CSV save in the page's own words: the folder it went to and why,
 * never the operating system's raw text.
 */
import type { TextKey, Translate } from "@/lib/i18n/translate";

// The native side reports a failed write as "{description} (os error {code})".
const osErrorCode = /\(os error (\d+)\)\s*$/;
// A Downloads folder it could not make is named in its text.
const namedFolder = /^No se pudo crear la carpeta de descargas (.+): [^:]+$/;

const reasons: Record<number, TextKey> = {
  1: "csv.reason.denied",
  2: "csv.reason.missing",
  13: "csv.reason.denied",
  17: "csv.reason.notFolder",
  20: "csv.reason.notFolder",
  21: "csv.reason.notFolder",
  28: "csv.reason.full",
  30: "csv.reason.denied",
  122: "csv.reason.full",
};

function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === "object") {
    const message = (value as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

export function csvFailureText(failure: unknown, t: Translate): string {
  const text = failureText(failure).trim();
  const code = osErrorCode.exec(text)?.[1];
  const reason = code !== undefined ? reasons[Number(code)] ?? "csv.reason.other" : "csv.reason.other";
  const folder = namedFolder.exec(text)?.[1] ?? t("csv.downloadsFolder");
  return t("csv.saveFailed", { folder, reason: t(reason) });
}
