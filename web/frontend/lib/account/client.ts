import { createClient, type SupabaseClient } from "@supabase/supabase-js";

const missingSettingsText =
  "Faltan NEXT_PUBLIC_SUPABASE_URL o NEXT_PUBLIC_SUPABASE_ANON_KEY en web/frontend/.env.local";

let client: SupabaseClient | null = null;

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
    });
  }
  return client;
}
