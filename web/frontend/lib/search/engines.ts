/** The search engines a page can choose, and the catalog server they may use. */
import type { TextKey } from "@/lib/i18n/translate";
import { testServices } from "@/lib/testServices";

export type Engine = "discogs-live" | "catalog-local" | "catalog-hybrid";

/**
 * The catalog server's base address, a build setting (GROOVESEEK_CATALOG_SERVER); a test build may be
 * pointed at a loopback fake at run time. Empty when the build has none.
 */
export const catalogServerUrl: string =
  testServices().catalogServer ?? (process.env.NEXT_PUBLIC_CATALOG_SERVER_URL ?? "").trim();

/** The failure of an engine that needs the catalog server in a build without one: a text key of the pages. */
export const noCatalogServerText: TextKey = "search.noCatalogServer";

/** Throws, before any request, when the build has no catalog server. */
export function requireCatalogServer(url: string = catalogServerUrl): string {
  if (!url) throw new Error(noCatalogServerText);
  return url;
}
