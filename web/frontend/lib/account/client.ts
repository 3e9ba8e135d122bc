import { AuthClient } from "@supabase/auth-js";
import { PostgrestClient } from "@supabase/postgrest-js";
import { StorageClient } from "@supabase/storage-js";
import type { SupabaseClient } from "@supabase/supabase-js";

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

// Parts of the full client the pages never use: asking for one is a fault.
const absentParts = ["realtime", "functions", "channel", "getChannels", "removeChannel", "removeAllChannels"];

/**
 * The account client made of the service's own packages for sign-in, tables
 * and the file bucket, wired the way the full client wires them (same storage
 * key, headers and token handling), without its live-updates and functions
 * parts, which no page uses and which would only slow the start.
 */
function makeClient(url: string, key: string): SupabaseClient {
  const base = new URL(url.endsWith("/") ? url : `${url}/`);
  const headers = { "X-Client-Info": "grooveseek-pages" };
  const auth = new AuthClient({
    url: new URL("auth/v1", base).href,
    headers: { Authorization: `Bearer ${key}`, apikey: key, ...headers },
    storageKey: `sb-${base.hostname.split(".")[0]}-auth-token`,
    storage: accessibleLocalStorage(),
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "implicit",
    fetch: accountFetch,
  });
  // Tables and files go with the signed-in user's token, else the key.
  const withToken: typeof fetch = async (input, init) => {
    const { data } = await auth.getSession();
    const sent = new Headers(init?.headers);
    if (!sent.has("apikey")) sent.set("apikey", key);
    if (!sent.has("Authorization")) sent.set("Authorization", `Bearer ${data.session?.access_token ?? key}`);
    return accountFetch(input, { ...init, headers: sent });
  };
  const rest = new PostgrestClient(new URL("rest/v1", base).href, { headers, schema: "public", fetch: withToken });
  const storage = new StorageClient(new URL("storage/v1", base).href, headers, withToken);
  const parts: Record<string, unknown> = {
    supabaseUrl: url,
    supabaseKey: key,
    auth,
    rest,
    storage,
    from: (relation: string) => rest.from(relation),
    schema: (name: string) => rest.schema(name),
    rpc: (fn: string, args?: object, options?: Parameters<typeof rest.rpc>[2]) => rest.rpc(fn, args, options),
  };
  for (const name of absentParts) {
    Object.defineProperty(parts, name, {
      get() {
        throw new Error(`The pages' account client has no ${name}`);
      },
    });
  }
  return parts as unknown as SupabaseClient;
}

/** The one account-service client of the page, made on first use. */
export function getAccountClient(): SupabaseClient {
  // Written out in full so the build inlines both settings.
  const url = process.env.NEXT_PUBLIC_SUPABASE_URL ?? "";
  const key = process.env.NEXT_PUBLIC_SUPABASE_ANON_KEY ?? "";
  if (url.trim() === "" || key.trim() === "") throw new Error(missingSettingsText);
  if (!client) client = makeClient(url, key);
  return client;
}
