// A stand-in for the account service (auth, tables, procedures) on 127.0.0.1.
//
// In-process:  const fake = await startAccountService(); ... await fake.close();
// As a process: node tests/fakes/account_service.mjs [--anon-key KEY]
//   prints one JSON line {"url": "...", "anonKey": "..."} and serves until SIGTERM;
//   tests steer it through the /__fake/ routes (see handleAdmin).
//
// Only what the pages use is modelled: password sign-in, sign-up, recovery,
// code exchange, refresh, user update and logout; tables with row ownership,
// filters, ordering, ranges, counts, upserts; procedures by name; file buckets
// with public addresses. Failure switches make any route answer an error.
// Like the real service, one answer holds at most `maxRows` rows (1000 unless
// set), so a read that does not page shows up as a short answer in tests.

import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";

const onlineWindowMs = 5 * 60 * 1000;
const defaultMaxRows = 1000;

/** Table definitions: primary key, other unique column sets, and the column that names the owning user (null: shared). */
export const tableDefinitions = {
  profiles: { key: ["id"], owner: "id" },
  user_releases: { key: ["user_id", "release_uri"], owner: "user_id" },
  user_bandcamp_releases: { key: ["user_id", "release_uri"], owner: "user_id" },
  user_searches: { key: ["id"], owner: "user_id", defaults: { id: "serial", created_at: "now" } },
  user_saved_sellers: { key: ["user_id", "seller_username"], owner: "user_id", defaults: { added_at: "now" } },
  user_saved_seller_releases: { key: ["user_id", "listing_id"], owner: "user_id" },
  trusted_raters: { key: ["id"], unique: [["user_id", "discogs_username"]], owner: "user_id", defaults: { id: "uuid", created_at: "now" } },
  trusted_rater_releases: { key: ["discogs_username", "release_uri"], owner: null, defaults: { id: "uuid" } },
  yearless_release_hits: { key: ["release_uri"], owner: null, defaults: { first_found_at: "now", last_found_at: "now" } },
  app_settings: { key: ["key"], owner: null, defaults: { updated_at: "now" } },
  // Behind the community_chat_ procedures; not reachable as tables by the pages.
  community_chat_rooms: { key: ["id"], owner: null, internal: true, defaults: { id: "uuid", created_at: "now" } },
  community_chat_messages: { key: ["id"], owner: null, internal: true, defaults: { id: "uuid", created_at: "now" } },
  community_chat_users: { key: ["user_id"], owner: null, internal: true },
  community_chat_members: { key: ["room_id", "user_id"], owner: null, internal: true },
};

/** Procedures by name: (ctx, args) => answer. ctx = { user, fake, now }. Later pages add theirs here. */
export const procedures = {
  touch_user_presence(ctx) {
    requireUser(ctx);
    const row = ctx.fake.tables.profiles.find((r) => r.id === ctx.user.id);
    if (row) row.last_seen_at = ctx.now().toISOString();
    return null;
  },
  count_online_users(ctx) {
    requireUser(ctx);
    const since = ctx.now().getTime() - onlineWindowMs;
    return ctx.fake.tables.profiles.filter((r) => r.last_seen_at && Date.parse(r.last_seen_at) >= since).length;
  },
  community_chat_notifications(ctx, args) {
    requireChatUser(ctx);
    const after = Date.parse(args.p_after ?? "") || 0;
    const limit = Number.isInteger(args.p_limit) ? args.p_limit : 20;
    const rooms = new Map(ctx.fake.tables.community_chat_rooms.map((r) => [r.id, r]));
    return ctx.fake.tables.community_chat_messages
      .filter((m) => m.user_id !== ctx.user.id && Date.parse(m.created_at) > after)
      .sort((a, b) => Date.parse(a.created_at) - Date.parse(b.created_at))
      .slice(0, limit)
      .map((m) => ({
        message_id: m.id,
        created_at: m.created_at,
        room_name: m.room_name ?? rooms.get(m.room_id)?.name ?? null,
        username: m.username,
        body: m.body,
      }));
  },
};

// ---------------------------------------------------------------- trusted raters, year-less hits, administrators

function isAdmin(ctx) {
  return Boolean(ctx.user && ctx.fake.tables.profiles.find((r) => r.id === ctx.user.id)?.is_admin === true);
}

function requireAdmin(ctx) {
  requireUser(ctx);
  if (!isAdmin(ctx)) throw new ServiceError(403, { code: "42501", message: "permission denied: administrators only", details: null, hint: null });
}

function raterCounts(ctx, username) {
  const { trusted_raters: raters, trusted_rater_releases: releases } = ctx.fake.tables;
  return {
    release_count: releases.filter((r) => r.discogs_username === username).length,
    shared_by_users: new Set(raters.filter((r) => r.discogs_username === username).map((r) => r.user_id)).size,
  };
}

const byTime = (column) => (a, b) => Date.parse(a[column] ?? "") - Date.parse(b[column] ?? "");

