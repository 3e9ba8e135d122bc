// The fake account service answers the client the way the real service does
// for what the pages use; later page tests lean on it.
import { createClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startAccountService } from "../../fakes/account_service.mjs";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

async function signedInClient(email: string) {
  fake.addUser({ email, password: "secret-1" });
  const client = createClient(fake.url, fake.anonKey, { auth: { persistSession: false, autoRefreshToken: false } });
  const { data, error } = await client.auth.signInWithPassword({ email, password: "secret-1" });
  expect(error).toBeNull();
  return { client, userId: data.user!.id };
}

describe("fake account service key", () => {
  it("keeps the default key when the key option is given as undefined", async () => {
    const other = await startAccountService({ anonKey: undefined });
    try {
      expect(other.anonKey).toBe("test-anon-key");
      const res = await fetch(`${other.url}/rest/v1/app_settings`, { headers: { apikey: "test-anon-key" } });
      expect(res.status).toBe(200);
    } finally {
      await other.close();
    }
  });

  it("started as a process without --anon-key, answers with the key it printed", async () => {
    const { spawn } = await import("node:child_process");
    const script = `${process.cwd()}/../../tests/fakes/account_service.mjs`;
    const child = spawn(process.execPath, [script], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (c) => {
          out += c;
          if (out.includes("\n")) resolve(out.split("\n")[0]);
        });
        child.on("exit", (code) => reject(new Error(`fake exited ${code}`)));
      });
      const { url, anonKey } = JSON.parse(line);
      expect(anonKey).toBe("test-anon-key");
      const res = await fetch(`${url}/rest/v1/app_settings`, { headers: { apikey: anonKey } });
      expect(res.status).toBe(200);
    } finally {
      child.kill("SIGTERM");
    }
  });
});

