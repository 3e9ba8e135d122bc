/**
 * The account client's tables and file bucket, loaded by getAccountClient
 * (lib/account/client.ts) when a page first needs them.
 */
import { PostgrestClient } from "@supabase/postgrest-js";
import { StorageClient } from "@supabase/storage-js";
import type { SupabaseClient } from "@supabase/supabase-js";
import { accountFetch, getAuthClient } from "./auth";
import type { AccountClient } from "./client";

/**
 * The account client made of the service's own packages for sign-in, tables
 * and the file bucket, wired the way the full client wires them (same storage
 * key, headers and token handling), without its live-updates and functions
 * parts, which no page uses and which would only slow the start: the type
 * has no such parts, and the object none either.
 */
export function makeAccountClient(url: string, key: string): AccountClient {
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
  return {
    auth,
    storage: new StorageClient(new URL("storage/v1", base).href, headers, withToken),
    from: rest.from.bind(rest),
    schema: rest.schema.bind(rest),
    rpc: rest.rpc.bind(rest),
  };
}