Object.assign(procedures, {
  get_user_trusted_raters(ctx) {
    requireUser(ctx);
    return ctx.fake.tables.trusted_raters
      .filter((r) => r.user_id === ctx.user.id)
      .sort(byTime("created_at"))
      .map((r) => ({ id: r.id, discogs_username: r.discogs_username, created_at: r.created_at, ...raterCounts(ctx, r.discogs_username) }));
  },
  get_global_rater_usernames(ctx) {
    requireUser(ctx);
    const names = [...new Set(ctx.fake.tables.trusted_raters.map((r) => r.discogs_username))].sort();
    return names.map((discogs_username) => ({ discogs_username }));
  },
  get_shared_trusted_rater_releases(ctx, args) {
    requireUser(ctx);
    const name = String(args.p_discogs_username ?? "");
    return ctx.fake.tables.trusted_rater_releases
      .filter((r) => r.discogs_username === name)
      .sort((a, b) => (b.rating ?? -Infinity) - (a.rating ?? -Infinity))
      .map((r) => ({ ...r }));
  },
  report_yearless_release_hit(ctx, args) {
    requireUser(ctx);
    const at = ctx.now().toISOString();
    const fields = {
      title: args.p_title ?? null,
      artist: args.p_artist ?? null,
      year: args.p_year ?? null,
      thumb: args.p_thumb ?? null,
      country: args.p_country ?? null,
      genres: args.p_genres ?? [],
      styles: args.p_styles ?? [],
      formats: args.p_formats ?? [],
    };
    const rows = ctx.fake.tables.yearless_release_hits;
    const existing = rows.find((r) => r.release_uri === args.p_release_uri);
    if (existing) Object.assign(existing, fields, { last_found_at: at, times_found: (existing.times_found ?? 0) + 1 });
    else rows.push({ release_uri: args.p_release_uri, ...fields, first_found_at: at, last_found_at: at, times_found: 1 });
    return null;
  },
  admin_list_trusted_raters(ctx) {
    requireAdmin(ctx);
    const profiles = new Map(ctx.fake.tables.profiles.map((p) => [p.id, p]));
    return [...ctx.fake.tables.trusted_raters].sort(byTime("created_at")).map((r) => ({
      id: r.id,
      discogs_username: r.discogs_username,
      created_at: r.created_at,
      user_id: r.user_id,
      user_name: profiles.get(r.user_id)?.full_name ?? null,
      user_email: profiles.get(r.user_id)?.email ?? null,
      ...raterCounts(ctx, r.discogs_username),
    }));
  },
});

// ---------------------------------------------------------------- community chat

const chatError = (message) => new ServiceError(400, { code: "P0001", message, details: null, hint: null });

function chatUsername(ctx, userId) {
  return ctx.fake.tables.community_chat_users.find((r) => r.user_id === userId)?.username ?? null;
}

function requireChatUser(ctx) {
  requireUser(ctx);
  const username = chatUsername(ctx, ctx.user.id);
  if (!username) throw chatError("Join the community chat first");
  return username;
}

function chatRoom(ctx, id) {
  const room = ctx.fake.tables.community_chat_rooms.find((r) => String(r.id) === String(id ?? ""));
  if (!room) throw chatError("Room not found");
  return room;
}

const isMemberOf = (ctx, room, userId) =>
  ctx.fake.tables.community_chat_members.some((m) => m.room_id === room.id && m.user_id === userId);

function requireMember(ctx, room) {
  if (!isMemberOf(ctx, room, ctx.user.id) && !isAdmin(ctx)) throw chatError("You are not a member of this room");
}

function requireRoomOwner(ctx, room) {
  if (room.owner_id !== ctx.user.id && !isAdmin(ctx)) throw chatError("Only the room owner can do this");
}

function roomFields(args) {
  const name = String(args.p_name ?? "").trim();
  const description = String(args.p_description ?? "").trim();
  if (name.length < 2 || name.length > 50) throw chatError("Room name must be 2-50 characters");
  if (description.length > 240) throw chatError("Room description must be at most 240 characters");
  return { name, description: description === "" ? null : description };
}

Object.assign(procedures, {
  community_chat_username(ctx) {
    requireUser(ctx);
    return chatUsername(ctx, ctx.user.id);
  },
  community_chat_join(ctx, args) {
    requireUser(ctx);
    const username = String(args.p_username ?? "").trim();
    if (!/^[A-Za-z0-9._-]{3,24}$/.test(username)) throw chatError("Invalid username: use 3-24 letters, numbers, dots, dashes or underscores");
    const users = ctx.fake.tables.community_chat_users;
    if (users.some((r) => r.user_id !== ctx.user.id && r.username.toLowerCase() === username.toLowerCase())) throw chatError("Username already taken");
    const mine = users.find((r) => r.user_id === ctx.user.id);
    if (mine) mine.username = username;
    else users.push({ user_id: ctx.user.id, username });
    return username;
  },
  community_chat_list_rooms(ctx) {
    requireChatUser(ctx);
    const { community_chat_rooms: rooms, community_chat_members: members } = ctx.fake.tables;
    return rooms.map((room) => ({
      id: room.id,
      name: room.name,
      description: room.description ?? null,
      member_count: members.filter((m) => m.room_id === room.id).length,
      owner_username: chatUsername(ctx, room.owner_id),
      is_member: isMemberOf(ctx, room, ctx.user.id),
      is_owner: room.owner_id === ctx.user.id,
      created_at: room.created_at,
    }));
  },
  community_chat_create_room(ctx, args) {
    requireChatUser(ctx);
    const fields = roomFields(args);
    const room = withDefaults(tableDefinitions.community_chat_rooms, { ...fields, owner_id: ctx.user.id }, ctx.now);
    ctx.fake.tables.community_chat_rooms.push(room);
    ctx.fake.tables.community_chat_members.push({ room_id: room.id, user_id: ctx.user.id });
    return String(room.id);
  },
  community_chat_update_room(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    requireRoomOwner(ctx, room);
    Object.assign(room, roomFields(args));
    return null;
  },
  community_chat_join_room(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    if (!isMemberOf(ctx, room, ctx.user.id)) ctx.fake.tables.community_chat_members.push({ room_id: room.id, user_id: ctx.user.id });
    return null;
  },
  community_chat_leave_room(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    if (room.owner_id === ctx.user.id) throw chatError("The owner cannot leave the room");
    const t = ctx.fake.tables;
    t.community_chat_members = t.community_chat_members.filter((m) => !(m.room_id === room.id && m.user_id === ctx.user.id));
    return null;
  },
  community_chat_delete_room(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    requireRoomOwner(ctx, room);
    const t = ctx.fake.tables;
    t.community_chat_rooms = t.community_chat_rooms.filter((r) => r !== room);
    t.community_chat_members = t.community_chat_members.filter((m) => m.room_id !== room.id);
    t.community_chat_messages = t.community_chat_messages.filter((m) => m.room_id !== room.id);
    return null;
  },
  community_chat_room_members(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    requireMember(ctx, room);
    return ctx.fake.tables.community_chat_members
      .filter((m) => m.room_id === room.id)
      .map((m) => ({ username: chatUsername(ctx, m.user_id), is_owner: m.user_id === room.owner_id }));
  },
  community_chat_messages(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    requireMember(ctx, room);
    const limit = Number.isInteger(args.p_limit) && args.p_limit > 0 ? args.p_limit : 100;
    const moderator = room.owner_id === ctx.user.id || isAdmin(ctx);
    // Oldest first, the newest `limit` of them.
    return ctx.fake.tables.community_chat_messages
      .filter((m) => m.room_id === room.id)
      .slice(-limit)
      .map((m) => ({ id: m.id, username: m.username, created_at: m.created_at, body: m.body, can_delete: moderator || m.user_id === ctx.user.id }));
  },
  community_chat_send(ctx, args) {
    const username = requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    if (!isMemberOf(ctx, room, ctx.user.id)) throw chatError("You are not a member of this room");
    const body = String(args.p_body ?? "").trim();
    if (body === "" || body.length > 1000) throw chatError("Message must be 1-1000 characters");
    const message = withDefaults(tableDefinitions.community_chat_messages, { room_id: room.id, room_name: room.name, user_id: ctx.user.id, username, body }, ctx.now);
    ctx.fake.tables.community_chat_messages.push(message);
    return String(message.id);
  },
  community_chat_delete_message(ctx, args) {
    requireChatUser(ctx);
    const t = ctx.fake.tables;
    const message = t.community_chat_messages.find((m) => String(m.id) === String(args.p_message_id ?? ""));
    if (!message) throw chatError("Message not found");
    const room = t.community_chat_rooms.find((r) => r.id === message.room_id);
    if (message.user_id !== ctx.user.id && room?.owner_id !== ctx.user.id && !isAdmin(ctx)) throw chatError("You cannot delete this message");
    t.community_chat_messages = t.community_chat_messages.filter((m) => m !== message);
    return null;
  },
  community_chat_revoke_member(ctx, args) {
    requireChatUser(ctx);
    const room = chatRoom(ctx, args.p_room_id);
    requireRoomOwner(ctx, room);
    const target = ctx.fake.tables.community_chat_users.find((r) => r.username === String(args.p_username ?? ""));
    if (!target || !isMemberOf(ctx, room, target.user_id)) throw chatError("Member not found");
    if (target.user_id === room.owner_id) throw chatError("The owner cannot be revoked");
    const t = ctx.fake.tables;
    t.community_chat_members = t.community_chat_members.filter((m) => !(m.room_id === room.id && m.user_id === target.user_id));
    return null;
  },
});

