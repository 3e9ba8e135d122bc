// The pages' state container: replacements, listeners and batched additions.
import { describe, expect, it } from "vitest";
import { Store, type Schedule } from "@/lib/store";

interface State {
  items: readonly number[];
  status: string;
}

/** A schedule the test runs by hand. */
function manualSchedule() {
  const waiting: (() => void)[] = [];
  const schedule: Schedule = (flush) => {
    waiting.push(flush);
    return () => {
      const at = waiting.indexOf(flush);
      if (at >= 0) waiting.splice(at, 1);
    };
  };
  const run = () => {
    for (const flush of waiting.splice(0)) flush();
  };
  return { schedule, run, pending: () => waiting.length };
}

function storeWithBatch() {
  const timer = manualSchedule();
  const store = new Store<State>({ items: [], status: "idle" }, timer.schedule);
  const batch = store.batch<number>((state, items) => ({ items: state.items.concat(items) }));
  const seen: State[] = [];
  store.subscribe((state) => seen.push(state));
  return { store, batch, timer, seen };
}

describe("store", () => {
  it("replaces its snapshot on every change and tells listeners until they leave, also one that leaves while being told", () => {
    const store = new Store<State>({ items: [], status: "idle" });
    const first = store.getSnapshot();
    const calls: string[] = [];
    const leave = store.subscribe(() => {
      calls.push("a");
      leave();
    });
    store.subscribe((state) => calls.push(`b:${state.status}`));
    store.set({ status: "running" });
    store.set((state) => ({ status: `${state.status}!` }));
    expect(calls).toEqual(["a", "b:running", "b:running!"]);
    expect(first).toEqual({ items: [], status: "idle" });
    expect(store.getSnapshot()).toEqual({ items: [], status: "running!" });
  });

  it("merges a task's additions once, with one notification", () => {
    const { store, batch, timer, seen } = storeWithBatch();
    for (let i = 0; i < 100; i += 1) batch.push(i);
    expect(store.getSnapshot().items).toEqual([]);
    expect(timer.pending()).toBe(1);
    timer.run();
    expect(seen).toHaveLength(1);
    expect(store.getSnapshot().items).toHaveLength(100);
    batch.push(100);
    timer.run();
    expect(seen).toHaveLength(2);
    expect(store.getSnapshot().items.at(-1)).toBe(100);
  });

  it("merges gathered additions before a change, so a later change never comes before them", () => {
    const { store, batch, timer, seen } = storeWithBatch();
    batch.push(1);
    batch.push(2);
    store.set((state) => ({ status: `after ${state.items.length}` }));
    expect(seen).toEqual([{ items: [1, 2], status: "after 2" }]);
    expect(timer.pending()).toBe(0);
    timer.run();
    expect(seen).toHaveLength(1);
  });

  it("forgets dropped additions, and a flush with nothing gathered tells nobody", () => {
    const { store, batch, timer, seen } = storeWithBatch();
    batch.push(1);
    batch.drop();
    timer.run();
    batch.flush();
    expect(seen).toEqual([]);
    batch.push(2);
    batch.flush();
    expect(store.getSnapshot().items).toEqual([2]);
    expect(seen).toHaveLength(1);
  });
});
