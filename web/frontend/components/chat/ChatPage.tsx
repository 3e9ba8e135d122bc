"use client";

import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import "@/components/chat/chat.css";
import { ExternalLink } from "@/components/ExternalLink";
import { getAccountClient } from "@/lib/account/client";
import { useAuthSession } from "@/lib/account/session";
import {
  bodyParts,
  chatUsername,
  createRoom,
  deleteMessage,
  deleteRoom,
  joinChat,
  joinRoom,
  leaveRoom,
  listRooms,
  messageMax,
  messageTime,
  revokeMember,
  roomDescriptionMax,
  roomMembers,
  roomMessages,
  roomNameLimits,
  sendMessage,
  updateRoom,
  usernameLimits,
  type ChatMember,
  type ChatMessage,
  type ChatRoom,
} from "@/lib/chat";

export const chatPollMs = 3_000;

const failureText = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : typeof failure === "string" && failure ? failure : fallback;

function MessageBody({ body }: { body: string }) {
  return (
    <p className="chat-message-body">
      {bodyParts(body).map((part, index) =>
        part.kind === "link" ? (
          <ExternalLink key={index} href={part.url}>
            {part.url}
          </ExternalLink>
        ) : (
          <span key={index}>{part.text}</span>
        ),
      )}
    </p>
  );
}

