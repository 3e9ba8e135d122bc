import { act, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startAccountService } from "../../fakes/account_service.mjs";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  vi.resetModules();
  vi.stubEnv("NEXT_PUBLIC_SUPABASE_URL", fake.url);
  vi.stubEnv("NEXT_PUBLIC_SUPABASE_ANON_KEY", fake.anonKey);
});
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

/** Fresh modules (one client each), with the user signed in when given. */
async function modules(signedIn?: { email: string; password: string }) {
  const client = await import("@/lib/account/client");
  const session = await import("@/lib/account/session");
  const profile = await import("@/lib/account/profile");
  const presence = await import("@/lib/presence");
  if (signedIn) {
    const { error } = await (await client.getAccountClient()).auth.signInWithPassword(signedIn);
    expect(error).toBeNull();
  }
  return { ...client, ...session, ...profile, ...presence };
}

const ana = { email: "ana@example.com", password: "secret-1" };

describe("getAccountClient", () => {
  it.each([
    ["", "key"],
    ["http://127.0.0.1:9", ""],
    ["  ", "key"],
  ])("url %j and key %j are refused with the settings text, on every call", async (url, key) => {
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_URL", url);
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_ANON_KEY", key);
    const { getAccountClient } = await import("@/lib/account/client");
    const text = "Faltan NEXT_PUBLIC_SUPABASE_URL o NEXT_PUBLIC_SUPABASE_ANON_KEY en web/frontend/.env.local";
    await expect(getAccountClient()).rejects.toThrow(text);
    await expect(getAccountClient()).rejects.toThrow(text);
    // Once the settings are there, the next call makes the client.
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_URL", fake.url);
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_ANON_KEY", fake.anonKey);
    await expect(getAccountClient()).resolves.toHaveProperty("auth");
  });

  it("reads the settings at every call, also once the client is made", async () => {
    const { getAccountClient } = await modules();
    await getAccountClient();
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_ANON_KEY", "");
    await expect(getAccountClient()).rejects.toThrow("Faltan NEXT_PUBLIC_SUPABASE_URL");
  });

  it("makes one client, also for calls made at once, and keeps its session in local storage", async () => {
    const { getAccountClient } = await modules();
    fake.addUser(ana);
    const [first, second] = await Promise.all([getAccountClient(), getAccountClient()]);
    expect(first).toBe(second);
    expect(await getAccountClient()).toBe(first);
    await first.auth.signInWithPassword(ana);
    expect(Object.keys(localStorage).some((k) => k.includes("auth-token"))).toBe(true);
  });
});

describe("the account client's parts", () => {
  it("sends tables, procedures and files with the signed-in user's token, and the key before sign-in", async () => {
    const { getAccountClient } = await modules();
    const user = fake.addUser({ ...ana, profile: { full_name: "Ana" } });
    const client = await getAccountClient();
    // Signed out: the key stands in for a token, and owned rows are not readable.
    await client.from("app_settings").select("*");
    const [before] = fake.requestsTo("/rest/v1/app_settings");
    expect(before.headers.apikey).toBe(fake.anonKey);
    expect(before.headers.authorization).toBe(`Bearer ${fake.anonKey}`);

    const { data } = await client.auth.signInWithPassword(ana);
    const token = data.session!.access_token;
    const profile = await client.from("profiles").select("full_name").eq("id", user.id).single();
    expect(profile.data).toEqual({ full_name: "Ana" });
    expect((await client.rpc("count_online_users")).error).toBeNull();
    await client.storage.from("avatars").list();
    for (const prefix of ["/rest/v1/profiles", "/rest/v1/rpc/count_online_users", "/storage/v1/"]) {
      const [request] = fake.requestsTo(prefix);
      expect(request?.headers.authorization, prefix).toBe(`Bearer ${token}`);
      expect(request?.headers.apikey, prefix).toBe(fake.anonKey);
    }
  });

  it("the session is stored under the key the full client uses", async () => {
    const { getAccountClient } = await modules();
    fake.addUser(ana);
    await (await getAccountClient()).auth.signInWithPassword(ana);
    expect(Object.keys(localStorage)).toContain("sb-127-auth-token");
  });

  it("holds the parts the pages use and nothing else: reading another part throws nothing", async () => {
    const { getAccountClient } = await modules();
    const client = await getAccountClient();
    expect(Object.getOwnPropertyNames(client).sort()).toEqual(["auth", "from", "rpc", "schema", "storage"]);
    for (const name of ["realtime", "functions", "channel", "getChannels", "removeChannel", "removeAllChannels"]) {
      expect(name in client, name).toBe(false);
      expect(Reflect.get(client, name), name).toBeUndefined();
    }
  });
});

