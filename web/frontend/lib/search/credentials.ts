/** The Discogs token and the catalog connection string kept in the system's secure storage. */
import { errorText } from "@/lib/errorText";
import { pageText } from "@/lib/i18n/pageText";
import { invoke } from "@/lib/native";

async function call<T>(command: string, args: Record<string, unknown> | undefined, fallback: string): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw new Error(errorText(error, fallback));
  }
}

const asText = (value: unknown) => (typeof value === "string" ? value : "");

export async function loadLocalDiscogsToken(userId: string): Promise<{ token: string; hasToken: boolean }> {
  const token = asText(await call("load_discogs_token", { userId }, pageText("credentials.tokenLoadError")));
  return { token, hasToken: token.trim() !== "" };
}

export async function saveLocalDiscogsToken(userId: string, token: string): Promise<void> {
  await call("save_discogs_token", { userId, token }, pageText("credentials.tokenSaveError"));
}

export async function deleteLocalDiscogsToken(userId: string): Promise<void> {
  await call("delete_discogs_token", { userId }, pageText("credentials.tokenDeleteError"));
}

export async function loadLocalCatalogDsn(): Promise<string> {
  return asText(await call("load_catalog_dsn", undefined, pageText("credentials.dsnLoadError")));
}

export async function saveLocalCatalogDsn(dsn: string): Promise<void> {
  await call("save_catalog_dsn", { dsn }, pageText("credentials.dsnSaveError"));
}

export async function deleteLocalCatalogDsn(): Promise<void> {
  await call("delete_catalog_dsn", undefined, pageText("credentials.dsnDeleteError"));
}

/** Whether a catalog connection string is stored; any failure counts as none. */
export async function hasLocalCatalogDsn(): Promise<boolean> {
  try {
    return (await loadLocalCatalogDsn()).trim() !== "";
  } catch {
    return false;
  }
}