export function ChatPage() {
  const { session, isAdmin } = useAuthSession();
  const [loaded, setLoaded] = useState(false);
  const [username, setUsername] = useState<string | null>(null);
  const [rooms, setRooms] = useState<ChatRoom[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [members, setMembers] = useState<ChatMember[]>([]);
  const [joinName, setJoinName] = useState("");
  const [newName, setNewName] = useState("");
  const [newDescription, setNewDescription] = useState("");
  const [editName, setEditName] = useState("");
  const [editDescription, setEditDescription] = useState("");
  const [draft, setDraft] = useState("");
  const [newOpen, setNewOpen] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);
  const [editOpen, setEditOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const messagesEnd = useRef<HTMLDivElement | null>(null);
  // The room whose readings may still be shown, the newest reading's number, and whether a reading is out.
  const shownRoom = useRef<string | null>(null);
  const newestReading = useRef(0);
  const readingsOut = useRef(0);

  const selected = rooms.find((room) => room.id === selectedId) ?? null;
  const member = selected?.is_member === true;

  const reloadRooms = useCallback(async () => {
    const list = await listRooms(getAccountClient());
    setRooms(list);
    setSelectedId((current) => (current !== null && list.some((room) => room.id === current) ? current : null));
    return list;
  }, []);

  // Reads the room's messages and members; only the newest reading of the still selected room is shown.
  const readRoom = useCallback(async (roomId: string, report: boolean) => {
    const reading = ++newestReading.current;
    readingsOut.current += 1;
    try {
      const client = getAccountClient();
      const [nextMessages, nextMembers] = await Promise.all([roomMessages(client, roomId), roomMembers(client, roomId)]);
      if (shownRoom.current !== roomId || reading !== newestReading.current) return;
      setMessages(nextMessages);
      setMembers(nextMembers);
      if (report) setError("");
    } catch (failure) {
      if (report && shownRoom.current === roomId && reading === newestReading.current) setError(failureText(failure, "Could not load this room."));
    } finally {
      readingsOut.current -= 1;
    }
  }, []);

  useEffect(() => {
    if (!session) return;
    let alive = true;
    (async () => {
      try {
        const name = await chatUsername(getAccountClient());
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

  // The selected room's readings: one at once, then every few seconds while nothing is out.
  useEffect(() => {
    shownRoom.current = selectedId !== null && member ? selectedId : null;
    if (selectedId === null || !member) {
      setMessages([]);
      setMembers([]);
      return;
    }
    const roomId = selectedId;
    void readRoom(roomId, true);
    const timer = window.setInterval(() => {
      if (readingsOut.current === 0) void readRoom(roomId, false);
    }, chatPollMs);
    return () => {
      window.clearInterval(timer);
      if (shownRoom.current === roomId) shownRoom.current = null;
    };
  }, [selectedId, member, readRoom]);

  const messageCount = messages.length;
  useEffect(() => {
    if (messageCount > 0) messagesEnd.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [messageCount]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await action();
    } catch (failure) {
      setError(failureText(failure, "The action could not be completed."));
    } finally {
      setBusy(false);
    }
  };

  const onJoinChat = (event: FormEvent) => {
    event.preventDefault();
    const name = joinName.trim();
    if (busy || name.length < usernameLimits.min) return;
    void run(async () => {
      const taken = await joinChat(getAccountClient(), name);
      setUsername(taken);
      setJoinName("");
      await reloadRooms();
    });
  };

  const onCreateRoom = (event: FormEvent) => {
    event.preventDefault();
    const name = newName.trim();
    if (busy || name.length < roomNameLimits.min) return;
    void run(async () => {
      const id = await createRoom(getAccountClient(), name, newDescription.trim());
      setNewName("");
      setNewDescription("");
      setNewOpen(false);
      const list = await reloadRooms();
      if (list.some((room) => room.id === id)) setSelectedId(id);
    });
  };

  const onSaveRoom = (event: FormEvent) => {
    event.preventDefault();
    const name = editName.trim();
    if (!selected || busy || name.length < roomNameLimits.min) return;
    const roomId = selected.id;
    void run(async () => {
      await updateRoom(getAccountClient(), roomId, name, editDescription.trim());
      await reloadRooms();
      setEditOpen(false);
    });
  };

  const selectRoom = (id: string) => {
    if (id === selectedId) return;
    setSelectedId(id);
    setMembersOpen(false);
    setEditOpen(false);
  };

  const onJoinRoom = (roomId: string) => void run(async () => {
    await joinRoom(getAccountClient(), roomId);
    await reloadRooms();
  });

  const onLeaveRoom = (roomId: string) => void run(async () => {
    await leaveRoom(getAccountClient(), roomId);
    await reloadRooms();
  });

  const onDeleteRoom = (room: ChatRoom) => {
    if (!window.confirm(`Delete “${room.name}” and all its messages?`)) return;
    void run(async () => {
      await deleteRoom(getAccountClient(), room.id);
      setSelectedId(null);
      await reloadRooms();
    });
  };

  const onRevoke = (room: ChatRoom, name: string) => {
    if (!window.confirm(`Revoke @${name} from this room?`)) return;
    void run(async () => {
      await revokeMember(getAccountClient(), room.id, name);
      await readRoom(room.id, true);
      await reloadRooms();
    });
  };

  const onDeleteMessage = (roomId: string, messageId: string) => void run(async () => {
    await deleteMessage(getAccountClient(), messageId);
    await readRoom(roomId, true);
  });

  const send = () => {
    const body = draft.trim();
    if (!selected || busy || body === "") return;
    const roomId = selected.id;
    void run(async () => {
      await sendMessage(getAccountClient(), roomId, body);
      setDraft("");
      await readRoom(roomId, true);
    });
  };

  const onComposerKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };

  const errorLine = error ? (
    <p className="notice notice-error" role="alert">
      {error}
    </p>
  ) : null;

  if (!session || !loaded) {
    return (
      <main className="chat-page">
        <p className="chat-loading">Loading chat…</p>
      </main>
    );
  }

  if (!username) {
    return (
      <main className="chat-page">
        <form className="chat-join" onSubmit={onJoinChat}>
          <p className="chat-eyebrow">Community Chat</p>
          <h1>Talk music. Share finds.</h1>
          <p>Joining is optional. People will only see the public username you choose and what you post. Your email and profile remain private.</p>
          <input
            aria-label="Public username"
            placeholder="Public username"
            value={joinName}
            maxLength={usernameLimits.max}
            onChange={(event) => setJoinName(event.target.value)}
          />
          <p className="hint">3–24 characters: letters, numbers, dots, dashes or underscores.</p>
          {errorLine}
          <button type="submit" disabled={busy || joinName.trim().length < usernameLimits.min}>
            Join community chat
          </button>
        </form>
      </main>
    );
  }

  const memberLine = (room: ChatRoom) => `${room.member_count} members · owner @${room.owner_username ?? ""}`;
  const moderator = selected !== null && (selected.is_owner || isAdmin);

  return (
    <main className="chat-page chat-screen">
      <aside className="chat-rooms" aria-label="Chat rooms">
        <p className="chat-eyebrow">Community</p>
        <div className="chat-rooms-head">
          <h1>Chat rooms</h1>
          <button type="button" aria-expanded={newOpen} onClick={() => setNewOpen((open) => !open)}>
            + New
          </button>
        </div>
        <p className="hint">Signed in publicly as @{username}</p>
        {newOpen ? (
          <form className="chat-room-form" onSubmit={onCreateRoom}>
            <input aria-label="Room name" placeholder="Room name, e.g. CDs" value={newName} maxLength={roomNameLimits.max} onChange={(event) => setNewName(event.target.value)} />
            <input
              aria-label="Short description"
              placeholder="Short description"
              value={newDescription}
              maxLength={roomDescriptionMax}
              onChange={(event) => setNewDescription(event.target.value)}
            />
            <button type="submit" disabled={busy || newName.trim().length < roomNameLimits.min}>
              Create room
            </button>
          </form>
        ) : null}
        {rooms.length === 0 ? (
          <p className="hint">No rooms yet. Create the first one.</p>
        ) : (
          <ul className="chat-room-list">
            {rooms.map((room) => (
              <li key={room.id}>
                <button
                  type="button"
                  className={`chat-room${room.id === selectedId ? " selected" : ""}`}
                  aria-pressed={room.id === selectedId}
                  onClick={() => selectRoom(room.id)}
                >
                  <span className="chat-room-top">
                    <span className="chat-room-name">{room.name}</span>
                    <span className="chat-room-count">{room.member_count} 👤</span>
                  </span>
                  <span className="chat-room-description">{room.description || "No description"}</span>
                  <span className="chat-room-owner">
                    by @{room.owner_username ?? ""}
                    {room.is_member ? " · Joined" : ""}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </aside>

      <section className="chat-room-view" aria-label="Selected room">
        {!selected ? (
          <>
            <p className="hint">Select a room or create a new one.</p>
            {errorLine}
          </>
        ) : !member ? (
          <div className="chat-room-header">
            <h2>{selected.name}</h2>
            <p>{selected.description || "Join this room to read and participate in the conversation."}</p>
            <p className="hint">{memberLine(selected)}</p>
            <div className="chat-actions">
              <button type="button" disabled={busy} onClick={() => onJoinRoom(selected.id)}>
                Join room
              </button>
              {isAdmin ? (
                <button type="button" className="danger" disabled={busy} onClick={() => onDeleteRoom(selected)}>
                  Delete room
                </button>
              ) : null}
            </div>
            {errorLine}
          </div>
        ) : (
          <>
            <div className="chat-room-header">
              <h2>{selected.name}</h2>
              <p>{selected.description || "No description"}</p>
              <p className="hint">{memberLine(selected)}</p>
              <div className="chat-actions">
                <button type="button" aria-expanded={membersOpen} onClick={() => setMembersOpen((open) => !open)}>
                  Members
                </button>
                {selected.is_owner ? (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => {
                      setEditName(selected.name);
                      setEditDescription(selected.description ?? "");
                      setEditOpen(true);
                    }}
                  >
                    Edit room
                  </button>
                ) : null}
                {!selected.is_owner ? (
                  <button type="button" disabled={busy} onClick={() => onLeaveRoom(selected.id)}>
                    Leave
                  </button>
                ) : null}
                {moderator ? (
                  <button type="button" className="danger" disabled={busy} onClick={() => onDeleteRoom(selected)}>
                    Delete room
                  </button>
                ) : null}
              </div>
            </div>
            {editOpen && selected.is_owner ? (
              <form className="chat-room-form" onSubmit={onSaveRoom}>
                <input aria-label="Room name" placeholder="Room name" value={editName} maxLength={roomNameLimits.max} onChange={(event) => setEditName(event.target.value)} />
                <input
                  aria-label="Room description"
                  placeholder="Room description"
                  value={editDescription}
                  maxLength={roomDescriptionMax}
                  onChange={(event) => setEditDescription(event.target.value)}
                />
                <div className="chat-actions">
                  <button type="button" onClick={() => setEditOpen(false)}>
                    Cancel
                  </button>
                  <button type="submit" disabled={busy || editName.trim().length < roomNameLimits.min}>
                    Save changes
                  </button>
                </div>
              </form>
            ) : null}
            {membersOpen ? (
              <div className="chat-members">
                <h3>Members ({members.length})</h3>
                <ul>
                  {members.map((person) => (
                    <li key={person.username} className="chat-member" data-testid="chat-member">
                      <span>
                        @{person.username}
                        {person.is_owner ? " · owner" : ""}
                      </span>
                      {moderator && !person.is_owner && person.username !== username ? (
                        <button type="button" disabled={busy} onClick={() => onRevoke(selected, person.username)}>
                          Revoke
                        </button>
                      ) : null}
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
            <div className="chat-messages" data-testid="chat-messages">
              {messages.length === 0 ? (
                <p className="hint">No messages yet.</p>
              ) : (
                <ul>
                  {messages.map((message) => (
                    <li key={message.id} className={`chat-message${message.username === username ? " own" : ""}`} data-testid="chat-message">
                      <div className="chat-message-meta">
                        <span className="chat-message-author">@{message.username}</span>
                        <span className="chat-message-time">{messageTime(message.created_at)}</span>
                        {message.can_delete ? (
                          <button type="button" disabled={busy} onClick={() => onDeleteMessage(selected.id, String(message.id))}>
                            Delete
                          </button>
                        ) : null}
                      </div>
                      <MessageBody body={String(message.body ?? "")} />
                    </li>
                  ))}
                </ul>
              )}
              <div ref={messagesEnd} />
            </div>
            <div className="chat-composer">
              {errorLine}
              <textarea
                aria-label="Message"
                placeholder="Message or Discogs / Bandcamp link…"
                value={draft}
                maxLength={messageMax}
                onChange={(event) => setDraft(event.target.value)}
                onKeyDown={onComposerKey}
              />
              <button type="button" disabled={busy || draft.trim() === ""} onClick={send}>
                Send
              </button>
            </div>
          </>
        )}
      </section>
    </main>
  );
}