function SessionProbe({ use }: { use: () => { loading: boolean; profile: unknown; isAdmin: boolean } }) {
  const { loading, profile, isAdmin } = use();
  return <pre data-testid="probe">{loading ? "loading" : JSON.stringify({ profile, isAdmin })}</pre>;
}

async function providedProfile(m: Awaited<ReturnType<typeof modules>>) {
  render(
    <m.AuthSessionProvider>
      <SessionProbe use={m.useAuthSession} />
    </m.AuthSessionProvider>,
  );
  await waitFor(() => expect(screen.getByTestId("probe").textContent).not.toBe("loading"));
  return JSON.parse(screen.getByTestId("probe").textContent!);
}

describe("AuthSessionProvider", () => {
  it("without a session: no profile", async () => {
    expect(await providedProfile(await modules())).toEqual({ profile: null, isAdmin: false });
  });

  it("reads the profile row of the signed-in user", async () => {
    const user = fake.addUser({ ...ana, profile: { full_name: "Ana", avatar_url: "https://x/a.png", is_admin: true } });
    expect(await providedProfile(await modules(ana))).toEqual({
      profile: { id: user.id, email: "ana@example.com", full_name: "Ana", avatar_url: "https://x/a.png", is_admin: true },
      isAdmin: true,
    });
  });

  it.each([
    ["no row", () => {}],
    ["a failed read", () => fake.fail({ path: "/rest/v1/profiles", status: 500 })],
  ])("falls back to the session's e-mail after %s", async (_case, arrange) => {
    const user = fake.addUser(ana);
    arrange();
    expect(await providedProfile(await modules(ana))).toEqual({
      profile: { id: user.id, email: "ana@example.com", full_name: "ana@example.com", avatar_url: null, is_admin: false },
      isAdmin: false,
    });
  });

  it("replaces odd columns by the fallback values", async () => {
    const user = fake.addUser({ ...ana, profile: { email: null, full_name: 5, avatar_url: 7, is_admin: "true" } });
    expect(await providedProfile(await modules(ana))).toEqual({
      profile: { id: user.id, email: "ana@example.com", full_name: "ana@example.com", avatar_url: null, is_admin: false },
      isAdmin: false,
    });
  });

  it("after a sign-in it stays loading, rather than signed out, until the new user's profile is read", async () => {
    const m = await modules();
    expect(await providedProfile(m)).toEqual({ profile: null, isAdmin: false });
    const user = fake.addUser({ ...ana, profile: { full_name: "Ana" } });
    fake.hold({ path: "/rest/v1/profiles" });
    await act(async () => {
      const { error } = await (await m.getAccountClient()).auth.signInWithPassword(ana);
      expect(error).toBeNull();
    });
    expect(screen.getByTestId("probe").textContent).toBe("loading");
    await waitFor(() => expect(fake.heldCount).toBe(1));
    expect(screen.getByTestId("probe").textContent).toBe("loading");
    fake.release();
    await waitFor(() => expect(screen.getByTestId("probe").textContent).not.toBe("loading"));
    expect(JSON.parse(screen.getByTestId("probe").textContent!).profile).toMatchObject({ id: user.id, full_name: "Ana" });
  });

  it("used outside its provider it says so", async () => {
    const m = await modules();
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<SessionProbe use={m.useAuthSession} />)).toThrow("useAuthSession must be used inside AuthSessionProvider");
  });
});

describe("loadCurrentProfile", () => {
  it("answers null without a user or without a row", async () => {
    let m = await modules();
    await expect(m.loadCurrentProfile(await m.getAccountClient())).resolves.toBeNull();
    fake.addUser(ana);
    vi.resetModules();
    m = await modules(ana);
    await expect(m.loadCurrentProfile(await m.getAccountClient())).resolves.toBeNull();
  });

  it("answers the row with last_seen_at, and throws the service's error", async () => {
    const user = fake.addUser({ ...ana, profile: { full_name: ["odd"], is_admin: true, last_seen_at: "2026-12-01T10:00:00Z" } });
    const m = await modules(ana);
    await expect(m.loadCurrentProfile(await m.getAccountClient())).resolves.toEqual({
      id: user.id,
      email: "ana@example.com",
      full_name: null,
      is_admin: true,
      last_seen_at: "2026-12-01T10:00:00Z",
    });
    fake.fail({ path: "/rest/v1/profiles", status: 500, body: { code: "XX000", message: "profiles are down" } });
    await expect(m.loadCurrentProfile(await m.getAccountClient())).rejects.toMatchObject({ message: "profiles are down" });
  });
});

