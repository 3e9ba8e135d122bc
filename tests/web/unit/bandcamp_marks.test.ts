// Bandcamp release marks against the fake account service.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  bandcampReleaseKey,
  loadBandcampMarks,
  loadBandcampMarksFor,
  lookupBandcampMarks,
  saveBandcampRelease,
  toggleBandcampMark,
} from "@/lib/bandcamp/marks";
import { emptyBandcampRelease } from "@/lib/bandcamp/release";
import type { MarksMap } from "@/lib/marks";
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

const reads = () => fake.requestsTo("/rest/v1/user_bandcamp_releases", "GET");

describe("Bandcamp release key", () => {
  it.each([
    ["https://Label.Bandcamp.com/album/Night-Drive/", "bandcamp:label.bandcamp.com/album/night-drive"],
    ["https://label.bandcamp.com/album/night-drive?from=y", "bandcamp:label.bandcamp.com/album/night-drive"],
    ["https://label.bandcamp.com/", "bandcamp:label.bandcamp.com"],
    ["label.bandcamp.com/Album/X//?q#f", "bandcamp:label.bandcamp.com/album/x"],
    ["", "bandcamp:"],
  ])("%s is %s", (address, key) => {
    expect(bandcampReleaseKey(address)).toBe(key);
  });

  it("finds marks stored under another written form of the address", () => {
    const map: MarksMap = {
      "https://Label.Bandcamp.com/album/x/": { is_favorite: true, listened: false },
      "bandcamp:label.bandcamp.com/album/x": { is_favorite: true, listened: false },
    };
    expect(lookupBandcampMarks(map, "https://label.bandcamp.com/album/x?from=y")).toEqual({ is_favorite: true, listened: false });
    expect(lookupBandcampMarks(map, "https://label.bandcamp.com/album/other")).toEqual({ is_favorite: false, listened: false });
  });
});

describe("reading Bandcamp marks", () => {
  it("reads 2,500 marked rows in three pages and merges them under the key", async () => {
    const ana = await signedIn();
    fake.insertRows(
      "user_bandcamp_releases",
      Array.from({ length: 2500 }, (_, n) => ({
        user_id: ana.userId,
        release_uri: `https://L${n}.bandcamp.com/album/x/`,
        is_favorite: n === 7,
        listened: n !== 7,
      })),
    );
    const map = await loadBandcampMarks(ana.client, ana.userId);
    expect(reads().map((r: { query: Record<string, string> }) => r.query.offset)).toEqual(["0", "1000", "2000"]);
    expect(reads()[0].query.select.replace(/\s/g, "")).toBe("release_uri,is_favorite,listened");
    expect(lookupBandcampMarks(map, "https://l7.bandcamp.com/album/x")).toEqual({ is_favorite: true, listened: false });
  });

  it("looks up given addresses in batches of 100 and sets what it finds", async () => {
    const ana = await signedIn();
    const addresses = Array.from({ length: 250 }, (_, n) => `https://a.bandcamp.com/album/${n}`);
    fake.insertRows("user_bandcamp_releases", [{ user_id: ana.userId, release_uri: addresses[120], is_favorite: false, listened: true }]);
    const map = await loadBandcampMarksFor(ana.client, ana.userId, [...addresses, addresses[3], ""]);
    const batches = reads().map((r: { query: Record<string, string> }) => r.query.release_uri.split(",").length);
    expect(batches).toEqual([100, 100, 50]);
    expect(Object.keys(map)).toHaveLength(250);
    expect(map[addresses[120]]).toEqual({ is_favorite: false, listened: true });
    expect(map[addresses[0]]).toEqual({ is_favorite: false, listened: false });
    fake.reset();
    expect(await loadBandcampMarksFor(ana.client, ana.userId, ["", ""])).toEqual({});
  });
});

describe("saving a Bandcamp release", () => {
  const release = emptyBandcampRelease({
    uri: "https://a.bandcamp.com/album/x",
    title: "X",
    artist: "A",
    year: 2001,
    location: "Lyon",
    tags: ["ebm"],
    releaseType: "album",
    supportersCount: 4,
    supportersCountType: "public_collectors_exact",
  });

  it("writes the release data with its marks, the listened time only while listened", async () => {
    const ana = await signedIn();
    await saveBandcampRelease(ana.client, ana.userId, release, { is_favorite: true, listened: false });
    const row = fake.tables.user_bandcamp_releases[0];
    expect(row).toMatchObject({
      user_id: ana.userId,
      release_uri: release.uri,
      title: "X",
      artist: "A",
      year: 2001,
      location: "Lyon",
      tags: ["ebm"],
      release_type: "album",
      supporters_count: 4,
      supporters_count_type: "public_collectors_exact",
      is_favorite: true,
      listened: false,
      listened_at: null,
    });
    await saveBandcampRelease(ana.client, ana.userId, release, { is_favorite: false, listened: true });
    expect(fake.tables.user_bandcamp_releases).toHaveLength(1);
    expect(Date.parse(fake.tables.user_bandcamp_releases[0].listened_at)).not.toBeNaN();
  });

  it("toggles under the address and its key, restoring both when the save fails", async () => {
    const ana = await signedIn();
    let map: MarksMap = {};
    const update = (change: (m: MarksMap) => MarksMap) => {
      map = change(map);
    };
    await toggleBandcampMark({ client: ana.client, userId: ana.userId, release, flag: "listened", marks: map, update });
    expect(map["bandcamp:a.bandcamp.com/album/x"]).toEqual({ is_favorite: false, listened: true });
    expect(await toggleBandcampMark({ client: ana.client, userId: ana.userId, release, flag: "listened", marks: map, update })).toBe(false);
    fake.fail({ path: "/rest/v1/user_bandcamp_releases", method: "POST", status: 500, body: { code: "XX000", message: "down" } });
    const before = map;
    await expect(
      toggleBandcampMark({ client: ana.client, userId: ana.userId, release, flag: "is_favorite", marks: map, update }),
    ).rejects.toMatchObject({ message: "down" });
    expect(map).toEqual(before);
  });
});
