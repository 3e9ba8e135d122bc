// The community chat's procedures on the account service and the pieces of a message body.
import type { AccountClient } from "@/lib/account/client";

export interface ChatRoom {
  id: string;
  name: string;
  description: string | null;
  member_count: number;
  owner_username: string | null;
  is_member: boolean;
  is_owner: boolean;
}

export interface ChatMember {
  username: string;
  is_owner: boolean;
}

export interface ChatMessage {
  id: string;
  username: string;
  created_at: string;
  body: string;
  can_delete: boolean;
}

export const usernameLimits = { min: 3, max: 24 };
export const roomNameLimits = { min: 2, max: 50 };
export const roomDescriptionMax = 240;
export const messageMax = 1000;
export const messageLimit = 100;

async function call<T>(client: AccountClient, name: string, args?: Record<string, unknown>): Promise<T> {
  const { data, error } = await client.rpc(name, args);
  if (error) throw new Error(error.message);
  return data as T;
}

export async function chatUsername(client: AccountClient): Promise<string | null> {
  const name = await call<unknown>(client, "community_chat_username");
  return typeof name === "string" && name !== "" ? name : null;
}

export async function joinChat(client: AccountClient, username: string): Promise<string> {
  return String(await call<unknown>(client, "community_chat_join", { p_username: username }));
}

export async function listRooms(client: AccountClient): Promise<ChatRoom[]> {
  const rooms = await call<ChatRoom[] | null>(client, "community_chat_list_rooms");
  return Array.isArray(rooms) ? rooms.map((room) => ({ ...room, id: String(room.id) })) : [];
}

export async function createRoom(client: AccountClient, name: string, description: string): Promise<string> {
  return String(await call<unknown>(client, "community_chat_create_room", { p_name: name, p_description: description }));
}

export const updateRoom = (client: AccountClient, roomId: string, name: string, description: string) =>
  call<unknown>(client, "community_chat_update_room", { p_room_id: roomId, p_name: name, p_description: description });
export const joinRoom = (client: AccountClient, roomId: string) => call<unknown>(client, "community_chat_join_room", { p_room_id: roomId });
export const leaveRoom = (client: AccountClient, roomId: string) => call<unknown>(client, "community_chat_leave_room", { p_room_id: roomId });
export const deleteRoom = (client: AccountClient, roomId: string) => call<unknown>(client, "community_chat_delete_room", { p_room_id: roomId });
export const sendMessage = (client: AccountClient, roomId: string, body: string) =>
  call<unknown>(client, "community_chat_send", { p_room_id: roomId, p_body: body });
export const deleteMessage = (client: AccountClient, messageId: string) =>
  call<unknown>(client, "community_chat_delete_message", { p_message_id: messageId });
export const revokeMember = (client: AccountClient, roomId: string, username: string) =>
  call<unknown>(client, "community_chat_revoke_member", { p_room_id: roomId, p_username: username });

export async function roomMembers(client: AccountClient, roomId: string): Promise<ChatMember[]> {
  const members = await call<ChatMember[] | null>(client, "community_chat_room_members", { p_room_id: roomId });
  return Array.isArray(members) ? members : [];
}

export async function roomMessages(client: AccountClient, roomId: string): Promise<ChatMessage[]> {
  const messages = await call<ChatMessage[] | null>(client, "community_chat_messages", { p_room_id: roomId, p_limit: messageLimit });
  return Array.isArray(messages) ? messages : [];
}

export type BodyPart = { kind: "text"; text: string } | { kind: "link"; url: string };

/** Splits a message body into plain text and web addresses; an address runs to the next white space. */
export function bodyParts(body: string): BodyPart[] {
  const parts: BodyPart[] = [];
  const pattern = /https?:\/\/\S+/g;
  let at = 0;
  for (const match of body.matchAll(pattern)) {
    const start = match.index ?? 0;
    if (start > at) parts.push({ kind: "text", text: body.slice(at, start) });
    parts.push({ kind: "link", url: match[0] });
    at = start + match[0].length;
  }
  if (at < body.length) parts.push({ kind: "text", text: body.slice(at) });
  return parts;
}

/** A message's time as "05 Jan, 14:03"; "-" when it is no date. */
export function messageTime(value: string | null | undefined): string {
  const date = new Date(value ?? "");
  if (!value || Number.isNaN(date.getTime())) return "-";
  return date.toLocaleString("en-GB", { day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit" });
}
