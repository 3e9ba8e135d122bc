// A signed-in account client against the fake account service, for unit tests of account reads and writes.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { startAccountService } from "../../fakes/account_service.mjs";

type Fake = Awaited<ReturnType<typeof startAccountService>>;

export async function signedInClient(fake: Fake, email = "ana@example.com"): Promise<{ client: SupabaseClient; userId: string }> {
  fake.addUser({ email, password: "secret-1" });
  const client = createClient(fake.url, fake.anonKey, { auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${email}` } });
  const { data, error } = await client.auth.signInWithPassword({ email, password: "secret-1" });
  if (error || !data.user) throw new Error(`sign-in failed: ${error?.message}`);
  return { client, userId: data.user.id };
}
