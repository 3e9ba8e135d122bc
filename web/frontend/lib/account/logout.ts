import { invoke, isDesktopApp } from "@/lib/native";
import type { AccountClient } from "./client";

/** Ends the signed-in user's native runs; they must not go on with a token of a user who left. */
async function endUserRuns(client: Pick<AccountClient, "auth">): Promise<void> {
  if (!isDesktopApp()) return;
  try {
    const { data } = await client.auth.getSession();
    const userId = data.session?.user.id;
    if (userId) await invoke("cancel_user_searches", { userId });
  } catch {
    // Leaving the page ends them too.
  }
}

/** Ends the user's runs, signs out on this device and reloads the root page, whatever the service says. */
export async function logout(client: Pick<AccountClient, "auth">): Promise<void> {
  await endUserRuns(client);
  try {
    await client.auth.signOut({ scope: "local" });
  } catch {
    // Leaving is what matters.
  }
  try {
    const storage = window.localStorage;
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key !== null && (key.includes("auth-token") || key === "supabase.auth.token")) keys.push(key);
    }
    for (const key of keys) storage.removeItem(key);
  } catch {
    // No storage, nothing left behind.
  }
  window.location.replace("/");
}
