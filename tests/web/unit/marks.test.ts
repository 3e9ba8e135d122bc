// Release marks against the fake account service, the toggle rule and the links.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  discogsReleaseUrl,
  loadReleaseMarks,
  lookupReleaseMarks,
  markFor,
  mergeMarks,
  openExternal,
  openWebSearch,
  releaseKey,
  saveReleaseMark,
  toggleReleaseMark,
  type MarksMap,
} from "@/lib/marks";
import { isBandcampAddress, isWebAddress } from "@/lib/links";
import type { GrooveseekNative } from "@/lib/native";
import { startAccountService } from "../../fakes/account_service.mjs";
import { signedInClient } from "./signed_in_client";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const signedIn = (email?: string) => signedInClient(fake, email);

const reads = (table = "user_releases") => fake.requestsTo(`/rest/v1/${table}`, "GET");

describe("release key", () => {
  it.each([
    ["https://www.discogs.com/release/123-Some-Title", "discogs:release:123"],
    ["/release/123", "discogs:release:123"],
    ["/Master/77?x=1", "discogs:master:77"],
    ["https://www.discogs.com/master/77#tracks", "discogs:master:77"],
    ["/release/55/edit", "discogs:release:55"],
    ["/release/12a", ""],
    ["/releases/12", ""],
    ["release/12", ""],
    ["/artist/1/release/9-x", "discogs:release:9"],
    ["", ""],
  ])("%s gives %j", (uri, key) => {
    expect(releaseKey(uri)).toBe(key);
  });
});

describe("marks map", () => {
  it("merges flag by flag and finds a mark under another form of the address", () => {
    const map = mergeMarks(
      { "/release/1": { is_favorite: true, listened: false } },
      { "/release/1": { is_favorite: false, listened: true }, x: { is_favorite: false, listened: false } },
    );
    expect(map["/release/1"]).toEqual({ is_favorite: true, listened: true });
    const keyed: MarksMap = { "discogs:release:9": { is_favorite: true, listened: false }, "/release/9": { is_favorite: false, listened: true } };
    expect(markFor(keyed, "/release/9")).toEqual({ is_favorite: true, listened: true });
    expect(markFor(keyed, "https://www.discogs.com/release/9-Other")).toEqual({ is_favorite: true, listened: false });
    expect(markFor(keyed, "/release/10")).toEqual({ is_favorite: false, listened: false });
    expect(markFor({}, "constructor")).toEqual({ is_favorite: false, listened: false });
  });
});

