import type { Session } from "@supabase/supabase-js";
import type { AccountClient } from "./client";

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
  client: AccountClient,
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
export async function loadCurrentProfile(client: AccountClient): Promise<CurrentProfile | null> {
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

/** The settings page's profile columns, or null when there is no row or it cannot be read (the page must not stay loading). */
export async function readSettingsProfile(client: AccountClient, userId: string): Promise<Row | null> {
  try {
    const { data, error } = await client
      .from("profiles")
      .select("full_name, email, avatar_url, preferred_language, is_admin")
      .eq("id", userId)
      .maybeSingle();
    return error ? null : ((data as Row | null) ?? null);
  } catch {
    return null;
  }
}

/** The profile columns the user edits; an absent one is left as stored. */
export interface ProfileChange {
  email: string;
  full_name: string;
  avatar_url?: string;
  preferred_language?: string;
}

/** Writes the user's profile row (creating it when missing); the service's error is thrown. */
export async function upsertProfile(client: AccountClient, userId: string, change: ProfileChange): Promise<void> {
  const { error } = await client.from("profiles").upsert({ id: userId, ...change }, { onConflict: "id" });
  if (error) throw error;
}

/**
 * Records that the user accepted the terms now, creating the profile row when
 * there is none, and reads the stored time back: anything but a stored time
 * is thrown.
 */
export async function acceptTerms(client: Pick<AccountClient, "from">, userId: string, now = new Date()): Promise<void> {
  const { data, error } = await client
    .from("profiles")
    .upsert({ id: userId, terms_accepted_at: now.toISOString() }, { onConflict: "id" })
    .select("terms_accepted_at")
    .maybeSingle();
  if (error) throw error;
  const stored = (data as { terms_accepted_at?: unknown } | null)?.terms_accepted_at;
  if (stored === null || stored === undefined) throw new Error("terms acceptance not stored");
}

/** Stores an avatar picture under the user's folder and answers its public address; the storage error is thrown. */
export async function storeAvatar(client: AccountClient, userId: string, file: Blob, extension: string, now = Date.now()): Promise<string> {
  const path = `${userId}/avatar_${now}.${extension}`;
  const bucket = client.storage.from("avatars");
  const stored = await bucket.upload(path, file, { contentType: file.type });
  if (stored.error) throw stored.error;
  return bucket.getPublicUrl(path).data.publicUrl;
}
