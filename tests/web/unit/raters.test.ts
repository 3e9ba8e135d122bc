// The background rating check: queue, one worker, pacing, pauses and resets.
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RatingCheck, ratingCheckPauseMs, releaseIdOf, useRatingCheck, type RaterHit, type RatingCheckDeps } from "@/lib/raters";
import type { RaterReleaseHit } from "@/lib/records";

/** Deps whose calls and pauses the test answers one by one. */
function scripted() {
  const calls: { userId: string; releaseId: number; usernames: string[]; answer: (hits: RaterHit[]) => void; fail: (e: unknown) => void }[] = [];
  const sleeps: { ms: number; done: () => void }[] = [];
  const saved: RaterReleaseHit[] = [];
  const deps: RatingCheckDeps = {
    fetchRatings: (userId, releaseId, usernames) =>
      new Promise((resolve, reject) => calls.push({ userId, releaseId, usernames, answer: resolve, fail: reject })),
    saveHit: async (hit) => {
      saved.push(hit);
    },
    sleep: (ms) => new Promise((resolve) => sleeps.push({ ms, done: () => resolve() })),
  };
  return { deps, calls, sleeps, saved };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});

const card = (uri: string, extra: Record<string, unknown> = {}) => ({ uri, title: `T ${uri}`, artist: "A", year: 1999, thumb: "http://img/t.jpg", styles: ["Techno"], ...extra });

function started(deps: RatingCheckDeps, usernames = ["ana", "bob"]) {
  const check = new RatingCheck(deps);
  check.setUser("user-1");
  check.setSettings({ usernames, enabled: true });
  return check;
}

describe("release ids", () => {
  it.each([
    ["https://www.discogs.com/release/123-Some-Title", 123],
    ["/release/123", 123],
    ["/Release/77?x=1", 77],
    ["/master/77", null],
    ["https://www.discogs.com/master/77-Title", null],
    ["/release/12a", null],
    ["/artist/5-Name", null],
    ["no-digits", null],
    ["/release/99999999999999999999", null],
  ])("%s gives %s", (uri, id) => {
    expect(releaseIdOf(uri)).toBe(id);
  });
});

