import { createClient, type SupabaseClient } from "@supabase/supabase-js";

const missingSettingsText =
  "Faltan NEXT_PUBLIC_SUPABASE_URL o NEXT_PUBLIC_SUPABASE_ANON_KEY en web/frontend/.env.local";

let client: SupabaseClient | null = null;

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

/** The one account-service client of the page, made on first use. */
export function getAccountClient(): SupabaseClient {
  // Written out in full so the build inlines both settings.
  const url = process.env.NEXT_PUBLIC_SUPABASE_URL ?? "";
  const key = process.env.NEXT_PUBLIC_SUPABASE_ANON_KEY ?? "";
  if (url.trim() === "" || key.trim() === "") throw new Error(missingSettingsText);
  if (!client) {
    client = createClient(url, key, {
      auth: {
        storage: accessibleLocalStorage(),
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
      },
      global: { fetch: accountFetch },
    });
  }
  return client;
}
