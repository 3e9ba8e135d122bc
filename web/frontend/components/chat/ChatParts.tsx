"use client";

import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { ExternalLink } from "@/components/ExternalLink";
import {
  bodyParts,
  messageMax,
  messageTime,
  roomDescriptionMax,
  roomNameLimits,
  usernameLimits,
  type ChatMember,
  type ChatMessage,
  type ChatRoom,
} from "@/lib/chat";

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

export function JoinChatForm({ busy, errorLine, onJoin }: { busy: boolean; errorLine: ReactNode; onJoin: (name: string, done: () => void) => void }) {
  const [joinName, setJoinName] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const name = joinName.trim();
    if (busy || name.length < usernameLimits.min) return;
    onJoin(name, () => setJoinName(""));
  };
  return (
    <form className="chat-join" onSubmit={submit}>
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
  );
}

/** The list of rooms, with the form of a new one. */
export function RoomList({
  username,
  rooms,
  selectedId,
  busy,
  onSelect,
  onCreate,
}: {
  username: string;
  rooms: ChatRoom[];
  selectedId: string | null;
  busy: boolean;
  onSelect: (id: string) => void;
  onCreate: (name: string, description: string, done: () => void) => void;
}) {
  const [newOpen, setNewOpen] = useState(false);
  const [newName, setNewName] = useState("");
  const [newDescription, setNewDescription] = useState("");
  const create = (event: FormEvent) => {
    event.preventDefault();
    const name = newName.trim();
    if (busy || name.length < roomNameLimits.min) return;
    onCreate(name, newDescription.trim(), () => {
      setNewName("");
      setNewDescription("");
      setNewOpen(false);
    });
  };
  return (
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
        <form className="chat-room-form" onSubmit={create}>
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
                onClick={() => onSelect(room.id)}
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
  );
}

export function EditRoomForm({
  room,
  busy,
  onSave,
  onCancel,
}: {
  room: ChatRoom;
  busy: boolean;
  onSave: (name: string, description: string) => void;
  onCancel: () => void;
}) {
  const [editName, setEditName] = useState(room.name);
  const [editDescription, setEditDescription] = useState(room.description ?? "");
  const save = (event: FormEvent) => {
    event.preventDefault();
    const name = editName.trim();
    if (busy || name.length < roomNameLimits.min) return;
    onSave(name, editDescription.trim());
  };
  return (
    <form className="chat-room-form" onSubmit={save}>
      <input aria-label="Room name" placeholder="Room name" value={editName} maxLength={roomNameLimits.max} onChange={(event) => setEditName(event.target.value)} />
      <input
        aria-label="Room description"
        placeholder="Room description"
        value={editDescription}
        maxLength={roomDescriptionMax}
        onChange={(event) => setEditDescription(event.target.value)}
      />
      <div className="chat-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" disabled={busy || editName.trim().length < roomNameLimits.min}>
          Save changes
        </button>
      </div>
    </form>
  );
}

export function MembersPanel({
  members,
  username,
  moderator,
  busy,
  onRevoke,
}: {
  members: ChatMember[];
  username: string;
  moderator: boolean;
  busy: boolean;
  onRevoke: (name: string) => void;
}) {
  return (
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
              <button type="button" disabled={busy} onClick={() => onRevoke(person.username)}>
                Revoke
              </button>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function MessageList({
  messages,
  username,
  busy,
  onDelete,
}: {
  messages: ChatMessage[];
  username: string;
  busy: boolean;
  onDelete: (messageId: string) => void;
}) {
  const messagesEnd = useRef<HTMLDivElement | null>(null);
  const messageCount = messages.length;
  useEffect(() => {
    if (messageCount > 0) messagesEnd.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [messageCount]);
  return (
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
                  <button type="button" disabled={busy} onClick={() => onDelete(String(message.id))}>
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
  );
}

/** The message field; the draft belongs to the page, so it outlasts a change of room. */
export function Composer({
  draft,
  setDraft,
  busy,
  errorLine,
  onSend,
}: {
  draft: string;
  setDraft: (draft: string) => void;
  busy: boolean;
  errorLine: ReactNode;
  onSend: (body: string, done: () => void) => void;
}) {
  const send = () => {
    const body = draft.trim();
    if (busy || body === "") return;
    onSend(body, () => setDraft(""));
  };
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };
  return (
    <div className="chat-composer">
      {errorLine}
      <textarea
        aria-label="Message"
        placeholder="Message or Discogs / Bandcamp link…"
        value={draft}
        maxLength={messageMax}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onKey}
      />
      <button type="button" disabled={busy || draft.trim() === ""} onClick={send}>
        Send
      </button>
    </div>
  );
}