class ServiceError extends Error {
  constructor(status, body) {
    super(body.message ?? body.msg ?? `HTTP ${status}`);
    this.status = status;
    this.body = body;
  }
}

function requireUser(ctx) {
  if (!ctx.user) throw new ServiceError(401, { code: "42501", message: "permission denied: not signed in", details: null, hint: null });
}

const authError = (status, errorCode, msg) => new ServiceError(status, { code: status, error_code: errorCode, msg });
const restError = (status, code, message, details = null) => new ServiceError(status, { code, message, details, hint: null });

const base64url = (buf) => Buffer.from(buf).toString("base64url");

function createState(options) {
  return {
    anonKey: options.anonKey,
    secret: randomBytes(32),
    autoconfirm: options.autoconfirm ?? true,
    expiresIn: options.expiresIn ?? 3600,
    maxRows: options.maxRows ?? defaultMaxRows,
    users: [],
    sessions: new Map(), // session id -> { userId, refreshToken, revoked }
    refreshTokens: new Map(), // refresh token -> session id
    authCodes: new Map(), // code -> { userId, challenge, method }
    recoveries: [],
    tables: Object.fromEntries(Object.keys(tableDefinitions).map((name) => [name, []])),
    procedureResults: new Map(),
    objects: new Map(), // "bucket/name" -> { bucket, name, owner, contentType, bytes }
    failures: [],
    holds: [],
    requests: [],
  };
}

export async function startAccountService(options = {}) {
  const now = options.now ?? (() => new Date());
  // The key last: an option given as undefined must not wipe out the default.
  let state = createState({ ...options, anonKey: options.anonKey ?? "test-anon-key" });

  const fake = {
    get tables() {
      return state.tables;
    },
    get requests() {
      return state.requests;
    },
    get recoveries() {
      return state.recoveries;
    },
    /** Stored files, without their bytes. */
    get objects() {
      return [...state.objects.values()].map(({ bytes, ...rest }) => ({ ...rest, size: bytes.length }));
    },
    get anonKey() {
      return state.anonKey;
    },
    url: "",
    now,
    reset() {
      fake.release();
      const keep = { anonKey: state.anonKey, autoconfirm: options.autoconfirm, expiresIn: options.expiresIn, maxRows: options.maxRows };
      state = createState(keep);
    },
    setOptions({ autoconfirm, expiresIn, maxRows }) {
      if (autoconfirm !== undefined) state.autoconfirm = autoconfirm;
      if (expiresIn !== undefined) state.expiresIn = expiresIn;
      if (maxRows !== undefined) state.maxRows = maxRows;
    },
    /** Adds a user who can sign in at once; `profile` (an object) also creates the profiles row. */
    addUser({ email, password, id, confirmed = true, metadata = {}, profile }) {
      const user = makeUser({ id: id ?? randomUUID(), email, password, confirmed, metadata }, now);
      state.users.push(user);
      if (profile) insertRows("profiles", [{ id: user.id, email: user.email, ...profile }]);
      return publicUser(user);
    },
    insertRows,
    /**
     * Makes matching requests fail: { method?, path (prefix of the path), query? (exact parameter values),
     * status, body?, raw?, times? }. `raw` (a text, may be empty) is sent as it is in place of a JSON body.
     */
    fail(rule) {
      state.failures.push({ times: Infinity, ...rule });
    },
    clearFailures() {
      state.failures = [];
    },
    /** Keeps matching requests ({ method?, path }) unanswered until `release`. */
    hold(rule) {
      state.holds.push({ ...rule, waiting: [] });
    },
    /** Lets every held request go on and stops holding. */
    release() {
      const holds = state.holds;
      state.holds = [];
      for (const h of holds) for (const go of h.waiting) go();
    },
    /** Number of requests waiting on a hold. */
    get heldCount() {
      return state.holds.reduce((n, h) => n + h.waiting.length, 0);
    },
    /** Answers a procedure with a fixed value instead of running it. */
    setProcedureResult(name, result) {
      state.procedureResults.set(name, result);
    },
    /** Requests seen so far, optionally only those whose path starts with the prefix. */
    requestsTo(prefix, method) {
      return state.requests.filter((r) => r.path.startsWith(prefix) && (!method || r.method === method));
    },
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };

  function insertRows(table, rows) {
    const def = tableDefinitions[table];
    if (!def) throw new Error(`unknown table ${table}`);
    for (const row of rows) state.tables[table].push(withDefaults(def, { ...row }, now, state.tables[table]));
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks);
      handle(fake, () => state, req, raw.toString("utf8"), raw)
        .then((answer) => send(req, res, answer))
        .catch((error) => {
          const status = error instanceof ServiceError ? error.status : 500;
          const body = error instanceof ServiceError ? error.body : { message: String(error?.stack ?? error) };
          send(req, res, { status, body, auth: req.url.startsWith("/auth/") });
        });
    });
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(options.port ?? 0, "127.0.0.1", resolve));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  return fake;
}

