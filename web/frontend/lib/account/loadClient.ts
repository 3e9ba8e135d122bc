/**
 * The account client for code that runs before any page asks for tables: the
 * root layout and the start and sign-in pages. Its code loads on the first
 * call, so those pages carry only the sign-in part.
 */
import type { AccountClient } from "./client";

export async function loadAccountClient(): Promise<AccountClient> {
  const { getAccountClient } = await import("./client");
  return getAccountClient();
}