describe("rating check", () => {
  it("asks about release addresses one at a time, skipping others without a wait, and stores hits with the card", async () => {
    const s = scripted();
    const check = started(s.deps);
    check.offerCards([card("/master/7"), card("/release/1"), card(""), card("/release/2-Name"), card("/release/1")]);
    await flush();
    expect(s.calls.map((c) => c.releaseId)).toEqual([1]);
    expect(s.calls[0]).toMatchObject({ userId: "user-1", usernames: ["ana", "bob"] });

    s.calls[0].answer([{ username: "Ana", rating: 5 }]);
    await flush();
    expect(check.snapshot.hits).toEqual({ "/release/1": [{ username: "Ana", rating: 5 }] });
    expect([...check.snapshot.checked]).toEqual(["/release/1"]);
    expect(s.saved).toEqual([
      { discogsUsername: "Ana", releaseUri: "/release/1", releaseTitle: "T /release/1", releaseArtist: "A", releaseYear: 1999, releaseThumb: "http://img/t.jpg", styles: ["Techno"], rating: 5 },
    ]);
    // The pause comes before the next release.
    expect(s.sleeps.map((p) => p.ms)).toEqual([ratingCheckPauseMs]);
    expect(s.calls).toHaveLength(1);
    s.sleeps[0].done();
    await flush();
    expect(s.calls.map((c) => c.releaseId)).toEqual([1, 2]);

    s.calls[1].answer([]);
    await flush();
    expect(check.snapshot.hits["/release/2-Name"]).toBeUndefined();
    expect(check.snapshot.checked.has("/release/2-Name")).toBe(true);
    s.sleeps[1].done();
    await flush();
    expect(s.calls).toHaveLength(2);
    expect(check.snapshot.checked.has("/master/7")).toBe(false);
  });

  it("treats a failed check as no hits and ignores failed stores", async () => {
    const s = scripted();
    s.deps.saveHit = () => Promise.reject(new Error("store down"));
    const check = started(s.deps);
    check.offerCards([card("/release/1"), card("/release/2")]);
    await flush();
    s.calls[0].fail("HTTP 500");
    await flush();
    expect(check.snapshot.checked.has("/release/1")).toBe(true);
    s.sleeps[0].done();
    await flush();
    s.calls[1].answer([{ username: "bob", rating: 3 }]);
    await flush();
    expect(check.snapshot.hits["/release/2"]).toEqual([{ username: "bob", rating: 3 }]);
  });

  it("queues nothing while enrichment is off or nobody is a rater, and takes the shown cards once it may", async () => {
    const s = scripted();
    const check = new RatingCheck(s.deps);
    check.setUser("user-1");
    check.setSettings({ usernames: [], enabled: true });
    check.offerCards([card("/release/1")]);
    check.setSettings({ usernames: ["ana"], enabled: false });
    await flush();
    expect(s.calls).toHaveLength(0);
    check.setSettings({ usernames: ["ana"], enabled: true });
    await flush();
    expect(s.calls.map((c) => c.releaseId)).toEqual([1]);
  });

  it("waits while a search runs and goes on when it ends", async () => {
    const s = scripted();
    const check = started(s.deps);
    check.setRunning(true);
    check.offerCards([card("/release/1")]);
    await flush();
    expect(s.calls).toHaveLength(0);
    check.setRunning(false);
    await flush();
    expect(s.calls).toHaveLength(1);
  });

  it("a search started mid-check stops after the release in hand and queues the new results afresh", async () => {
    const s = scripted();
    const check = started(s.deps);
    check.offerCards([card("/release/1"), card("/release/2")]);
    await flush();
    expect(s.calls).toHaveLength(1);

    check.reset();
    check.setRunning(true);
    check.offerCards([card("/release/1"), card("/release/3")]);
    // The old search's answer is stored but not shown.
    s.calls[0].answer([{ username: "ana", rating: 4 }]);
    await flush();
    expect(s.saved).toHaveLength(1);
    expect(check.snapshot).toEqual({ hits: {}, checked: new Set() });
    s.sleeps[0].done();
    await flush();
    expect(s.calls).toHaveLength(1);
    expect(check.pending).toEqual(["/release/1", "/release/3"]);

    check.setRunning(false);
    await flush();
    expect(s.calls.map((c) => c.releaseId)).toEqual([1, 1]);
  });

  it("stops for good when disposed", async () => {
    const s = scripted();
    const check = started(s.deps);
    check.offerCards([card("/release/1"), card("/release/2")]);
    await flush();
    check.dispose();
    s.calls[0].answer([{ username: "ana", rating: 4 }]);
    await flush();
    expect(s.sleeps).toHaveLength(0);
    expect(s.calls).toHaveLength(1);
  });
});

describe("useRatingCheck", () => {
  it("reads the settings per user, resets when a search starts and stops on unmount", async () => {
    const s = scripted();
    const loadSettings = vi.fn(async () => ({ usernames: ["ana"], enabled: true }));
    const props = { userId: "user-1" as string | null, cards: [card("/release/1")], running: false };
    const view = renderHook((p: typeof props) => useRatingCheck({ ...p, deps: s.deps, loadSettings }), { initialProps: props });
    await flush();
    expect(loadSettings).toHaveBeenCalledTimes(1);
    expect(s.calls).toHaveLength(1);
    s.calls[0].answer([{ username: "ana", rating: 5 }]);
    await flush();
    expect(view.result.current.hits["/release/1"]).toEqual([{ username: "ana", rating: 5 }]);

    view.rerender({ ...props, cards: [], running: true });
    await flush();
    expect(view.result.current.hits).toEqual({});
    expect(view.result.current.checked.size).toBe(0);

    view.rerender({ ...props, userId: "user-2", cards: [], running: true });
    await flush();
    expect(loadSettings).toHaveBeenCalledTimes(2);

    view.unmount();
    s.sleeps[0].done();
    await flush();
    expect(s.calls).toHaveLength(1);
  });
});