describe("reading marks", () => {
  it("loads every marked row in ranges of 1,000, under the address and its key", async () => {
    const ana = await signedIn();
    const rows = Array.from({ length: 2500 }, (_, n) => ({
      user_id: ana.userId,
      release_uri: `/release/${n + 1}-Title`,
      is_favorite: n % 2 === 0,
      listened: n % 2 === 1,
    }));
    fake.insertRows("user_releases", [
      ...rows,
      { user_id: ana.userId, release_uri: "/release/999999", is_favorite: false, listened: false },
    ]);
    const map = await loadReleaseMarks(ana.client, ana.userId);
    const ranges = reads().map((r: { query: Record<string, string> }) => [r.query.offset, r.query.limit]);
    expect(ranges).toEqual([["0", "1000"], ["1000", "1000"], ["2000", "1000"]]);
    expect(reads()[0].query.or).toBe("(is_favorite.eq.true,listened.eq.true)");
    expect(markFor(map, "https://www.discogs.com/release/1")).toEqual({ is_favorite: true, listened: false });
    expect(markFor(map, "/release/2")).toEqual({ is_favorite: false, listened: true });
    expect(map["/release/999999"]).toBeUndefined();
    expect(Object.keys(map)).toHaveLength(5000);
  });

  it("asks once more after a full range, and only for its own user", async () => {
    const ana = await signedIn();
    const bob = await signedIn("bob@example.com");
    fake.insertRows(
      "user_releases",
      Array.from({ length: 1000 }, (_, n) => ({ user_id: ana.userId, release_uri: `/release/${n}`, is_favorite: true, listened: false })),
    );
    fake.insertRows("user_releases", [{ user_id: bob.userId, release_uri: "/release/bob", is_favorite: true, listened: true }]);
    expect(Object.keys(await loadReleaseMarks(ana.client, ana.userId))).toHaveLength(2000);
    expect(reads()).toHaveLength(2);
    expect(await loadReleaseMarks(bob.client, bob.userId)).toEqual({ "/release/bob": { is_favorite: true, listened: true } });
  });

  it("looks up exactly the given addresses in chunks of 100, with defaults where no row is", async () => {
    const ana = await signedIn();
    const uris = Array.from({ length: 250 }, (_, n) => `/release/${n}-T`);
    fake.insertRows("user_releases", [
      { user_id: ana.userId, release_uri: "/release/3-T", is_favorite: true, listened: false },
      { user_id: ana.userId, release_uri: "/release/249-T", is_favorite: false, listened: true },
      { user_id: ana.userId, release_uri: "/release/3", is_favorite: false, listened: true },
    ]);
    const map = await lookupReleaseMarks(ana.client, ana.userId, ["", ...uris, uris[0], ""]);
    expect(reads()).toHaveLength(3);
    expect(Object.keys(map)).toHaveLength(250);
    expect(map["/release/3-T"]).toEqual({ is_favorite: true, listened: false });
    expect(map["/release/249-T"]).toEqual({ is_favorite: false, listened: true });
    expect(map["/release/0-T"]).toEqual({ is_favorite: false, listened: false });
    // Set, not merged, and no release keys.
    expect(map["discogs:release:3"]).toBeUndefined();
  });

  it("answers an empty map without asking when nothing is left to look up", async () => {
    const ana = await signedIn();
    expect(await lookupReleaseMarks(ana.client, ana.userId, ["", ""])).toEqual({});
    expect(reads()).toHaveLength(0);
  });

  it("finds addresses with commas and quotes", async () => {
    const ana = await signedIn();
    const odd = ['/release/1-A,B', '/release/2-"Q"'];
    fake.insertRows("user_releases", odd.map((release_uri) => ({ user_id: ana.userId, release_uri, is_favorite: true, listened: false })));
    const map = await lookupReleaseMarks(ana.client, ana.userId, odd);
    expect(map[odd[0]].is_favorite).toBe(true);
    expect(map[odd[1]].is_favorite).toBe(true);
  });

  it("throws the service's error", async () => {
    const ana = await signedIn();
    fake.fail({ path: "/rest/v1/user_releases", status: 500, body: { code: "XX000", message: "busy" } });
    await expect(loadReleaseMarks(ana.client, ana.userId)).rejects.toMatchObject({ message: "busy" });
    await expect(lookupReleaseMarks(ana.client, ana.userId, ["/release/1"])).rejects.toMatchObject({ message: "busy" });
    await expect(
      saveReleaseMark(ana.client, ana.userId, { uri: "/release/1" }, { is_favorite: true, listened: false }),
    ).rejects.toMatchObject({ message: "busy" });
  });
});