function send(req, res, { status, body, raw, headers = {}, auth = false }) {
  const origin = req.headers.origin;
  const common = {
    "Access-Control-Allow-Origin": origin ?? "*",
    "Access-Control-Expose-Headers": "Content-Range, Content-Profile, X-Supabase-Api-Version, Preference-Applied",
    Vary: "Origin",
  };
  if (auth) common["X-Supabase-Api-Version"] = "2024-01-01";
  if (raw !== undefined) {
    res.writeHead(status, { ...common, ...headers });
    res.end(req.method === "HEAD" ? undefined : raw);
    return;
  }
  const text = body === undefined || req.method === "HEAD" ? "" : JSON.stringify(body);
  res.writeHead(status, {
    ...common,
    ...(body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" }),
    ...headers,
  });
  res.end(text);
}

async function handle(fake, getState, req, rawBody, rawBytes) {
  const state = getState();
  const url = new URL(req.url, "http://fake");
  const path = url.pathname;

  if (req.method === "OPTIONS") {
    return {
      status: 204,
      headers: {
        "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "*",
        "Access-Control-Max-Age": "600",
      },
    };
  }
  if (path.startsWith("/__fake/")) return handleAdmin(fake, path, url, req.method, rawBody);
  // Public files are fetched by images and links, without any key.
  if (path.startsWith(publicObjectPrefix) && (req.method === "GET" || req.method === "HEAD")) return servePublicObject(state, path);

  const storage = path.startsWith("/storage/v1/");
  let body = null;
  if (rawBody !== "" && !storage) {
    try {
      body = JSON.parse(rawBody);
    } catch {
      throw restError(400, "PGRST102", "Empty or invalid json");
    }
  }
  state.requests.push({ method: req.method, path, query: Object.fromEntries(url.searchParams), body, headers: { ...req.headers } });

  const hold = state.holds.find((h) => path.startsWith(h.path) && (!h.method || h.method === req.method));
  if (hold) await new Promise((resolve) => hold.waiting.push(resolve));

  const failure = state.failures.find(
    (f) =>
      f.times > 0 &&
      path.startsWith(f.path) &&
      (!f.method || f.method === req.method) &&
      Object.entries(f.query ?? {}).every(([k, v]) => url.searchParams.get(k) === v),
  );
  if (failure) {
    failure.times -= 1;
    if (failure.raw !== undefined) {
      const raw = String(failure.raw);
      return { status: failure.status, raw, headers: raw === "" ? {} : { "Content-Type": "text/html; charset=utf-8" }, auth: path.startsWith("/auth/") };
    }
    const failBody = failure.body ?? (path.startsWith("/auth/") ? { code: failure.status, error_code: "unexpected_failure", msg: "Fake failure" } : { code: "XX000", message: "Fake failure", details: null, hint: null });
    return { status: failure.status, body: failBody, auth: path.startsWith("/auth/") };
  }

  const apikey = req.headers.apikey;
  if (apikey !== state.anonKey) throw new ServiceError(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });

  const ctx = { fake, state, now: fake.now, user: null, session: null };
  const bearer = /^Bearer (.+)$/i.exec(req.headers.authorization ?? "")?.[1];
  const auth = path.startsWith("/auth/v1/");
  if (bearer && bearer !== state.anonKey) {
    const found = verifyAccessToken(state, bearer, fake.now);
    if (found.error) {
      if (auth) ctx.tokenError = found.error;
      else throw restError(401, "PGRST301", found.error);
    } else {
      ctx.user = found.user;
      ctx.session = found.session;
    }
  }

  if (auth) return { ...(await handleAuth(ctx, req.method, path.slice("/auth/v1".length), url, body ?? {})), auth: true };
  if (path.startsWith("/rest/v1/rpc/")) return handleRpc(ctx, req, decodeURIComponent(path.slice("/rest/v1/rpc/".length)), url, body ?? {});
  if (path.startsWith("/rest/v1/")) return handleTable(ctx, req, decodeURIComponent(path.slice("/rest/v1/".length)), url, body);
  if (storage) return handleStorage(ctx, req, path, rawBytes);
  return { status: 404, body: { message: "not found" } };
}

// ---------------------------------------------------------------- storage

/** File buckets by name; public ones serve their files to anybody. */
export const buckets = { avatars: { public: true } };

const publicObjectPrefix = "/storage/v1/object/public/";
const storageError = (status, error, message) => new ServiceError(status, { statusCode: String(status), error, message });

