/**
 * The state container behind the pages' long-lived stores: a snapshot that is
 * replaced, never changed in place, listeners told of each replacement, and
 * batches that gather many small additions (cards of a run, progress of a job)
 * into one replacement per task.
 */

export type Listener<S> = (state: S) => void;

/** Runs `flush` soon, once; the answer cancels it. */
export type Schedule = (flush: () => void) => () => void;

/** After the task in hand and whatever else already waits. */
export const nextTask: Schedule = (flush) => {
  const timer = setTimeout(flush, 0);
  return () => clearTimeout(timer);
};

/** Additions gathered until the next task (or the next `set`), then merged into the state together. */
export interface Batch<T> {
  push(item: T): void;
  /** Merges what is gathered now, and tells the listeners. */
  flush(): void;
  /** Forgets what is gathered. */
  drop(): void;
}

export class Store<S extends object> {
  private state: S;
  private readonly listeners = new Set<Listener<S>>();
  private readonly batches = new Set<(notify: boolean) => void>();

  constructor(
    initial: S,
    private readonly schedule: Schedule = nextTask,
  ) {
    this.state = initial;
  }

  subscribe = (listener: Listener<S>): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): S => this.state;

  /** Gathered additions first, so that they keep their order with this change. */
  set(change: Partial<S> | ((state: S) => Partial<S>)): void {
    this.mergeBatches();
    const patch = typeof change === "function" ? change(this.state) : change;
    this.state = { ...this.state, ...patch };
    this.notify();
  }

  /** A batch whose items `merge` turns into one change of the state. */
  batch<T>(merge: (state: S, items: readonly T[]) => Partial<S>): Batch<T> {
    let items: T[] = [];
    let cancel: (() => void) | null = null;
    const take = (notify: boolean) => {
      cancel?.();
      cancel = null;
      if (items.length === 0) return;
      const taken = items;
      items = [];
      this.state = { ...this.state, ...merge(this.state, taken) };
      if (notify) this.notify();
    };
    this.batches.add(take);
    return {
      push: (item: T) => {
        items.push(item);
        if (cancel === null) cancel = this.schedule(() => take(true));
      },
      flush: () => take(true),
      drop: () => {
        cancel?.();
        cancel = null;
        items = [];
      },
    };
  }

  private mergeBatches() {
    for (const take of this.batches) take(false);
  }

  private notify() {
    const state = this.state;
    for (const listener of [...this.listeners]) listener(state);
  }
}
