/**
 * A session the account service no longer takes: its answers refuse the
 * sign-in itself, and the refresh is refused too. The user then goes to the
 * sign-in page, which says that the session ended.
 */
import type { SupabaseClient } from "@supabase/supabase-js";

/** Codes of the table service for a sign-in it refuses (an expired, revoked or unreadable token). */
const refusalCodes = new Set(["PGRST301", "PGRST302", "PGRST303"]);

/** True for a failure that says the sign-in itself was refused, not the request. */
export function isSessionRefusal(value: unknown): boolean {
  if (value === null || typeof value !== "object") return false;
  const { code, status, name } = value as { code?: unknown; status?: unknown; name?: unknown };
  if (typeof code === "string" && refusalCodes.has(code)) return true;
  if (name === "AuthSessionMissingError") return true;
  return status === 401;
}

const noticeKey = "grooveseek.session-ended";

/** Leaves a word for the sign-in page that the session ended. */
export function markSessionEnded(): void {
  try {
    window.sessionStorage.setItem(noticeKey, "1");
  } catch {
    // No storage: the sign-in page shows without the notice.
  }
}

/**
 * Whether the session ended before this page. The word stays through the
 * reloads of leaving until the user signs in again (`clearSessionEndedNotice`).
 */
export function sessionEndedNotice(): boolean {
  try {
    return window.sessionStorage.getItem(noticeKey) === "1";
  } catch {
    return false;
  }
}

export function clearSessionEndedNotice(): void {
  try {
    window.sessionStorage.removeItem(noticeKey);
  } catch {
    // Nothing stored.
  }
}

/**
 * After an answer that refused the sign-in: one refresh. True when the
 * session is usable again; otherwise the notice is left for the sign-in page.
 */
export async function renewRefusedSession(auth: Pick<SupabaseClient["auth"], "refreshSession">): Promise<boolean> {
  try {
    const { data, error } = await auth.refreshSession();
    if (!error && data.session) return true;
  } catch {
    // Refused as well.
  }
  markSessionEnded();
  return false;
}
