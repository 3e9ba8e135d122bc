/**
 * The page's one way to the account service's client. Its tables and file
 * bucket load on the first call (lib/account/fullClient.ts), so the start and
 * sign-in pages carry only the sign-in part (lib/account/auth.ts).
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { accountSettings } from "./auth";

/** The parts of the service's full client the pages use; a full client is one too. */
export type AccountClient = Pick<SupabaseClient, "auth" | "storage" | "from" | "schema" | "rpc">;

let made: AccountClient | null = null;

/**
 * The one account-service client of the page, made on the first call and
 * reused. The build's settings are read at every call: without the address or
 * the key it rejects with the text that names them.
 */
export async function getAccountClient(): Promise<AccountClient> {
  const { url, key } = accountSettings();
  const { makeAccountClient } = await import("./fullClient");
  made ??= makeAccountClient(url, key);
  return made;
}
