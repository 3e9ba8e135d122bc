"use client";

import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { getAuthClient } from "@/lib/account/auth";
import { getAccountClient, type AccountClient } from "@/lib/account/client";

const heartbeatMs = 300_000;
const countMs = 60_000;

/** Tells the account service that the signed-in user is active. */
export async function touchUserPresence(client: AccountClient): Promise<void> {
  const { error } = await client.rpc("touch_user_presence");
  if (error) throw error;
}

function authOrNull(): AccountClient["auth"] | null {
  try {
    return getAuthClient();
  } catch {
    return null;
  }
}

const touchLoaded = async () => touchUserPresence(await getAccountClient());

/** Keeps the user's last-seen time fresh while the window shows pages. */
export function PresenceHeartbeat() {
  useEffect(() => {
    const auth = authOrNull();
    if (!auth) return;
    const beat = async () => {
      try {
        const { data } = await auth.getSession();
        if (data.session) await touchLoaded();
      } catch (error) {
        console.warn("No se pudo actualizar last_seen_at:", error);
      }
    };
    void beat();
    const timer = window.setInterval(() => void beat(), heartbeatMs);
    const { data } = auth.onAuthStateChange((_event, session) => {
      if (!session) return;
      setTimeout(() => {
        touchLoaded().catch((error) =>
          console.warn("No se pudo actualizar la presencia tras autenticar:", error),
        );
      }, 0);
    });
    return () => {
      window.clearInterval(timer);
      data.subscription.unsubscribe();
    };
  }, []);
  return null;
}

export interface OnlinePresence {
  onlineCount: number;
  users: never[];
}

const noUsers: never[] = [];
const OnlineContext = createContext<OnlinePresence>({ onlineCount: 0, users: noUsers });

function countFrom(answer: unknown): number {
  const count = typeof answer === "number" ? answer : Number(answer ?? 0);
  // A count the service cannot express as a number is shown as nobody rather than "NaN".
  return Number.isFinite(count) ? count : 0;
}

export function OnlinePresenceProvider({ children }: { children: ReactNode }) {
  const [onlineCount, setOnlineCount] = useState(0);

  useEffect(() => {
    const auth = authOrNull();
    if (!auth) return;
    let alive = true;
    const refresh = async () => {
      try {
        const { data } = await auth.getSession();
        if (!data.session) return;
        const client = await getAccountClient();
        const { data: answer, error } = await client.rpc("count_online_users");
        if (!alive || error) return;
        setOnlineCount(countFrom(answer));
      } catch {
        // The last count stays.
      }
    };
    void refresh();
    const timer = window.setInterval(() => void refresh(), countMs);
    const { data } = auth.onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") setOnlineCount(0);
      else if (event === "SIGNED_IN" || event === "TOKEN_REFRESHED" || event === "INITIAL_SESSION")
        setTimeout(() => void refresh(), 0);
    });
    return () => {
      alive = false;
      window.clearInterval(timer);
      data.subscription.unsubscribe();
    };
  }, []);

  return <OnlineContext.Provider value={{ onlineCount, users: noUsers }}>{children}</OnlineContext.Provider>;
}

export function useOnlinePresence(): OnlinePresence {
  return useContext(OnlineContext);
}