describe("saving and toggling", () => {
  const release = { uri: "/release/7-X", title: "Night Drive", artist: "Ana", year: 1994, country: "Spain", genres: ["Electronic"] };

  it("upserts one row per address, with the listened time only while listened", async () => {
    const ana = await signedIn();
    await saveReleaseMark(ana.client, ana.userId, release, { is_favorite: true, listened: false });
    await saveReleaseMark(ana.client, ana.userId, { uri: "/release/7-X" }, { is_favorite: true, listened: true });
    const rows = fake.tables.user_releases;
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ user_id: ana.userId, title: "", year: null, styles: [], formats: [], genres: [], listened: true });
    expect(Date.parse(rows[0].listened_at)).not.toBeNaN();
    await saveReleaseMark(ana.client, ana.userId, release, { is_favorite: false, listened: false });
    expect(rows[0]).toMatchObject({ title: "Night Drive", genres: ["Electronic"], listened: false, listened_at: null });
  });

  function pageMarks(initial: MarksMap) {
    let map = initial;
    const shown: MarksMap[] = [];
    return {
      get map() {
        return map;
      },
      shown,
      update: (change: (m: MarksMap) => MarksMap) => {
        map = change(map);
        shown.push(map);
      },
    };
  }

  it("flips favourite, turns listened on only, and shows the new mark under the address and key at once", async () => {
    const ana = await signedIn();
    const page = pageMarks({ "discogs:release:7": { is_favorite: false, listened: true } });
    const toggle = (flag: "is_favorite" | "listened") =>
      toggleReleaseMark({ client: ana.client, userId: ana.userId, release, flag, marks: page.map, update: page.update });

    const first = toggle("is_favorite");
    expect(page.map["/release/7-X"]).toEqual({ is_favorite: true, listened: true });
    expect(page.map["discogs:release:7"]).toEqual({ is_favorite: true, listened: true });
    await expect(first).resolves.toBe(true);
    const listenedAt = fake.tables.user_releases[0].listened_at;
    expect(fake.tables.user_releases[0]).toMatchObject({ is_favorite: true, listened: true });
    expect(Date.parse(listenedAt)).not.toBeNaN();

    // Listened is never turned off here.
    await expect(toggle("listened")).resolves.toBe(false);
    expect(fake.requestsTo("/rest/v1/user_releases", "POST")).toHaveLength(1);
    await expect(toggle("is_favorite")).resolves.toBe(true);
    expect(fake.tables.user_releases[0]).toMatchObject({ is_favorite: false, listened: true });
  });

  it("puts the previous entries back when the save fails, and does nothing without a user or address", async () => {
    const ana = await signedIn();
    const page = pageMarks({ "/release/7-X": { is_favorite: false, listened: false } });
    fake.fail({ path: "/rest/v1/user_releases", method: "POST", status: 500, body: { code: "XX000", message: "down" } });
    await expect(
      toggleReleaseMark({ client: ana.client, userId: ana.userId, release, flag: "listened", marks: page.map, update: page.update }),
    ).rejects.toMatchObject({ message: "down" });
    expect(page.shown[0]["discogs:release:7"]).toEqual({ is_favorite: false, listened: true });
    expect(page.map).toEqual({ "/release/7-X": { is_favorite: false, listened: false } });

    const args = { client: ana.client, flag: "is_favorite" as const, marks: page.map, update: page.update };
    await expect(toggleReleaseMark({ ...args, userId: null, release })).resolves.toBe(false);
    await expect(toggleReleaseMark({ ...args, userId: ana.userId, release: { uri: "" } })).resolves.toBe(false);
    expect(page.shown).toHaveLength(2);
  });
});

describe("links", () => {
  let opened: string[];
  beforeEach(() => {
    opened = [];
    const native: GrooveseekNative = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === "plugin:opener|open_url") opened.push(String(args?.url));
        return null;
      }),
      listen: vi.fn(async () => 1),
      unlisten: vi.fn(async () => undefined),
    };
    Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  });
  afterEach(() => {
    delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
  });

  it.each([
    ["", "#"],
    ["https://x.example/release/1", "https://x.example/release/1"],
    ["http://x.example/a", "http://x.example/a"],
    ["/release/1-A", "https://www.discogs.com/release/1-A"],
    ["release/1", "https://www.discogs.com/release/1"],
  ])("the Discogs page of %j is %j", (uri, url) => {
    expect(discogsReleaseUrl(uri)).toBe(url);
  });

  it("opens only web addresses", async () => {
    for (const url of ["", "#", "javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.c", "https:evil", " data:text/html,x"]) {
      await openExternal(url);
    }
    await openExternal("https://www.discogs.com/release/1");
    await openExternal("HTTP://Example.com/a");
    expect(opened).toEqual(["https://www.discogs.com/release/1", "HTTP://Example.com/a"]);
  });

  it("searches the web for artist and title, trimmed, and for nothing when both are blank", async () => {
    await openWebSearch("  ", "Night Drive");
    await openWebSearch(" Ana ", " Día & Noche ");
    await openWebSearch(" ", "");
    expect(opened).toEqual([
      "https://www.google.com/search?q=Night%20Drive",
      "https://www.google.com/search?q=Ana%20D%C3%ADa%20%26%20Noche",
    ]);
  });

  it("knows web and Bandcamp addresses", () => {
    expect(isWebAddress("https://a.example")).toBe(true);
    expect(isWebAddress("vbscript:x")).toBe(false);
    expect(isBandcampAddress("https://bandcamp.com/x")).toBe(true);
    expect(isBandcampAddress("https://Label.Bandcamp.com/album/x")).toBe(true);
    expect(isBandcampAddress("https://evilbandcamp.com/album/x")).toBe(false);
    expect(isBandcampAddress("https://bandcamp.com.evil.example/x")).toBe(false);
    expect(isBandcampAddress("/release/1")).toBe(false);
  });
});
