import { PostgrestClient } from "@supabase/postgrest-js";
import { StorageClient } from "@supabase/storage-js";
import type { SupabaseClient } from "@supabase/supabase-js";
import { accountFetch, accountSettings, getAuthClient } from "./auth";

/** The parts of the service's full client the pages use; a full client is one too. */
export type AccountClient = Pick<SupabaseClient, "auth" | "storage" | "from" | "schema" | "rpc">;

let client: AccountClient | null = null;

// Parts of the full client the pages never use: asking for one is a fault.
const absentParts = ["realtime", "functions", "channel", "getChannels", "removeChannel", "removeAllChannels"];

/**
 * The account client made of the service's own packages for sign-in, tables
 * and the file bucket, wired the way the full client wires them (same storage
 * key, headers and token handling), without its live-updates and functions
 * parts, which no page uses and which would only slow the start.
 */
function makeClient(url: string, key: string): AccountClient {
  const base = new URL(url.endsWith("/") ? url : `${url}/`);
  const headers = { "X-Client-Info": "grooveseek-pages" };
  const auth = getAuthClient();
  // Tables and files go with the signed-in user's token, else the key.
  const withToken: typeof fetch = async (input, init) => {
    const { data } = await auth.getSession();
    const sent = new Headers(init?.headers);
    if (!sent.has("apikey")) sent.set("apikey", key);
    if (!sent.has("Authorization")) sent.set("Authorization", `Bearer ${data.session?.access_token ?? key}`);
    return accountFetch(input, { ...init, headers: sent });
  };
  const rest: SupabaseClient["schema"] extends (...args: never[]) => infer R ? R : never = new PostgrestClient(new URL("rest/v1", base).href, {
    headers,
    schema: "public",
    fetch: withToken,
  });
  const parts: AccountClient = {
    auth,
    storage: new StorageClient(new URL("storage/v1", base).href, headers, withToken),
    from: rest.from.bind(rest),
    schema: rest.schema.bind(rest),
    rpc: rest.rpc.bind(rest),
  };
  for (const name of absentParts) {
    Object.defineProperty(parts, name, {
      get() {
        throw new Error(`The pages' account client has no ${name}`);
      },
    });
  }
  return parts;
}

/** The one account-service client of the page, made on first use. */
export function getAccountClient(): AccountClient {
  const { url, key } = accountSettings();
  if (!client) client = makeClient(url, key);
  return client;
}
