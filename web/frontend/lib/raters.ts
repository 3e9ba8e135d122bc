/**
 * The background rating check over the search page's result cards: every
 * release met is asked, one at a time and at most one a second, whether any
 * trusted rater rated it; hits are shown on the cards and stored for everybody.
 */
"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { getAccountClient } from "./account/client";
import { releaseKey } from "./marks";
import { invoke } from "./native";
import { Store } from "./store";
import { useLatest } from "./useLatest";
import { enrichmentEnabled, enrichmentSettingKey, listGlobalRaterUsernames, readAppSetting, saveRaterRelease, type RaterReleaseHit } from "./records";

/** One rater's rating of a release, as the native side answers it. */
export interface RaterHit {
  username: string;
  rating: number;
}

/** The card fields the check remembers for storing a hit. */
export interface RatingCheckCard {
  uri: string;
  title?: string | null;
  artist?: string | null;
  year?: number | null;
  thumb?: string | null;
  styles?: readonly string[] | null;
}

export interface RatingCheckState {
  /** Hits per release address. */
  hits: Readonly<Record<string, readonly RaterHit[]>>;
  /** Addresses already asked about (with or without hits). */
  checked: ReadonlySet<string>;
}

export interface RatingCheckDeps {
  fetchRatings(userId: string, releaseId: number, usernames: string[]): Promise<RaterHit[]>;
  saveHit(hit: RaterReleaseHit): Promise<void>;
  sleep(ms: number): Promise<void>;
}

/** Pause after every release asked about. */
export const ratingCheckPauseMs = 1000;

