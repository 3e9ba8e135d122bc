import type { Session, SupabaseClient } from "@supabase/supabase-js";

export interface Profile {
  id: string;
  email: string | null;
  full_name: string | null;
  avatar_url: string | null;
  is_admin: boolean;
}

export interface CurrentProfile {
  id: string;
  email: string | null;
  full_name: string | null;
  is_admin: boolean;
  last_seen_at: string | null;
}

type Row = Record<string, unknown>;

const textOr = (value: unknown, fallback: string | null) => (typeof value === "string" ? value : fallback);

/** What the pages show for a signed-in user whose profile row cannot be had. */
export function fallbackProfile(session: Session): Profile {
  const email = session.user.email ?? null;
  return { id: session.user.id, email, full_name: email, avatar_url: null, is_admin: false };
}

/** A profile row read for the session, with every odd column replaced by the fallback value. */
export function profileFromRow(row: Row, session: Session): Profile {
  const fallback = fallbackProfile(session);
  return {
    id: textOr(row.id, fallback.id) ?? fallback.id,
    email: textOr(row.email, fallback.email),
    full_name: textOr(row.full_name, fallback.full_name),
    avatar_url: textOr(row.avatar_url, null),
    is_admin: row.is_admin === true,
  };
}

/** Reads the session user's profile row: the row, null when there is none, or the service error. */
export async function readProfileRow(
  client: SupabaseClient,
  userId: string,
): Promise<{ row: Row | null; error: unknown }> {
  const { data, error } = await client
    .from("profiles")
    .select("id, email, full_name, avatar_url, is_admin")
    .eq("id", userId)
    .maybeSingle();
  return { row: (data as Row | null) ?? null, error };
}

/** The signed-in user's profile with the last time they were seen, or null without a user or a row. */
export async function loadCurrentProfile(client: SupabaseClient): Promise<CurrentProfile | null> {
  const { data: userData, error: userError } = await client.auth.getUser();
  if (userError) {
    // Being signed out is not a failure here: there is simply no profile.
    if (userError.name === "AuthSessionMissingError") return null;
    throw userError;
  }
  const user = userData.user;
  if (!user) return null;
  const { data, error } = await client
    .from("profiles")
    .select("id, email, full_name, is_admin, last_seen_at")
    .eq("id", user.id)
    .maybeSingle();
  if (error) throw error;
  if (!data) return null;
  const row = data as Row;
  return {
    id: String(row.id),
    email: textOr(row.email, null),
    full_name: textOr(row.full_name, null),
    is_admin: row.is_admin === true,
    last_seen_at: textOr(row.last_seen_at, null),
  };
}
