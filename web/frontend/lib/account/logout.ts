import type { AccountClient } from "./client";

/** Signs out on this device and reloads the root page, whatever the service says. */
export async function logout(client: Pick<AccountClient, "auth">): Promise<void> {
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
