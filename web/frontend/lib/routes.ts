/** The pages of the application and the one way to move between them. */

export const appRoutes = {
  home: "/",
  login: "/login/",
  resetPassword: "/reset-password/",
  search: "/search/",
  bandcamp: "/bandcamp/",
  sellers: "/sellers/",
  trustedRaters: "/trusted-raters/",
  metrics: "/metrics/",
  chat: "/chat/",
  favorites: "/favorites/",
  listened: "/listened/",
  settings: "/settings/",
} as const;

export type AppRouteKey = keyof typeof appRoutes;

/** Window event sent before every in-app navigation (the progress bar listens to it). */
export const navigationStartEvent = "app:navigation-start";

export type NavigationMethod = "push" | "replace";

export interface AppRouter {
  push(href: string): void;
  replace(href: string): void;
}

/** Adds the trailing "/" the static export needs, keeping query and fragment. */
export function normalizeRoute(path: string): string {
  if (!path.startsWith("/")) return path;
  let rest = path;
  let fragment: string | null = null;
  const hashAt = rest.indexOf("#");
  if (hashAt >= 0) {
    fragment = rest.slice(hashAt + 1);
    rest = rest.slice(0, hashAt);
  }
  let query: string | null = null;
  const queryAt = rest.indexOf("?");
  if (queryAt >= 0) {
    query = rest.slice(queryAt + 1);
    rest = rest.slice(0, queryAt);
  }
  if (rest !== "/" && !rest.endsWith("/")) rest += "/";
  return rest + (query !== null ? `?${query}` : "") + (fragment !== null ? `#${fragment}` : "");
}

/**
 * A path inside this application, or null. Only a single leading "/" qualifies:
 * "//host", "/\host" and control characters (which browsers drop, turning
 * "/\t/host" into "//host") could lead to another origin.
 */
export function appPathOrNull(path: string | null | undefined): string | null {
  if (typeof path !== "string" || path === "") return null;
  if (!/^\/(?![/\\])/.test(path)) return null;
  if (/[\u0000-\u001f\u007f\\]/.test(path)) return null;
  return normalizeRoute(path);
}

interface ViewTransitionLike {
  ready?: Promise<unknown>;
  finished?: Promise<unknown>;
  updateCallbackDone?: Promise<unknown>;
}
type ViewTransitionDocument = Document & { startViewTransition?: (update: () => void) => ViewTransitionLike | undefined };

export interface NavigationOptions {
  /** false: move at once, without the view transition (nothing on screen to animate from). */
  animate?: boolean;
}

export function navigateTo(
  router: AppRouter,
  path: string,
  method: NavigationMethod = "push",
  { animate = true }: NavigationOptions = {},
): void {
  const target = normalizeRoute(path);
  window.dispatchEvent(new CustomEvent(navigationStartEvent));
  const go = () => router[method](target);
  const doc = document as ViewTransitionDocument;
  if (animate && typeof doc.startViewTransition === "function") {
    const transition = doc.startViewTransition(go);
    // A navigation that starts while another one animates skips the first animation; the skip is no failure.
    for (const step of [transition?.ready, transition?.finished, transition?.updateCallbackDone]) step?.catch(() => {});
  } else go();
}
