"use client";

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Session } from "@supabase/supabase-js";
import { getAuthClient } from "./auth";
import { getAccountClient } from "./client";
import { fallbackProfile, profileFromRow, readProfileRow, type Profile } from "./profile";

export interface AuthSessionContext {
  /** True until the first session is known, and again while a change to another user is being read. */
  loading: boolean;
  session: Session | null;
  userId: string | null;
  profile: Profile | null;
  isAdmin: boolean;
  refreshProfile: () => Promise<void>;
}

const AuthContext = createContext<AuthSessionContext | null>(null);

export function AuthSessionProvider({ children }: { children: ReactNode }) {
  const [loading, setLoading] = useState(true);
  const [session, setSession] = useState<Session | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  // Session reads overlap (the first read and the first change event); the latest one wins.
  const generation = useRef(0);
  // The user whose session the context holds now.
  const shownUser = useRef<string | null>(null);

  useEffect(() => {
    let alive = true;
    let auth: ReturnType<typeof getAuthClient>;
    try {
      auth = getAuthClient();
    } catch {
      // Without the account settings nobody can sign in: stay signed out.
      setLoading(false);
      return;
    }

    const apply = async (next: Session | null) => {
      const mine = ++generation.current;
      let nextProfile: Profile | null = null;
      if (next) {
        try {
          const { row, error } = await readProfileRow(await getAccountClient(), next.user.id);
          nextProfile = error || !row ? fallbackProfile(next) : profileFromRow(row, next);
        } catch {
          nextProfile = fallbackProfile(next);
        }
      }
      if (!alive || mine !== generation.current) return;
      shownUser.current = next?.user.id ?? null;
      setSession(next);
      setProfile(nextProfile);
      setLoading(false);
    };

    auth
      .getSession()
      .then(({ data }) => apply(data.session))
      .catch(() => apply(null));
    const { data } = auth.onAuthStateChange((_event, next) => {
      // Another user (or none) from now on: until their profile is read the old
      // state is stale, and a page that acted on it would send a user who has
      // just signed in back to the sign-in page.
      if ((next?.user.id ?? null) !== shownUser.current) setLoading(true);
      // The client holds a lock while it calls this: read the profile after it returns.
      setTimeout(() => void apply(next), 0);
    });
    return () => {
      alive = false;
      data.subscription.unsubscribe();
    };
  }, []);

  const refreshProfile = useCallback(async () => {
    try {
      const { data } = await getAuthClient().getSession();
      const current = data.session;
      if (!current) {
        setSession(null);
        setProfile(null);
        return;
      }
      const { row, error } = await readProfileRow(await getAccountClient(), current.user.id);
      if (error) return;
      setProfile(row ? profileFromRow(row, current) : null);
    } catch {
      // The profile stays as it was.
    }
  }, []);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") void refreshProfile();
    };
    const onFocus = () => void refreshProfile();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [refreshProfile]);

  const value = useMemo<AuthSessionContext>(
    () => ({
      loading,
      session,
      userId: session?.user.id ?? null,
      profile,
      isAdmin: profile?.is_admin ?? false,
      refreshProfile,
    }),
    [loading, session, profile, refreshProfile],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuthSession(): AuthSessionContext {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuthSession must be used inside AuthSessionProvider");
  return value;
}