function servePublicObject(state, path) {
  const [bucket, ...rest] = decodeURIComponent(path.slice(publicObjectPrefix.length)).split("/");
  const object = buckets[bucket]?.public ? state.objects.get(`${bucket}/${rest.join("/")}`) : undefined;
  if (!object) return { status: 400, body: { statusCode: "404", error: "not_found", message: "Object not found" } };
  return { status: 200, raw: object.bytes, headers: { "Content-Type": object.contentType, "Content-Length": String(object.bytes.length) } };
}

/** The uploaded file of a request: the file part of a form, else the body itself. */
async function uploadedFile(req, rawBytes) {
  const type = String(req.headers["content-type"] ?? "");
  if (type.startsWith("multipart/form-data")) {
    const form = await new Request("http://fake/", { method: "POST", headers: { "content-type": type }, body: rawBytes }).formData();
    for (const value of form.values()) {
      if (typeof value !== "string") return { bytes: Buffer.from(await value.arrayBuffer()), contentType: value.type || "application/octet-stream" };
    }
    throw storageError(400, "invalid_request", "No file in the form");
  }
  return { bytes: rawBytes, contentType: type || "application/octet-stream" };
}

async function handleStorage(ctx, req, path, rawBytes) {
  const objectPrefix = "/storage/v1/object/";
  if (!path.startsWith(objectPrefix) || (req.method !== "POST" && req.method !== "PUT")) {
    throw storageError(404, "not_found", `no storage route ${req.method} ${path}`);
  }
  const [bucket, ...rest] = decodeURIComponent(path.slice(objectPrefix.length)).split("/");
  const name = rest.join("/");
  if (!buckets[bucket]) throw storageError(404, "Bucket not found", "Bucket not found");
  if (!ctx.user) throw storageError(403, "Unauthorized", "new row violates row-level security policy");
  // Each user writes only inside the folder named after their id.
  if (rest.length < 2 || rest[0] !== ctx.user.id) throw storageError(403, "Unauthorized", "new row violates row-level security policy");
  const key = `${bucket}/${name}`;
  const exists = ctx.state.objects.has(key);
  if (req.method === "POST" && exists && req.headers["x-upsert"] !== "true") throw storageError(409, "Duplicate", "The resource already exists");
  const file = await uploadedFile(req, rawBytes);
  ctx.state.objects.set(key, { bucket, name, owner: ctx.user.id, ...file });
  return { status: 200, body: { Key: key, Id: randomUUID() } };
}

// ---------------------------------------------------------------- admin

function handleAdmin(fake, path, url, method, rawBody) {
  const body = rawBody ? JSON.parse(rawBody) : {};
  switch (`${method} ${path}`) {
    case "POST /__fake/reset":
      fake.reset();
      return { status: 200, body: {} };
    case "POST /__fake/options":
      fake.setOptions(body);
      return { status: 200, body: {} };
    case "POST /__fake/users":
      return { status: 200, body: fake.addUser(body) };
    case "POST /__fake/rows":
      fake.insertRows(body.table, body.rows ?? []);
      return { status: 200, body: {} };
    case "GET /__fake/rows":
      return { status: 200, body: fake.tables[url.searchParams.get("table")] ?? null };
    case "POST /__fake/fail":
      fake.fail(body);
      return { status: 200, body: {} };
    case "POST /__fake/clear-failures":
      fake.clearFailures();
      return { status: 200, body: {} };
    case "POST /__fake/hold":
      fake.hold(body);
      return { status: 200, body: {} };
    case "POST /__fake/release":
      fake.release();
      return { status: 200, body: {} };
    case "GET /__fake/held":
      return { status: 200, body: { count: fake.heldCount } };
    case "POST /__fake/procedure-result":
      fake.setProcedureResult(body.name, body.result);
      return { status: 200, body: {} };
    case "GET /__fake/requests":
      return { status: 200, body: fake.requests.map(({ method: m, path: p, query, body: b }) => ({ method: m, path: p, query, body: b })) };
    case "GET /__fake/recoveries":
      return { status: 200, body: fake.recoveries };
    case "GET /__fake/objects":
      return { status: 200, body: fake.objects };
    default:
      return { status: 404, body: { message: `no admin route ${method} ${path}` } };
  }
}

// ---------------------------------------------------------------- auth

function makeUser({ id, email, password, confirmed, metadata }, now) {
  const at = now().toISOString();
  return {
    id,
    email: String(email).toLowerCase(),
    password,
    email_confirmed_at: confirmed ? at : null,
    user_metadata: metadata,
    created_at: at,
    updated_at: at,
    last_sign_in_at: null,
  };
}

function publicUser(user) {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: user.email_confirmed_at,
    confirmed_at: user.email_confirmed_at,
    phone: "",
    last_sign_in_at: user.last_sign_in_at,
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: user.user_metadata,
    identities: [],
    created_at: user.created_at,
    updated_at: user.updated_at,
    is_anonymous: false,
  };
}

function signJwt(state, payload) {
  const head = base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = base64url(JSON.stringify(payload));
  const sig = base64url(createHmac("sha256", state.secret).update(`${head}.${body}`).digest());
  return `${head}.${body}.${sig}`;
}

function verifyAccessToken(state, token, now) {
  const [head, body, sig] = token.split(".");
  if (!head || !body || !sig) return { error: "invalid JWT: unable to parse or verify signature" };
  const expected = base64url(createHmac("sha256", state.secret).update(`${head}.${body}`).digest());
  if (expected !== sig) return { error: "invalid JWT: unable to parse or verify signature" };
  const claims = JSON.parse(Buffer.from(body, "base64url").toString("utf8"));
  if (claims.exp * 1000 <= now().getTime()) return { error: "JWT expired" };
  const session = state.sessions.get(claims.session_id);
  const user = state.users.find((u) => u.id === claims.sub);
  if (!session || session.revoked || !user) return { error: "Session not found" };
  return { user, session };
}

