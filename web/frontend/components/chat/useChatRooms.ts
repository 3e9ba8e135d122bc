import { useCallback, useEffect, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import type { Session } from "@supabase/supabase-js";
import { chatUsername, listRooms, roomMembers, roomMessages, type ChatMember, type ChatMessage, type ChatRoom } from "@/lib/chat";

export const chatPollMs = 3_000;

export const failureText = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : typeof failure === "string" && failure ? failure : fallback;

/** The user's public chat name and the rooms, read once per session; the page's one error line. */
export function useChatRooms(session: Session) {
  const [loaded, setLoaded] = useState(false);
  const [username, setUsername] = useState<string | null>(null);
  const [rooms, setRooms] = useState<ChatRoom[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState("");

  const reloadRooms = useCallback(async () => {
    const list = await listRooms(await getAccountClient());
    setRooms(list);
    setSelectedId((current) => (current !== null && list.some((room) => room.id === current) ? current : null));
    return list;
  }, []);

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        const name = await chatUsername(await getAccountClient());
        if (!alive) return;
        setUsername(name);
        if (name) await reloadRooms();
      } catch (failure) {
        if (alive) setError(failureText(failure, "Chat is not available yet."));
      } finally {
        if (alive) setLoaded(true);
      }
    })();
    return () => {
      alive = false;
    };
  }, [session, reloadRooms]);

  return { loaded, username, setUsername, rooms, selectedId, setSelectedId, reloadRooms, error, setError };
}

/**
 * The selected room's messages and members: read once when it is chosen, then
 * every few seconds while no reading is out; only the newest reading of the
 * room still selected is shown.
 */
export function useRoomReadings(roomId: string | null, setError: (text: string) => void) {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [members, setMembers] = useState<ChatMember[]>([]);
  // The room whose readings may still be shown, the newest reading's number, and whether a reading is out.
  const shownRoom = useRef<string | null>(null);
  const newestReading = useRef(0);
  const readingsOut = useRef(0);

  const readRoom = useCallback(
    async (id: string, report: boolean) => {
      const reading = ++newestReading.current;
      readingsOut.current += 1;
      try {
        const client = await getAccountClient();
        const [nextMessages, nextMembers] = await Promise.all([roomMessages(client, id), roomMembers(client, id)]);
        if (shownRoom.current !== id || reading !== newestReading.current) return;
        setMessages(nextMessages);
        setMembers(nextMembers);
        if (report) setError("");
      } catch (failure) {
        if (report && shownRoom.current === id && reading === newestReading.current) setError(failureText(failure, "Could not load this room."));
      } finally {
        readingsOut.current -= 1;
      }
    },
    [setError],
  );

  useEffect(() => {
    shownRoom.current = roomId;
    if (roomId === null) {
      setMessages([]);
      setMembers([]);
      return;
    }
    void readRoom(roomId, true);
    const timer = window.setInterval(() => {
      if (readingsOut.current === 0) void readRoom(roomId, false);
    }, chatPollMs);
    return () => {
      window.clearInterval(timer);
      if (shownRoom.current === roomId) shownRoom.current = null;
    };
  }, [roomId, readRoom]);

  return { messages, members, readRoom };
}
