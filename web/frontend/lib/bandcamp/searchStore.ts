// The Bandcamp search run and the store that keeps it going while the user
// visits other pages.
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { isDesktopApp } from "@/lib/native";
import { findRunningSavedSearch, loadSavedSearchInParts } from "@/lib/savedSearches";
import { isAbortError, runCore, type RunPayload } from "@/lib/search/runCore";
import { Store } from "@/lib/store";

export const bandcampOutsideAppText = "Bandcamp Grooveseek está disponible en la aplicación de escritorio.";
const failedText = "Bandcamp search failed.";

export type BandcampProgress = RunPayload;

/**
 * One Bandcamp run through the shared run core: the answer's run id is
 * followed, events of other runs are never taken, and an abort before the
 * answer cancels the run once its id arrives.
 */
export function streamBandcampSearch(
  tags: string[],
  userId: string,
  resumeSearchId: string | undefined,
  signal: AbortSignal,
  onStatus: (payload: BandcampProgress) => void,
  onItem: (item: BandcampRelease) => void,
  onDone: (payload: BandcampProgress) => void,
): Promise<void> {
  if (!isDesktopApp()) return Promise.reject(new Error(bandcampOutsideAppText));
  return runCore({
    event: "bandcamp-search",
    idPrefix: "bandcamp-search-",
    startCommand: "start_bandcamp_search",
    startArgs: { userId, filters: { tags }, resumeSearchId },
    cancelCommand: "cancel_bandcamp_search",
    stall: null,
    errorFallback: failedText,
    startFailureText: failedText,
    signal,
    onStatus,
    onItem: (payload) => {
      const item = payload.item;
      if (item !== null && typeof item === "object" && !Array.isArray(item)) onItem(item as BandcampRelease);
    },
    onDone,
  });
}

export interface BandcampSearchState {
  items: BandcampRelease[];
  progress: BandcampProgress;
  running: boolean;
  error: string;
}

const zeroProgress = (): BandcampProgress => ({ available: 0, discovered: 0, processed: 0, pending: 0, errors: 0 });

/** Runs the one Bandcamp search of the loaded application and tells its subscribers of every change. */
export class BandcampSearchStore {
  private readonly store = new Store<BandcampSearchState>({ items: [], progress: zeroProgress(), running: false, error: "" });
  // Releases arrive in bursts: they are appended together, once per task.
  private readonly releases = this.store.batch<BandcampRelease>((state, items) => ({ items: state.items.concat(items) }));
  private controller: AbortController | null = null;
  private generation = 0;
  private checkedUser: string | null = null;
  private uris = new Set<string>();

  subscribe = this.store.subscribe;

  getSnapshot = this.store.getSnapshot;

  private get state(): BandcampSearchState {
    return this.store.getSnapshot();
  }

  private set(change: Partial<BandcampSearchState>) {
    this.store.set(change);
  }

  setError(text: string) {
    this.set({ error: text });
  }

  cancel() {
    this.controller?.abort();
  }

  start(userId: string, tags: string[]): Promise<void> {
    return this.run(userId, tags, undefined, []);
  }

  /** Continues a saved search: the given one, or once per user the one the native side still records as running. */
  async checkForResumableSearch(userId: string, id?: string): Promise<void> {
    if (this.state.running) return;
    if (id === undefined) {
      if (this.checkedUser === userId) return;
      this.checkedUser = userId;
    }
    const generation = this.generation;
    const stale = () => this.state.running || this.generation !== generation;
    let searchId = id ?? null;
    if (searchId === null) {
      try {
        searchId = (await findRunningSavedSearch(userId, "bandcamp")) ?? null;
      } catch (error) {
        console.warn("checkForResumableSearch: findRunningSavedSearch failed", error);
        searchId = null;
      }
    }
    if (!searchId || stale()) return;
    let saved;
    try {
      saved = await loadSavedSearchInParts<BandcampRelease>(searchId, userId);
    } catch (error) {
      console.warn("checkForResumableSearch: loadSavedSearchInParts failed", error);
      return;
    }
    if (!saved || stale()) return;
    const state = saved.resumeState as { tags?: unknown } | null | undefined;
    const tags = Array.isArray(state?.tags) ? state.tags.filter((tag): tag is string => typeof tag === "string") : [];
    if (tags.length === 0) return;
    const items = Array.isArray(saved.items) ? saved.items : [];
    await this.run(userId, tags, searchId, items);
  }

  private async run(userId: string, tags: string[], resumeId: string | undefined, initialItems: BandcampRelease[]): Promise<void> {
    this.controller?.abort();
    this.generation += 1;
    const controller = new AbortController();
    this.controller = controller;
    this.uris = new Set(initialItems.map((item) => item.uri));
    this.releases.drop();
    this.set({ items: initialItems, progress: zeroProgress(), running: true, error: "" });
    // Callbacks of a run the next one replaced change nothing.
    const current = () => this.controller === controller;
    // A notice may carry only a message (a retry wait, no connection): the
    // counters and phase stay as last reported; a report without a message ends the notice.
    const report = (payload: BandcampProgress) => {
      const progress = { ...this.state.progress, ...payload };
      if (typeof payload.message !== "string") delete progress.message;
      this.set({ progress });
    };
    try {
      await streamBandcampSearch(
        tags,
        userId,
        resumeId,
        controller.signal,
        (payload) => {
          if (current()) report(payload);
        },
        (item) => {
          if (!current() || this.uris.has(item.uri)) return;
          this.uris.add(item.uri);
          this.releases.push(item);
        },
        (payload) => {
          if (current()) report(payload);
        },
      );
    } catch (error) {
      if (current() && !isAbortError(error)) {
        this.set({ error: error instanceof Error ? error.message : String(error) });
      }
    } finally {
      if (current()) {
        this.controller = null;
        this.set({ running: false });
      }
    }
  }
}

export const bandcampSearchStore = new BandcampSearchStore();