function issueSession(state, user, now, sessionId = randomUUID()) {
  const issuedAt = Math.floor(now().getTime() / 1000);
  const expiresAt = issuedAt + state.expiresIn;
  const refreshToken = base64url(randomBytes(18));
  const previous = state.sessions.get(sessionId);
  if (previous) state.refreshTokens.delete(previous.refreshToken);
  state.sessions.set(sessionId, { id: sessionId, userId: user.id, refreshToken, revoked: false });
  state.refreshTokens.set(refreshToken, sessionId);
  user.last_sign_in_at = now().toISOString();
  const access = signJwt(state, {
    sub: user.id,
    email: user.email,
    aud: "authenticated",
    role: "authenticated",
    session_id: sessionId,
    iat: issuedAt,
    exp: expiresAt,
  });
  return {
    access_token: access,
    token_type: "bearer",
    expires_in: state.expiresIn,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: publicUser(user),
  };
}

function s256(verifier) {
  return createHash("sha256").update(verifier).digest("base64url");
}

async function handleAuth(ctx, method, path, url, body) {
  const { state } = ctx;
  const now = ctx.now;
  if (method === "POST" && path === "/token") {
    const grant = url.searchParams.get("grant_type");
    if (grant === "password") {
      const email = String(body.email ?? "").toLowerCase();
      const user = state.users.find((u) => u.email === email && u.password === body.password);
      if (!user) throw authError(400, "invalid_credentials", "Invalid login credentials");
      if (!user.email_confirmed_at) throw authError(400, "email_not_confirmed", "Email not confirmed");
      return { status: 200, body: issueSession(state, user, now) };
    }
    if (grant === "refresh_token") {
      const sessionId = state.refreshTokens.get(body.refresh_token);
      const session = sessionId && state.sessions.get(sessionId);
      if (!session || session.revoked) throw authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      const user = state.users.find((u) => u.id === session.userId);
      return { status: 200, body: issueSession(state, user, now, sessionId) };
    }
    if (grant === "pkce") {
      const entry = state.authCodes.get(body.auth_code);
      if (!entry) throw authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      const verified = entry.method === "plain" ? body.code_verifier === entry.challenge : s256(body.code_verifier ?? "") === entry.challenge;
      if (!verified) throw authError(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      state.authCodes.delete(body.auth_code);
      const user = state.users.find((u) => u.id === entry.userId);
      return { status: 200, body: issueSession(state, user, now) };
    }
    throw authError(400, "unsupported_grant_type", "unsupported_grant_type");
  }
  if (method === "POST" && path === "/signup") {
    const email = String(body.email ?? "").trim().toLowerCase();
    if (!email.includes("@")) throw authError(400, "validation_failed", "Unable to validate email address: invalid format");
    if (String(body.password ?? "").length < 6) throw authError(422, "weak_password", "Password should be at least 6 characters.");
    if (state.users.some((u) => u.email === email)) throw authError(422, "user_already_exists", "User already registered");
    const user = makeUser({ id: randomUUID(), email, password: body.password, confirmed: state.autoconfirm, metadata: body.data ?? {} }, now);
    state.users.push(user);
    if (state.autoconfirm) return { status: 200, body: issueSession(state, user, now) };
    return { status: 200, body: publicUser(user) };
  }
  if (method === "POST" && path === "/recover") {
    const email = String(body.email ?? "").toLowerCase();
    const user = state.users.find((u) => u.email === email);
    const redirectTo = url.searchParams.get("redirect_to");
    if (user) {
      const entry = { email, redirect_to: redirectTo };
      if (body.code_challenge) {
        const code = randomUUID();
        state.authCodes.set(code, { userId: user.id, challenge: body.code_challenge, method: body.code_challenge_method ?? "s256" });
        entry.code = code;
      } else {
        const session = issueSession(state, user, now);
        entry.access_token = session.access_token;
        entry.refresh_token = session.refresh_token;
      }
      state.recoveries.push(entry);
    }
    return { status: 200, body: {} };
  }
  if (path === "/user" && (method === "GET" || method === "PUT")) {
    if (!ctx.user) throw authError(403, "bad_jwt", ctx.tokenError ?? "invalid claim: missing sub claim");
    if (method === "PUT") {
      if (body.password !== undefined) {
        if (String(body.password).length < 6) throw authError(422, "weak_password", "Password should be at least 6 characters.");
        if (body.password === ctx.user.password) throw authError(422, "same_password", "New password should be different from the old password.");
        ctx.user.password = body.password;
      }
      if (body.data) ctx.user.user_metadata = { ...ctx.user.user_metadata, ...body.data };
      ctx.user.updated_at = now().toISOString();
    }
    return { status: 200, body: publicUser(ctx.user) };
  }
  if (method === "POST" && path === "/logout") {
    if (ctx.session) {
      const scope = url.searchParams.get("scope") ?? "global";
      for (const s of state.sessions.values()) {
        if (scope === "global" ? s.userId === ctx.session.userId : s.id === ctx.session.id) s.revoked = true;
      }
    }
    return { status: 204 };
  }
  return { status: 404, body: { code: 404, error_code: "not_found", msg: `no route ${method} ${path}` } };
}

// ---------------------------------------------------------------- tables

// "serial" columns count up past every number already in the table, like a bigint identity.
function nextSerial(rows, column) {
  return rows.reduce((top, r) => (typeof r[column] === "number" && r[column] > top ? r[column] : top), 0) + 1;
}

function withDefaults(def, row, now, rows = []) {
  for (const [column, kind] of Object.entries(def.defaults ?? {})) {
    if (row[column] !== undefined) continue;
    if (kind === "uuid") row[column] = randomUUID();
    else if (kind === "serial") row[column] = nextSerial(rows, column);
    else row[column] = now().toISOString();
  }
  return row;
}

function parsePrefer(header) {
  const prefer = {};
  for (const part of String(header ?? "").split(",")) {
    const [k, v] = part.trim().split("=");
    if (k) prefer[k] = v ?? true;
  }
  return prefer;
}

function coerce(sample, text) {
  if (text === "null") return null;
  if (typeof sample === "number") return Number(text);
  if (typeof sample === "boolean") return text === "true";
  return text;
}

/** Splits at the commas that stand outside parentheses and double quotes. */
function splitTopLevel(text) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let current = "";
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === "\\" && i + 1 < text.length) {
        current += c + text[i + 1];
        i += 1;
        continue;
      }
      if (c === '"') quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === "(") depth += 1;
    else if (c === ")") depth -= 1;
    else if (c === "," && depth === 0) {
      parts.push(current);
      current = "";
      continue;
    }
    current += c;
  }
  parts.push(current);
  return parts;
}

