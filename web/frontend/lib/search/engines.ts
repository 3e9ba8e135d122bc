/** The search engines a page can choose, and the catalog server they may use. */
import { testServices } from "@/lib/testServices";

export type Engine = "discogs-live" | "catalog-local" | "catalog-hybrid";

export const ENGINES: readonly Engine[] = ["discogs-live", "catalog-local", "catalog-hybrid"];

export function isEngine(value: unknown): value is Engine {
  return typeof value === "string" && (ENGINES as readonly string[]).includes(value);
}

/** The catalog server's base address (plain HTTP); tests point it at a loopback fake. */
export const catalogServerUrl: string =
  testServices().catalogServer ?? ((process.env.NEXT_PUBLIC_CATALOG_SERVER_URL ?? "").trim() || "http://203.0.113.10:8080");

export function engineLabel(engine: string): string {
  if (engine === "catalog-local") return "catalogo local PostgreSQL";
  if (engine === "catalog-hybrid") return "catalogo local + Discogs live";
  return "Discogs live";
}
