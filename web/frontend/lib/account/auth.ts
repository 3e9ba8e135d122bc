/**
 * The account service's sign-in part, on its own: the start page needs only
 * this, and the tables and file bucket (lib/account/fullClient.ts, reached
 * through getAccountClient in lib/account/client.ts) load when a page first
 * asks for them. Nothing here imports them.
 */
import { AuthClient } from "@supabase/auth-js";
import type { SupabaseClient } from "@supabase/supabase-js";
import { testServices } from "@/lib/testServices";

const missingSettingsText =
  "Faltan NEXT_PUBLIC_SUPABASE_URL o NEXT_PUBLIC_SUPABASE_ANON_KEY en web/frontend/.env.local";

let auth: SupabaseClient["auth"] | null = null;

function serviceText(body: unknown): string | null {
  if (body === null || typeof body !== "object") return null;
  for (const key of ["msg", "message", "error_description", "error"]) {
    const value = (body as Record<string, unknown>)[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return null;
}

/**
 * fetch for the account client. A request that gets no answer fails with one
 * text in every browser; a 5xx answer carries the service's own words as `msg`,
 * which the sign-in library reads before it would turn the answer into "{}".
 */
export async function accountFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(input, init);
  } catch (failure) {
    if (failure instanceof DOMException && failure.name === "AbortError") throw failure;
    throw new TypeError("Failed to fetch", { cause: failure });
  }
  if (response.status >= 500) {
    try {
      const text = serviceText(JSON.parse(await response.clone().text()));
      if (text !== null) Object.defineProperty(response, "msg", { value: text });
    } catch {
      // No JSON body: the page's own sentence is shown.
    }
  }
  return response;
}

/** The page's local storage, or undefined where it cannot be used (the client then keeps the session in memory). */
function accessibleLocalStorage(): Storage | undefined {
  try {
    const storage = window.localStorage;
    const probe = "grooveseek.storage-probe";
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    return undefined;
  }
}

/** The account settings the build inlined (or a test build's window named); a missing one is thrown. */
export function accountSettings(): { url: string; key: string } {
  const named = testServices();
  // Written out in full so the build inlines both settings.
  const url = named.accountService ?? process.env.NEXT_PUBLIC_SUPABASE_URL ?? "";
  const key = named.accountKey ?? process.env.NEXT_PUBLIC_SUPABASE_ANON_KEY ?? "";
  if (url.trim() === "" || key.trim() === "") throw new Error(missingSettingsText);
  return { url, key };
}

/** The one sign-in client of the page, made on first use; the full client shares it. */
export function getAuthClient(): SupabaseClient["auth"] {
  if (!auth) {
    const { url, key } = accountSettings();
    const base = new URL(url.endsWith("/") ? url : `${url}/`);
    auth = new AuthClient({
      url: new URL("auth/v1", base).href,
      headers: { Authorization: `Bearer ${key}`, apikey: key, "X-Client-Info": "grooveseek-pages" },
      storageKey: `sb-${base.hostname.split(".")[0]}-auth-token`,
      storage: accessibleLocalStorage(),
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      flowType: "implicit",
      fetch: accountFetch,
    }) as SupabaseClient["auth"];
  }
  return auth;
}
