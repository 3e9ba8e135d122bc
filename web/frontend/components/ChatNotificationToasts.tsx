"use client";

import { usePathname, useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { chatUsername } from "@/lib/chat";
import { appRoutes, navigateTo } from "@/lib/routes";

const pollMs = 4_000;
/** After failures the wait doubles up to this. */
const maxPollMs = 120_000;
const toastMs = 7_000;
const maxToasts = 4;
const bodyLimit = 120;

interface ChatNotification {
  message_id: string;
  created_at: string;
  room_name: string;
  username: string;
  body: string;
}

export function toastBody(body: string): string {
  return body.length > bodyLimit ? `${body.slice(0, bodyLimit)}…` : body;
}

/**
 * Pop-ups for new community chat messages while the user is elsewhere in the
 * app. Only a user who joined the chat is asked for them.
 */
export function ChatNotificationToasts({ userId }: { userId: string }) {
  const router = useRouter();
  const [toasts, setToasts] = useState<ChatNotification[]>([]);
  const timers = useRef(new Map<string, number>());
  // Kept across pages: the identity is asked for again on each page (the user may have joined meanwhile).
  const pathname = usePathname();
  const seen = useRef<{ user: string; cursor: string; shown: Set<string> } | null>(null);

  useEffect(() => {
    if (seen.current?.user !== userId) seen.current = { user: userId, cursor: new Date().toISOString(), shown: new Set() };
    const mine = seen.current;
    const shown = mine.shown;
    let busy = false;
    let alive = true;
    // Null until the chat identity is known; polling starts only with one.
    let joined: boolean | null = null;
    let failures = 0;
    let timer: number | null = null;

    const dismissLater = (id: string) => {
      timers.current.set(
        id,
        window.setTimeout(() => {
          timers.current.delete(id);
          setToasts((list) => list.filter((toast) => String(toast.message_id) !== id));
        }, toastMs),
      );
    };

    const schedule = () => {
      if (!alive) return;
      if (timer !== null) window.clearTimeout(timer);
      timer = window.setTimeout(() => void poll(), Math.min(pollMs * 2 ** failures, maxPollMs));
    };

    const poll = async () => {
      timer = null;
      if (busy) return;
      if (document.visibilityState === "hidden") {
        schedule();
        return;
      }
      busy = true;
      let failed = false;
      try {
        const client = await getAccountClient();
        if (joined === null) joined = (await chatUsername(client)) !== null;
        if (!alive || !joined) return;
        const { data, error } = await client.rpc("community_chat_notifications", {
          p_after: mine.cursor,
          p_limit: 20,
        });
        failed = Boolean(error);
        if (!alive || error || !Array.isArray(data)) return;
        const items = (data as ChatNotification[]).filter((item) => item && item.message_id !== undefined);
        for (const item of items) {
          if (typeof item.created_at === "string" && Date.parse(item.created_at) > Date.parse(mine.cursor)) mine.cursor = item.created_at;
        }
        const fresh = items
          .filter((item) => !shown.has(String(item.message_id)))
          .sort((a, b) => Date.parse(a.created_at) - Date.parse(b.created_at));
        if (fresh.length === 0) return;
        for (const item of fresh) {
          shown.add(String(item.message_id));
          dismissLater(String(item.message_id));
        }
        setToasts((list) => [...list, ...fresh].slice(-maxToasts));
      } catch {
        // Tried again later, after a longer wait each time.
        failed = true;
      } finally {
        busy = false;
        failures = failed ? failures + 1 : 0;
        // Without a chat identity there is nothing to ask for.
        if (joined !== false) schedule();
      }
    };

    schedule();
    const onVisible = () => {
      if (document.visibilityState === "visible" && joined !== false && failures === 0) void poll();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      alive = false;
      if (timer !== null) window.clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [userId, pathname]);

  // Shown toasts go on to their end across pages; only leaving the frame drops their timers.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending.values()) window.clearTimeout(id);
      pending.clear();
    };
  }, []);

  const dismiss = (id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) window.clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((toast) => String(toast.message_id) !== id));
  };

  if (toasts.length === 0) return null;
  return (
    <div className="chat-toasts" aria-live="polite">
      {[...toasts].reverse().map((toast) => {
        const id = String(toast.message_id);
        return (
          <div key={id} className="chat-toast" data-testid="chat-toast">
            <button type="button" className="chat-toast-body" onClick={() => navigateTo(router, appRoutes.chat, "push")}>
              <strong>New group message</strong>
              <span className="chat-toast-room">{String(toast.room_name ?? "")}</span>
              <span className="chat-toast-author">@{String(toast.username ?? "")}</span>
              <span className="chat-toast-text">{toastBody(String(toast.body ?? ""))}</span>
            </button>
            <button type="button" className="chat-toast-close" aria-label="Dismiss notification" onClick={() => dismiss(id)}>
              ×
            </button>
            <span className="chat-toast-timer" style={{ animationDuration: `${toastMs}ms` }} />
          </div>
        );
      })}
    </div>
  );
}
