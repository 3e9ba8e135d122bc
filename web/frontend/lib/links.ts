// Addresses outside the application: Discogs release pages, web searches,
// Bandcamp pages. Everything is opened through the native opener, and only
// when it is a plain web address.
import { openUrl } from "@/lib/native";

export const discogsSiteUrl = "https://www.discogs.com";
export const webSearchSiteUrl = "https://www.google.com";
export const bandcampDomain = "bandcamp.com";

/** True for an absolute http or https address; addresses from stored or shared data go through this first. */
export function isWebAddress(url: string): boolean {
  if (typeof url !== "string" || !/^https?:\/\//i.test(url.trim())) return false;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}

/** The Discogs page of a release uri: absolute addresses unchanged, paths under the Discogs site, "#" for none. */
export function discogsReleaseUrl(uri: string | null | undefined): string {
  const text = uri ?? "";
  if (text === "") return "#";
  if (text.startsWith("http://") || text.startsWith("https://")) return text;
  return `${discogsSiteUrl}${text.startsWith("/") ? "" : "/"}${text}`;
}

/** Opens a web address in the user's browser; anything else (empty, "#", other schemes) does nothing. */
export async function openExternal(url: string | null | undefined): Promise<void> {
  const text = url ?? "";
  if (text === "" || text === "#" || !isWebAddress(text)) return;
  try {
    await openUrl(text.trim());
  } catch {
    // The opener refuses what it cannot open; there is nothing to tell the user.
  }
}

export function openDiscogsRelease(uri: string | null | undefined): Promise<void> {
  return openExternal(discogsReleaseUrl(uri));
}

/** The web search address for a release, or "" when artist and title are both blank. */
export function webSearchUrl(artist: string | null | undefined, title: string | null | undefined): string {
  const text = [artist ?? "", title ?? ""]
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join(" ");
  return text === "" ? "" : `${webSearchSiteUrl}/search?q=${encodeURIComponent(text)}`;
}

export function openWebSearch(artist: string | null | undefined, title: string | null | undefined): Promise<void> {
  return openExternal(webSearchUrl(artist, title));
}

/** A Bandcamp address: the Bandcamp domain itself or one of its subdomains, never a look-alike host. */
export function isBandcampAddress(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === bandcampDomain || host.endsWith(`.${bandcampDomain}`);
  } catch {
    return false;
  }
}