/** The Discogs release number of an address; none for masters and addresses that name no release. */
export function releaseIdOf(uri: string): number | null {
  const key = releaseKey(uri);
  if (!key.startsWith("discogs:release:")) return null;
  const id = Number(key.slice("discogs:release:".length));
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

const defaultDeps: RatingCheckDeps = {
  fetchRatings: (userId, releaseId, usernames) => invoke<RaterHit[]>("fetch_rater_ratings", { userId, releaseId, usernames }),
  saveHit: async (hit) => saveRaterRelease(await getAccountClient(), hit),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** The check's queue and its one worker. Framework-free; `useRatingCheck` wraps it for a page. */
export class RatingCheck {
  private readonly deps: RatingCheckDeps;
  private userId: string | null = null;
  private usernames: string[] = [];
  private enabled = true;
  private running = false;
  private disposed = false;
  private working = false;
  // Bumped by every reset: answers for an earlier search are not shown.
  private generation = 0;
  private cards = new Map<string, RatingCheckCard>();
  private lastOffer: readonly RatingCheckCard[] = [];
  private queue: string[] = [];
  private queued = new Set<string>();
  private readonly state = new Store<RatingCheckState>({ hits: {}, checked: new Set() });

  constructor(deps: Partial<RatingCheckDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  get snapshot(): RatingCheckState {
    return this.state.getSnapshot();
  }

  /** Addresses waiting to be asked about, in order. */
  get pending(): readonly string[] {
    return this.queue;
  }

  subscribe(listener: (state: RatingCheckState) => void): () => void {
    return this.state.subscribe(listener);
  }

  setUser(userId: string | null): void {
    this.userId = userId;
    this.kick();
  }

  /** The global rater usernames and the enrichment switch; cards already offered are queued once both allow it. */
  setSettings({ usernames, enabled }: { usernames: readonly string[]; enabled: boolean }): void {
    this.usernames = [...usernames];
    this.enabled = enabled;
    this.enqueue(this.lastOffer);
  }

  /** While a search runs nothing is asked; when it ends the queue is worked again. */
  setRunning(running: boolean): void {
    this.running = running;
    this.kick();
  }

  /** A search starts: hits, checked and queued addresses and the queue are emptied. */
  reset(): void {
    this.generation += 1;
    this.queue = [];
    this.queued = new Set();
    this.lastOffer = [];
    this.publish({ hits: {}, checked: new Set() });
  }

  /**
   * The result list changed: remember it, queue the addresses not queued before.
   * While nothing is checked the list is only kept (a long one costs nothing).
   */
  offerCards(cards: readonly RatingCheckCard[]): void {
    this.lastOffer = cards;
    this.enqueue(cards);
  }

  /** The page left: the worker stops after the call in hand. */
  dispose(): void {
    this.disposed = true;
  }

  /** Undoes `dispose` (a component mounted again). */
  activate(): void {
    this.disposed = false;
    this.kick();
  }

  private enqueue(cards: readonly RatingCheckCard[]): void {
    if (!this.enabled || this.usernames.length === 0) return;
    for (const card of cards) {
      const uri = card.uri;
      if (typeof uri !== "string" || uri === "") continue;
      this.cards.set(uri, card);
      if (this.queued.has(uri)) continue;
      this.queued.add(uri);
      this.queue.push(uri);
    }
    this.kick();
  }

  private publish(state: RatingCheckState): void {
    this.state.set(state);
  }

  private kick(): void {
    if (this.working || this.running || this.disposed || this.queue.length === 0) return;
    this.working = true;
    void this.work().finally(() => {
      this.working = false;
      // Work queued while the last wait ran.
      this.kick();
    });
  }

  private async work(): Promise<void> {
    while (!this.running && !this.disposed && this.queue.length > 0) {
      const uri = this.queue.shift() as string;
      const releaseId = releaseIdOf(uri);
      const userId = this.userId;
      const usernames = this.usernames;
      if (releaseId === null || !userId || usernames.length === 0) continue;
      const generation = this.generation;
      let hits: RaterHit[] = [];
      try {
        const answer = await this.deps.fetchRatings(userId, releaseId, usernames);
        hits = Array.isArray(answer) ? answer.filter((h) => h && typeof h.username === "string" && typeof h.rating === "number") : [];
      } catch {
        // A failed check leaves the release without hits.
      }
      if (this.disposed) return;
      this.store(uri, hits);
      if (generation === this.generation) {
        const current = this.state.getSnapshot();
        const next = { ...current.hits };
        if (hits.length > 0) next[uri] = hits;
        const checked = new Set(current.checked);
        checked.add(uri);
        this.publish({ hits: next, checked });
      }
      await this.deps.sleep(ratingCheckPauseMs);
    }
  }

  /** Hits go to the shared table whatever search is shown now: they stay true. */
  private store(uri: string, hits: readonly RaterHit[]): void {
    const card = this.cards.get(uri);
    for (const hit of hits) {
      this.deps
        .saveHit({
          discogsUsername: hit.username,
          releaseUri: uri,
          releaseTitle: card?.title ?? null,
          releaseArtist: card?.artist ?? null,
          releaseYear: card?.year ?? null,
          releaseThumb: card?.thumb ?? null,
          styles: card?.styles ?? [],
          rating: hit.rating,
        })
        .catch(() => {
          // A lost store only means the shared table misses this hit.
        });
    }
  }
}

export interface RatingCheckSettings {
  usernames: string[];
  enabled: boolean;
}

/** Reads the global rater usernames and the enrichment switch (on unless stored as "false"). */
export async function loadRatingCheckSettings(): Promise<RatingCheckSettings> {
  const client = await getAccountClient();
  const [usernames, setting] = await Promise.all([listGlobalRaterUsernames(client), readAppSetting(client, enrichmentSettingKey)]);
  return { usernames, enabled: enrichmentEnabled(setting) };
}

export interface UseRatingCheckOptions {
  userId: string | null;
  cards: readonly RatingCheckCard[];
  /** True while a search runs; a change from false to true also resets the check. */
  running: boolean;
  /** Injected in tests. */
  deps?: Partial<RatingCheckDeps>;
  loadSettings?: () => Promise<RatingCheckSettings>;
}

/**
 * The rating check of one visit of the search page: hits and checked addresses
 * for its cards, and `reset` to call when a search starts.
 */
export function useRatingCheck({ userId, cards, running, deps, loadSettings = loadRatingCheckSettings }: UseRatingCheckOptions): RatingCheckState & {
  reset: () => void;
} {
  const [check] = useState(() => new RatingCheck(deps));
  const [state, setState] = useState<RatingCheckState>(check.snapshot);
  const wasRunning = useRef(running);

  useEffect(() => {
    const unsubscribe = check.subscribe(setState);
    return () => {
      unsubscribe();
    };
  }, [check]);

  useEffect(() => {
    check.activate();
    return () => check.dispose();
  }, [check]);

  const loadSettingsRef = useLatest(loadSettings);

  // Settings per user; an answer for an earlier user is dropped.
  useEffect(() => {
    check.setUser(userId);
    check.setSettings({ usernames: [], enabled: true });
    if (!userId) return;
    let current = true;
    loadSettingsRef
      .current()
      .then((settings) => {
        if (current) check.setSettings(settings);
      })
      .catch(() => {
        // Without settings nothing is checked.
      });
    return () => {
      current = false;
    };
  }, [check, userId, loadSettingsRef]);

  useEffect(() => {
    if (running && !wasRunning.current) check.reset();
    wasRunning.current = running;
    check.setRunning(running);
  }, [check, running]);

  useEffect(() => {
    check.offerCards(cards);
  }, [check, cards]);

  const reset = useCallback(() => check.reset(), [check]);
  return { ...state, reset };
}