describe("presence", () => {
  function CountProbe({ use }: { use: () => { onlineCount: number } }) {
    return <span data-testid="count">{use().onlineCount}</span>;
  }

  it("a count the service cannot express as a number shows as 0; signing out resets it", async () => {
    fake.addUser({ ...ana, profile: {} });
    fake.setProcedureResult("count_online_users", 12);
    const m = await modules(ana);
    render(
      <m.OnlinePresenceProvider>
        <CountProbe use={m.useOnlinePresence} />
      </m.OnlinePresenceProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("count").textContent).toBe("12"));
    const client = await m.getAccountClient();
    await act(() => client.auth.signOut({ scope: "local" }));
    await waitFor(() => expect(screen.getByTestId("count").textContent).toBe("0"));
  });

  it("null counts as nobody", async () => {
    fake.addUser({ ...ana, profile: {} });
    fake.setProcedureResult("count_online_users", null);
    const m = await modules(ana);
    render(
      <m.OnlinePresenceProvider>
        <CountProbe use={m.useOnlinePresence} />
      </m.OnlinePresenceProvider>,
    );
    await waitFor(() => expect(fake.requestsTo("/rest/v1/rpc/count_online_users").length).toBeGreaterThan(0));
    expect(screen.getByTestId("count").textContent).toBe("0");
  });

  it("a failed heartbeat is only a warning", async () => {
    fake.addUser({ ...ana, profile: {} });
    const m = await modules(ana);
    fake.fail({ path: "/rest/v1/rpc/touch_user_presence", status: 500, body: { code: "XX000", message: "presence is down" } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<m.PresenceHeartbeat />);
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith("No se pudo actualizar last_seen_at:", expect.objectContaining({ message: "presence is down" })),
    );
  });
});

describe("logout", () => {
  it("ends the user's native runs before it signs out, then leaves for the root page", async () => {
    const user = fake.addUser({ ...ana, profile: {} });
    const m = await modules(ana);
    const calls: { cmd: string; args: unknown; logoutsBefore: number }[] = [];
    const native = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        calls.push({ cmd, args, logoutsBefore: fake.requestsTo("/auth/v1/logout").length });
        return null;
      },
      listen: async () => 1,
      unlisten: async () => {},
    };
    Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
    try {
      const { logout } = await import("@/lib/account/logout");
      await logout(await m.getAccountClient());
    } finally {
      delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
    }
    expect(calls).toEqual([{ cmd: "cancel_user_searches", args: { userId: user.id }, logoutsBefore: 0 }]);
    expect(fake.requestsTo("/auth/v1/logout").length).toBe(1);
  });
});

describe("a session the service refuses", () => {
  it.each([
    [{ code: "PGRST301", message: "JWT expired" }, true],
    [{ code: "PGRST303", message: "JWT expired" }, true],
    [{ name: "AuthSessionMissingError", message: "Auth session missing!" }, true],
    [{ status: 401, message: "Unauthorized" }, true],
    [{ code: "42501", message: "permission denied for table profiles" }, false],
    [{ status: 500, message: "down" }, false],
    ["JWT expired", false],
    [null, false],
  ])("%j refuses the sign-in: %s", async (failure, refused) => {
    const { isSessionRefusal } = await import("@/lib/account/sessionEnd");
    expect(isSessionRefusal(failure)).toBe(refused);
  });

  it("a refused refresh leaves the sign-in page its notice until it is cleared; a renewed one does not", async () => {
    fake.addUser({ ...ana, profile: {} });
    const m = await modules(ana);
    const { renewRefusedSession, sessionEndedNotice, clearSessionEndedNotice } = await import("@/lib/account/sessionEnd");
    expect(await renewRefusedSession((await m.getAccountClient()).auth)).toBe(true);
    expect(sessionEndedNotice()).toBe(false);
    fake.fail({ path: "/auth/v1/token", status: 400, body: { code: 400, error_code: "refresh_token_not_found", msg: "Invalid Refresh Token: Refresh Token Not Found" } });
    expect(await renewRefusedSession((await m.getAccountClient()).auth)).toBe(false);
    expect(sessionEndedNotice()).toBe(true);
    expect(sessionEndedNotice()).toBe(true);
    clearSessionEndedNotice();
    expect(sessionEndedNotice()).toBe(false);
  });
});