function unquote(value) {
  const quoted = /^"(.*)"$/s.exec(value);
  return quoted ? quoted[1].replace(/\\(.)/g, "$1") : value;
}

function parseList(text) {
  const inner = text.replace(/^\(/, "").replace(/\)$/, "");
  return inner === "" ? [] : splitTopLevel(inner).map(unquote);
}

/** A Postgres array literal, {a,"b, c",d}: quoted values may hold commas, braces and escaped quotes. */
function parseArrayLiteral(text) {
  const inner = text.trim().replace(/^\{/, "").replace(/\}$/, "");
  const values = [];
  let current = "";
  let quoted = false;
  let wasQuoted = false;
  for (let i = 0; i < inner.length; i += 1) {
    const c = inner[i];
    if (quoted) {
      if (c === "\\" && i + 1 < inner.length) {
        current += inner[i + 1];
        i += 1;
      } else if (c === '"') quoted = false;
      else current += c;
    } else if (c === '"') {
      quoted = true;
      wasQuoted = true;
    } else if (c === ",") {
      values.push(wasQuoted ? current : current.trim());
      current = "";
      wasQuoted = false;
    } else current += c;
  }
  if (current !== "" || wasQuoted) values.push(wasQuoted ? current : current.trim());
  return values;
}

function likeToRegExp(pattern, flags) {
  const escaped = pattern.replace(/[.+?^${}()|[\]\\]/g, "\\$&").replace(/[*%]/g, ".*").replace(/_/g, ".");
  return new RegExp(`^${escaped}$`, flags);
}

function matches(row, column, expr) {
  let negate = false;
  let rest = expr;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  const op = rest.slice(0, dot);
  const text = rest.slice(dot + 1);
  const value = row[column];
  let result;
  switch (op) {
    case "eq": result = value !== null && value !== undefined && value === coerce(value, text); break;
    case "neq": result = value !== null && value !== undefined && value !== coerce(value, text); break;
    case "gt": result = value !== null && value > coerce(value, text); break;
    case "gte": result = value !== null && value >= coerce(value, text); break;
    case "lt": result = value !== null && value < coerce(value, text); break;
    case "lte": result = value !== null && value <= coerce(value, text); break;
    case "is": result = text === "null" ? value === null || value === undefined : value === (text === "true"); break;
    case "in": result = parseList(text).some((v) => value === coerce(value, v)); break;
    case "like": result = typeof value === "string" && likeToRegExp(text, "").test(value); break;
    case "ilike": result = typeof value === "string" && likeToRegExp(text, "i").test(value); break;
    case "cs": {
      const wanted = text.startsWith("{") ? parseArrayLiteral(text) : JSON.parse(text);
      result = Array.isArray(value) && wanted.every((w) => value.includes(w));
      break;
    }
    case "ov": {
      const wanted = text.startsWith("{") ? parseArrayLiteral(text) : JSON.parse(text);
      result = Array.isArray(value) && wanted.some((w) => value.includes(w));
      break;
    }
    default:
      throw restError(400, "PGRST100", `failed to parse filter (${expr})`);
  }
  return negate ? !result : result;
}

/** An `or`/`and` group, e.g. or=(is_favorite.eq.true,listened.eq.true), with nested groups. */
function logicFilter(name, expr) {
  const negate = name.startsWith("not.");
  const kind = negate ? name.slice(4) : name;
  if (!expr.startsWith("(") || !expr.endsWith(")")) throw restError(400, "PGRST100", `failed to parse logic tree (${expr})`);
  const tests = splitTopLevel(expr.slice(1, -1)).map((part) => {
    const group = /^((?:not\.)?(?:or|and))(\(.*\))$/s.exec(part);
    if (group) return logicFilter(group[1], group[2]);
    const dot = part.indexOf(".");
    if (dot <= 0) throw restError(400, "PGRST100", `failed to parse logic tree (${expr})`);
    const column = part.slice(0, dot);
    const condition = part.slice(dot + 1);
    // A quoted value stands for itself, commas and all.
    const at = condition.startsWith("not.") ? condition.indexOf(".", 4) : condition.indexOf(".");
    const value = condition.slice(at + 1);
    const plain = value.startsWith("(") ? value : unquote(value);
    const op = condition.slice(0, at + 1);
    return (row) => matches(row, column, op + plain);
  });
  const test = kind === "or" ? (row) => tests.some((t) => t(row)) : (row) => tests.every((t) => t(row));
  return negate ? (row) => !test(row) : test;
}

const reservedParams = new Set(["select", "order", "limit", "offset", "on_conflict", "columns"]);

function filterRows(rows, url) {
  let out = rows;
  for (const [column, expr] of url.searchParams) {
    if (reservedParams.has(column)) continue;
    if (column === "or" || column === "and" || column === "not.or" || column === "not.and") {
      const test = logicFilter(column, expr);
      out = out.filter(test);
      continue;
    }
    out = out.filter((row) => matches(row, column, expr));
  }
  return out;
}

function orderRows(rows, order) {
  if (!order) return rows;
  const keys = order.split(",").map((part) => {
    const [column, ...mods] = part.split(".");
    return { column, desc: mods.includes("desc"), nullsFirst: mods.includes("nullsfirst") };
  });
  return [...rows].sort((a, b) => {
    for (const { column, desc, nullsFirst } of keys) {
      const x = a[column];
      const y = b[column];
      if (x === y) continue;
      if (x === null || x === undefined) return nullsFirst ? -1 : 1;
      if (y === null || y === undefined) return nullsFirst ? 1 : -1;
      const cmp = x < y ? -1 : 1;
      return desc ? -cmp : cmp;
    }
    return 0;
  });
}

