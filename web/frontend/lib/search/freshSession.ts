/** The signed-in account session with an access token that is still good for a while. */
import type { Session } from "@supabase/supabase-js";
import type { AccountClient } from "@/lib/account/client";

// Shared by every caller: the first call after the pages load always refreshes.
let lastRefreshAt = 0;

export async function getFreshSession(client: AccountClient): Promise<Session | null> {
  let current: Session | null;
  try {
    const { data, error } = await client.auth.getSession();
    if (error || !data.session) return null;
    current = data.session;
  } catch {
    return null;
  }
  const expiresMs = (current.expires_at ?? 0) * 1000;
  const now = Date.now();
  if (now - lastRefreshAt < 300_000 && expiresMs - now > 60_000) return current;
  try {
    const { data, error } = await client.auth.refreshSession();
    if (!error && data.session) {
      lastRefreshAt = Date.now();
      return data.session;
    }
  } catch {
    // Fall through to the current session while it still lasts.
  }
  return expiresMs - Date.now() > 30_000 ? current : null;
}
