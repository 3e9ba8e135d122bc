"use client";

import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { appRoutes, navigateTo } from "@/lib/routes";

const pollMs = 4_000;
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

/** Pop-ups for new community chat messages while the user is elsewhere in the app. */
export function ChatNotificationToasts() {
  const router = useRouter();
  const [toasts, setToasts] = useState<ChatNotification[]>([]);
  const timers = useRef(new Map<string, number>());

  useEffect(() => {
    const shown = new Set<string>();
    let cursor = new Date().toISOString();
    let busy = false;
    let alive = true;

    const dismissLater = (id: string) => {
      timers.current.set(
        id,
        window.setTimeout(() => {
          timers.current.delete(id);
          setToasts((list) => list.filter((toast) => String(toast.message_id) !== id));
        }, toastMs),
      );
    };

    const poll = async () => {
      if (busy || document.visibilityState === "hidden") return;
      busy = true;
      try {
        const { data, error } = await getAccountClient().rpc("community_chat_notifications", {
          p_after: cursor,
          p_limit: 20,
        });
        if (!alive || error || !Array.isArray(data)) return;
        const items = (data as ChatNotification[]).filter((item) => item && item.message_id !== undefined);
        for (const item of items) {
          if (typeof item.created_at === "string" && Date.parse(item.created_at) > Date.parse(cursor)) cursor = item.created_at;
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
        // A failed poll is simply tried again at the next tick.
      } finally {
        busy = false;
      }
    };

    const timer = window.setInterval(() => void poll(), pollMs);
    const onVisible = () => {
      if (document.visibilityState === "visible") void poll();
    };
    document.addEventListener("visibilitychange", onVisible);
    const pending = timers.current;
    return () => {
      alive = false;
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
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
