"use client";

import { useState } from "react";
import "@/components/chat/chat.css";
import { getAccountClient } from "@/lib/account/client";
import { useAuthSession } from "@/lib/account/session";
import { useSignedInUser } from "@/lib/account/signedInUser";
import {
  createRoom,
  deleteMessage,
  deleteRoom,
  joinChat,
  joinRoom,
  leaveRoom,
  revokeMember,
  sendMessage,
  updateRoom,
  type ChatRoom,
} from "@/lib/chat";
import { Composer, EditRoomForm, JoinChatForm, MembersPanel, MessageList, RoomList } from "./ChatParts";
import { failureText, useChatRooms, useRoomReadings } from "./useChatRooms";

export { chatPollMs } from "./useChatRooms";

export function ChatPage() {
  const { isAdmin } = useAuthSession();
  const { session } = useSignedInUser();
  const { loaded, username, setUsername, rooms, selectedId, setSelectedId, reloadRooms, error, setError } = useChatRooms(session);
  const selected = rooms.find((room) => room.id === selectedId) ?? null;
  const member = selected?.is_member === true;
  const { messages, members, readRoom } = useRoomReadings(selectedId !== null && member ? selectedId : null, setError);
  const [draft, setDraft] = useState("");
  const [membersOpen, setMembersOpen] = useState(false);
  const [editOpen, setEditOpen] = useState(false);
  const [busy, setBusy] = useState(false);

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

  const onJoinChat = (name: string, done: () => void) =>
    void run(async () => {
      const taken = await joinChat(await getAccountClient(), name);
      setUsername(taken);
      done();
      await reloadRooms();
    });

  const onCreateRoom = (name: string, description: string, done: () => void) =>
    void run(async () => {
      const id = await createRoom(await getAccountClient(), name, description);
      done();
      const list = await reloadRooms();
      if (list.some((room) => room.id === id)) setSelectedId(id);
    });

  const onSaveRoom = (room: ChatRoom, name: string, description: string) =>
    void run(async () => {
      await updateRoom(await getAccountClient(), room.id, name, description);
      await reloadRooms();
      setEditOpen(false);
    });

  const selectRoom = (id: string) => {
    if (id === selectedId) return;
    setSelectedId(id);
    setMembersOpen(false);
    setEditOpen(false);
  };

  const onJoinRoom = (roomId: string) =>
    void run(async () => {
      await joinRoom(await getAccountClient(), roomId);
      await reloadRooms();
    });

  const onLeaveRoom = (roomId: string) =>
    void run(async () => {
      await leaveRoom(await getAccountClient(), roomId);
      await reloadRooms();
    });

  const onDeleteRoom = (room: ChatRoom) => {
    if (!window.confirm(`Delete “${room.name}” and all its messages?`)) return;
    void run(async () => {
      await deleteRoom(await getAccountClient(), room.id);
      setSelectedId(null);
      await reloadRooms();
    });
  };

  const onRevoke = (room: ChatRoom, name: string) => {
    if (!window.confirm(`Revoke @${name} from this room?`)) return;
    void run(async () => {
      await revokeMember(await getAccountClient(), room.id, name);
      await readRoom(room.id, true);
      await reloadRooms();
    });
  };

  const onDeleteMessage = (roomId: string, messageId: string) =>
    void run(async () => {
      await deleteMessage(await getAccountClient(), messageId);
      await readRoom(roomId, true);
    });

  const onSend = (roomId: string, body: string, done: () => void) =>
    void run(async () => {
      await sendMessage(await getAccountClient(), roomId, body);
      done();
      await readRoom(roomId, true);
    });

  const errorLine = error ? (
    <p className="notice notice-error" role="alert">
      {error}
    </p>
  ) : null;

  if (!loaded) {
    return (
      <main className="chat-page">
        <p className="chat-loading">Loading chat…</p>
      </main>
    );
  }

  if (!username) {
    return (
      <main className="chat-page">
        <JoinChatForm busy={busy} errorLine={errorLine} onJoin={onJoinChat} />
      </main>
    );
  }

  const memberLine = (room: ChatRoom) => `${room.member_count} members · owner @${room.owner_username ?? ""}`;
  const moderator = selected !== null && (selected.is_owner || isAdmin);

  return (
    <main className="chat-page chat-screen">
      <RoomList username={username} rooms={rooms} selectedId={selectedId} busy={busy} onSelect={selectRoom} onCreate={onCreateRoom} />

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
                  <button type="button" disabled={busy} onClick={() => setEditOpen(true)}>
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
              <EditRoomForm
                room={selected}
                busy={busy}
                onSave={(name, description) => onSaveRoom(selected, name, description)}
                onCancel={() => setEditOpen(false)}
              />
            ) : null}
            {membersOpen ? (
              <MembersPanel members={members} username={username} moderator={moderator} busy={busy} onRevoke={(name) => onRevoke(selected, name)} />
            ) : null}
            <MessageList messages={messages} username={username} busy={busy} onDelete={(id) => onDeleteMessage(selected.id, id)} />
            <Composer draft={draft} setDraft={setDraft} busy={busy} errorLine={errorLine} onSend={(body, done) => onSend(selected.id, body, done)} />
          </>
        )}
      </section>
    </main>
  );
}
