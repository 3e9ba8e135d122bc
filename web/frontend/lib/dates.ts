/** Dates as the pages show them: "-" for anything that is not a valid date. */

function parsed(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Date and time in the locale's own form. */
export function formatDateTime(value: string | number | Date | null | undefined, locale: string): string {
  const date = parsed(value);
  return date ? date.toLocaleString(locale) : "-";
}

/** Day, month and year in the locale's numeric form. */
export function formatDay(value: string | number | Date | null | undefined, locale: string): string {
  const date = parsed(value);
  return date ? date.toLocaleDateString(locale, { day: "2-digit", month: "2-digit", year: "numeric" }) : "-";
}