function project(rows, select) {
  if (!select || select.trim() === "*") return rows.map((r) => ({ ...r }));
  const columns = select.split(",").map((c) => c.trim()).filter(Boolean);
  return rows.map((row) => {
    const out = {};
    for (const spec of columns) {
      const [alias, source] = spec.includes(":") ? spec.split(":") : [spec, spec];
      out[alias] = row[source] ?? null;
    }
    return out;
  });
}

function visibleRows(ctx, def, table, { reading = false } = {}) {
  const rows = ctx.state.tables[table];
  if (def.owner === null) return ctx.user ? rows : [];
  // Administrators read every user's rows (the metrics page); they write only their own.
  if (reading && isAdmin(ctx)) return rows;
  return ctx.user ? rows.filter((r) => r[def.owner] === ctx.user.id) : [];
}

function sameKey(def, a, b, columns) {
  return (columns ?? def.key).every((k) => a[k] === b[k]);
}

function answerRows(ctx, req, url, rows, { status = 200, total, prefer = {} } = {}) {
  const accept = String(req.headers.accept ?? "");
  const selected = project(rows, url.searchParams.get("select"));
  const headers = { "Content-Profile": "public" };
  const from = Number(url.searchParams.get("offset") ?? 0);
  headers["Content-Range"] = selected.length === 0 ? `*/${total ?? "*"}` : `${from}-${from + selected.length - 1}/${total ?? "*"}`;
  if (accept.includes("application/vnd.pgrst.object+json")) {
    if (selected.length !== 1) {
      throw restError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${selected.length} rows`);
    }
    return { status, body: selected[0], headers };
  }
  if (prefer.return === "minimal" || (req.method !== "GET" && req.method !== "HEAD" && prefer.return !== "representation")) {
    return { status: req.method === "POST" ? 201 : 204, headers };
  }
  return { status, body: selected, headers };
}

function handleTable(ctx, req, table, url, body) {
  const def = tableDefinitions[table];
  if (!def || def.internal) {
    throw restError(404, "PGRST205", `Could not find the table 'public.${table}' in the schema cache`);
  }
  const prefer = parsePrefer(req.headers.prefer);
  const rows = ctx.state.tables[table];
  const now = ctx.now;

  if (req.method === "GET" || req.method === "HEAD") {
    const found = orderRows(filterRows(visibleRows(ctx, def, table, { reading: true }), url), url.searchParams.get("order"));
    const total = prefer.count ? found.length : undefined;
    let page = found;
    const range = /^(\d+)-(\d*)$/.exec(String(req.headers.range ?? ""));
    const offset = url.searchParams.has("offset") ? Number(url.searchParams.get("offset")) : range ? Number(range[1]) : 0;
    const limit = url.searchParams.has("limit") ? Number(url.searchParams.get("limit")) : range && range[2] !== "" ? Number(range[2]) - offset + 1 : Infinity;
    page = page.slice(offset, offset + Math.min(limit, ctx.state.maxRows));
    if (!url.searchParams.has("offset") && offset) url.searchParams.set("offset", String(offset));
    return answerRows(ctx, req, url, page, { total, prefer: { return: "representation" } });
  }

  if (!ctx.user) throw restError(401, "42501", `permission denied for table ${table}`);

  if (req.method === "POST") {
    const incoming = Array.isArray(body) ? body : [body ?? {}];
    const conflict = url.searchParams.get("on_conflict")?.split(",").map((c) => c.trim());
    const upsert = prefer.resolution === "merge-duplicates" || prefer.resolution === "ignore-duplicates";
    const written = [];
    for (const raw of incoming) {
      const row = { ...raw };
      if (def.owner) {
        if (row[def.owner] === undefined) row[def.owner] = ctx.user.id;
        if (row[def.owner] !== ctx.user.id) {
          throw restError(403, "42501", `new row violates row-level security policy for table "${table}"`);
        }
      }
      const existing = rows.find((r) => sameKey(def, r, row, conflict));
      const clash = (def.unique ?? []).find((columns) => rows.some((r) => r !== existing && sameKey(def, r, row, columns)));
      if (clash) throw restError(409, "23505", `duplicate key value violates unique constraint "${table}_${clash.join("_")}_key"`);
      if (existing) {
        if (!upsert) throw restError(409, "23505", `duplicate key value violates unique constraint "${table}_pkey"`);
        if (prefer.resolution === "merge-duplicates") Object.assign(existing, row);
        written.push(existing);
      } else {
        const fresh = withDefaults(def, row, now, rows);
        rows.push(fresh);
        written.push(fresh);
      }
    }
    return answerRows(ctx, req, url, written, { status: 201, prefer });
  }

  if (req.method === "PATCH") {
    const targets = filterRows(visibleRows(ctx, def, table), url);
    for (const row of targets) {
      Object.assign(row, body ?? {});
      if (def.owner) row[def.owner] = ctx.user.id;
    }
    return answerRows(ctx, req, url, targets, { prefer });
  }

  if (req.method === "DELETE") {
    const targets = new Set(filterRows(visibleRows(ctx, def, table), url));
    ctx.state.tables[table] = rows.filter((r) => !targets.has(r));
    return answerRows(ctx, req, url, [...targets], { prefer });
  }

  throw restError(405, "PGRST117", `Unsupported HTTP method: ${req.method}`);
}

function handleRpc(ctx, req, name, url, body) {
  const procedure = procedures[name];
  if (!procedure) {
    throw restError(404, "PGRST202", `Could not find the function public.${name} without parameters in the schema cache`);
  }
  const args = req.method === "GET" ? Object.fromEntries(url.searchParams) : body;
  const result = ctx.state.procedureResults.has(name) ? ctx.state.procedureResults.get(name) : procedure(ctx, args);
  if (req.method === "HEAD") return { status: 200, headers: { "Content-Range": "*/*" } };
  return { status: 200, body: result };
}

// ---------------------------------------------------------------- process mode

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const option = (name) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : undefined;
  };
  const port = option("--port");
  const fake = await startAccountService({ anonKey: option("--anon-key"), port: port === undefined ? 0 : Number(port) });
  process.stdout.write(`${JSON.stringify({ url: fake.url, anonKey: fake.anonKey })}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