describe("fake account service", () => {
  it("answers preflights for any origin and exposes Content-Range", async () => {
    const res = await fetch(`${fake.url}/rest/v1/profiles`, {
      method: "OPTIONS",
      headers: { Origin: "grooveseek://localhost", "Access-Control-Request-Headers": "apikey,authorization,prefer" },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("grooveseek://localhost");
    expect(res.headers.get("access-control-allow-headers")).toBe("apikey,authorization,prefer");
    const get = await fetch(`${fake.url}/rest/v1/app_settings`, { headers: { apikey: fake.anonKey, Origin: "http://x" } });
    expect(get.headers.get("access-control-expose-headers")).toContain("Content-Range");
  });

  it("keeps rows to their owner, filters, orders, pages and counts", async () => {
    const ana = await signedInClient("ana@example.com");
    const bob = await signedInClient("bob@example.com");
    const rows = [1, 2, 3, 4].map((n) => ({ release_uri: `/release/${n}`, title: `T${n}`, year: 1990 + n, is_favorite: n % 2 === 0 }));
    expect((await ana.client.from("user_releases").insert(rows)).error).toBeNull();
    expect((await bob.client.from("user_releases").insert({ release_uri: "/release/9", title: "Bob" })).error).toBeNull();

    const { data, count } = await ana.client
      .from("user_releases")
      .select("title, year", { count: "exact" })
      .gte("year", 1992)
      .order("year", { ascending: false })
      .range(0, 1);
    expect(data).toEqual([
      { title: "T4", year: 1994 },
      { title: "T3", year: 1993 },
    ]);
    expect(count).toBe(3);
    const favorites = await ana.client.from("user_releases").select("*", { count: "exact", head: true }).eq("is_favorite", true);
    expect(favorites.count).toBe(2);
    const foreign = await ana.client.from("user_releases").insert({ release_uri: "/x", user_id: bob.userId });
    expect(foreign.error?.code).toBe("42501");
  });

  it("filters with either-or groups, nested groups and quoted values", async () => {
    const ana = await signedInClient("ana@example.com");
    const rows = [
      { release_uri: "/r/1", is_favorite: true, listened: false, year: 1990 },
      { release_uri: "/r/2", is_favorite: false, listened: true, year: 2000 },
      { release_uri: "/r/3", is_favorite: false, listened: false, year: 2010 },
      { release_uri: "/r/4,x", is_favorite: false, listened: false, year: 2020 },
    ];
    expect((await ana.client.from("user_releases").insert(rows)).error).toBeNull();
    const uris = async (query: PromiseLike<{ data: unknown }>) =>
      ((await query).data as { release_uri: string }[]).map((r) => r.release_uri).sort();
    const table = () => ana.client.from("user_releases").select("release_uri");
    expect(await uris(table().or("is_favorite.eq.true,listened.eq.true"))).toEqual(["/r/1", "/r/2"]);
    expect(await uris(table().or("is_favorite.eq.true,and(year.gte.2010,year.lt.2020)"))).toEqual(["/r/1", "/r/3"]);
    expect(await uris(table().or('release_uri.eq."/r/4,x",year.eq.2000'))).toEqual(["/r/2", "/r/4,x"]);
    expect(await uris(table().not("release_uri", "in", '("/r/4,x","/r/1")'))).toEqual(["/r/2", "/r/3"]);
    expect(await uris(table().in("release_uri", ["/r/4,x", "/r/3"]))).toEqual(["/r/3", "/r/4,x"]);
  });

  it("matches array overlap and containment, quoted values included", async () => {
    const ana = await signedInClient("ana@example.com");
    const rows = [
      { listing_id: 1, genres: ["Electronic"], formats: ["Vinyl", "LP"] },
      { listing_id: 2, genres: ["Funk / Soul", "Rock"], formats: ['12"'] },
      { listing_id: 3, genres: ["Pop, Rock"], formats: [] },
      { listing_id: 4, genres: null, formats: null },
    ].map((r) => ({ ...r, seller_username: "bob" }));
    expect((await ana.client.from("user_saved_seller_releases").insert(rows)).error).toBeNull();
    const ids = async (query: PromiseLike<{ data: unknown; error: unknown }>) => {
      const { data, error } = await query;
      expect(error).toBeNull();
      return (data as { listing_id: number }[]).map((r) => r.listing_id).sort();
    };
    const table = () => ana.client.from("user_saved_seller_releases").select("listing_id");
    expect(await ids(table().overlaps("genres", ["Electronic", "Rock"]))).toEqual([1, 2]);
    expect(await ids(table().overlaps("genres", '{"Pop, Rock","Jazz"}'))).toEqual([3]);
    expect(await ids(table().overlaps("formats", '{"12\\""}'))).toEqual([2]);
    expect(await ids(table().contains("formats", ["Vinyl", "LP"]))).toEqual([1]);
    expect(await ids(table().overlaps("genres", ["Jazz"]))).toEqual([]);
  });

  it("answers at most the row cap per request, whatever range was asked for", async () => {
    const ana = await signedInClient("ana@example.com");
    const rows = Array.from({ length: 1005 }, (_, n) => ({ listing_id: n + 1, seller_username: "bob" }));
    expect((await ana.client.from("user_saved_seller_releases").insert(rows)).error).toBeNull();
    const all = await ana.client.from("user_saved_seller_releases").select("listing_id").order("listing_id");
    expect(all.data).toHaveLength(1000);
    const rest = await ana.client.from("user_saved_seller_releases").select("listing_id").order("listing_id").range(1000, 1999);
    expect((rest.data as { listing_id: number }[]).map((r) => r.listing_id)).toEqual([1001, 1002, 1003, 1004, 1005]);
    fake.setOptions({ maxRows: 2 });
    expect((await ana.client.from("user_saved_seller_releases").select("listing_id").range(0, 9)).data).toHaveLength(2);
  });

  it("upserts on the conflict key and updates with representation", async () => {
    const ana = await signedInClient("ana@example.com");
    await ana.client.from("user_releases").upsert({ release_uri: "/r/1", title: "Old", listened: false }, { onConflict: "user_id,release_uri" });
    await ana.client.from("user_releases").upsert({ release_uri: "/r/1", title: "New" }, { onConflict: "user_id,release_uri" });
    const updated = await ana.client.from("user_releases").update({ listened: true }).eq("release_uri", "/r/1").select();
    expect(updated.data).toEqual([expect.objectContaining({ title: "New", listened: true, user_id: ana.userId })]);
    const single = await ana.client.from("user_releases").select("title").eq("release_uri", "/nope").single();
    expect(single.error?.code).toBe("PGRST116");
  });

  it("makes a route fail on demand, a given number of times", async () => {
    const ana = await signedInClient("ana@example.com");
    fake.fail({ path: "/rest/v1/rpc/count_online_users", status: 503, body: { code: "XX000", message: "busy" }, times: 1 });
    expect((await ana.client.rpc("count_online_users")).error?.message).toBe("busy");
    expect((await ana.client.rpc("count_online_users")).data).toBe(0);
  });

  it("answers a failure without a JSON body when asked for a raw one", async () => {
    for (const raw of ["", "<html>Bad gateway</html>"]) {
      fake.fail({ path: "/auth/v1/token", status: 502, raw, times: 1 });
      const res = await fetch(`${fake.url}/auth/v1/token?grant_type=password`, { method: "POST", headers: { apikey: fake.anonKey } });
      expect(res.status).toBe(502);
      expect(await res.text()).toBe(raw);
    }
  });

  it("holds matching requests until released, and a reset lets them go", async () => {
    fake.hold({ path: "/rest/v1/app_settings" });
    let answered = false;
    const pending = fetch(`${fake.url}/rest/v1/app_settings`, { headers: { apikey: fake.anonKey } }).then((r) => {
      answered = true;
      return r.status;
    });
    while (fake.heldCount < 1) await new Promise((r) => setTimeout(r, 5));
    expect(answered).toBe(false);
    fake.release();
    expect(await pending).toBe(200);

    fake.hold({ path: "/rest/v1/" });
    const second = fetch(`${fake.url}/rest/v1/app_settings`, { headers: { apikey: fake.anonKey } });
    while (fake.heldCount < 1) await new Promise((r) => setTimeout(r, 5));
    fake.reset();
    expect((await second).status).toBe(200);
  });

  it("refreshes and revokes sessions", async () => {
    const ana = await signedInClient("ana@example.com");
    const refreshed = await ana.client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    await ana.client.auth.signOut({ scope: "local" });
    const reuse = await fetch(`${fake.url}/auth/v1/token?grant_type=refresh_token`, {
      method: "POST",
      headers: { apikey: fake.anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshed.data.session!.refresh_token }),
    });
    expect(reuse.status).toBe(400);
  });
});
