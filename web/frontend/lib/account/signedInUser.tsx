"use client";
/**
 * The signed-in user below the main layout: the layout sends everybody else to
 * sign-in and draws its pages only with a session, so the id is never null here.
 */
import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { Session } from "@supabase/supabase-js";

export interface SignedInUser {
  userId: string;
  session: Session;
}

const SignedInUserContext = createContext<SignedInUser | null>(null);

export function SignedInUserProvider({ userId, session, children }: SignedInUser & { children: ReactNode }) {
  const value = useMemo(() => ({ userId, session }), [userId, session]);
  return <SignedInUserContext.Provider value={value}>{children}</SignedInUserContext.Provider>;
}

/** The user of a page drawn inside the main layout. */
export function useSignedInUser(): SignedInUser {
  const value = useContext(SignedInUserContext);
  if (!value) throw new Error("useSignedInUser must be used below the main layout");
  return value;
}
