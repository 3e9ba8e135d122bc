// A stand-in for the window layer's injected `window.__GROOVESEEK__`, with
// the same shape. Commands are answered on the Node side by the test; an
// answer reaches the page as JSON text parsed there in one call, as the
// window's replies do.

const initScript = `(() => {
  const listeners = new Map();
  let nextHandler = 1;
  const call = (cmd, args) =>
    window.__gsFakeInvoke(cmd, args === undefined ? {} : args).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const native = Object.freeze({
    invoke: (cmd, args) => call(cmd, args),
    listen: (event, callback) => {
      const handler = nextHandler++;
      listeners.set(handler, { event, callback });
      return call("plugin:event|listen", { event, handler }).then(() => handler);
    },
    unlisten: (event, eventId) => {
      listeners.delete(eventId);
      return call("plugin:event|unlisten", { event, eventId }).then(() => undefined);
    },
  });
  Object.defineProperty(window, "__gsFakeEmit", {
    value: (event, payload) => {
      for (const [id, l] of listeners) if (l.event === event) l.callback({ event, id, payload });
    },
  });
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, writable: false, configurable: false });
})();`;

const openerScope = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//];

/**
 * Installs the fake on every page of the browser context.
 * handlers: { [command]: (args) => value | Promise<value> }; a handler that throws rejects the call
 * with the thrown value (a text for the app's own commands).
 */
export async function installNativeFake(context, handlers = {}) {
  let calls = [];
  let table = { ...handlers };
  const answer = async (cmd, args) => {
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") return { ok: true, value: null };
    if (cmd === "plugin:opener|open_url") {
      if (!openerScope.some((re) => re.test(String(args?.url ?? "")))) return { ok: false, error: `Not allowed to open url ${args?.url}` };
      return { ok: true, value: null };
    }
    const handler = table[cmd];
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
  };
  await context.exposeBinding("__gsFakeInvoke", async (_source, cmd, args) => {
    calls.push({ cmd, args });
    return JSON.stringify(await answer(cmd, args));
  });
  await context.addInitScript({ content: initScript });
  return {
    get calls() {
      return calls;
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    reset(next = {}) {
      calls = [];
      table = { ...next };
    },
    handle(cmd, handler) {
      table[cmd] = handler;
    },
    emit: (page, event, payload) => page.evaluate(([e, p]) => window.__gsFakeEmit(e, p), [event, payload]),
  };
}

/**
 * The two reads of a saved search over one lookup, as the local cache answers
 * them: `load_saved_search` the whole search, `load_saved_search_part` the same
 * with at most `limit` of the fetched items from the stored place `from` (an
 * item's place is its index here) and `nextFrom`, the place after the last.
 *   browser.native.reset({ ...savedSearchCommands((id) => saved[id]) });
 */
export function savedSearchCommands(lookup) {
  const whole = (args) => lookup(String(args.searchId), String(args.userId)) ?? null;
  return {
    load_saved_search: whole,
    load_saved_search_part: (args) => {
      const saved = whole(args);
      if (!saved) return null;
      const items = Array.isArray(saved.items) ? saved.items : [];
      const part = items.slice(args.from, args.from + args.limit);
      return { ...saved, items: part, nextFrom: args.from + part.length };
    },
  };
}

/**
 * Native search runs answered by the test: each start of `command` answers a fresh run id
 * ("{prefix}{n}") and records its arguments; the test then emits the run's events.
 *   const runs = scriptedRuns(browser.native, () => browser.page, "start_seller_inventory_search", "seller-search-");
 *   const run = await runs.next();  // the next start, once the page made it
 *   await run.status({ page: 1, total_pages: 3 }); await run.item({ idx: 1, card }); await run.done({ reason: "end_pages" });
 */
export function scriptedRuns(native, page, command, prefix, { event = "discogs-search" } = {}) {
  const started = [];
  const pending = [];
  let taken = 0;
  native.handle(command, (args) => {
    const id = `${prefix}${started.length + 1}`;
    const send = (kind) => (payload) => native.emit(page(), event, { search_id: id, event: kind, payload });
    started.push({ id, args, status: send("status"), item: send("item"), done: send("done") });
    for (const wait of pending.filter((p) => started[p.index])) {
      pending.splice(pending.indexOf(wait), 1);
      wait.resolve(started[wait.index]);
    }
    return id;
  });
  return {
    get started() {
      return started;
    },
    /** The next run not yet taken by a call of next(), once the page has started it. */
    next() {
      const index = taken;
      taken += 1;
      if (started[index]) return Promise.resolve(started[index]);
      return new Promise((resolve) => pending.push({ index, resolve }));
    },
  };
}

/**
 * The four seller-refresh commands over an in-memory model of the local cache's jobs:
 * one job per user and seller, its seen listing ids, next page, total pages and start time.
 */
export function sellerRefreshCache() {
  const jobs = new Map();
  const key = (args) => `${args.userId}\u0000${args.sellerUsername}`;
  const handlers = {
    begin_or_resume_seller_refresh(args) {
      let job = jobs.get(key(args));
      if (!job || job.status !== "running" || job.nextPage > 100) {
        job = { nextPage: 1, totalPages: 0, status: "running", startedAt: args.startedAt, seen: new Set() };
        jobs.set(key(args), job);
      }
      return { sellerUsername: args.sellerUsername, nextPage: Math.max(1, job.nextPage), totalPages: job.totalPages, seenCount: job.seen.size, startedAt: job.startedAt };
    },
    checkpoint_seller_refresh(args) {
      const job = jobs.get(key(args));
      if (!job) {
        if ((args.listingIds ?? []).length > 0) throw "FOREIGN KEY constraint failed";
        return null;
      }
      for (const id of args.listingIds ?? []) job.seen.add(id);
      job.nextPage = Math.max(1, args.nextPage);
      job.totalPages = args.totalPages;
      job.status = "running";
      return null;
    },
    complete_seller_refresh(args) {
      const job = jobs.get(key(args));
      if (job) job.status = "completed";
      return null;
    },
    delete_seller_refresh_cache(args) {
      jobs.delete(key(args));
      return null;
    },
  };
  return {
    handlers,
    /** Sets a job as an earlier, interrupted attempt left it. */
    put(userId, sellerUsername, { nextPage, totalPages, startedAt, seen = [], status = "running" }) {
      jobs.set(`${userId}\u0000${sellerUsername}`, { nextPage, totalPages, status, startedAt, seen: new Set(seen) });
    },
    job(userId, sellerUsername) {
      const job = jobs.get(`${userId}\u0000${sellerUsername}`);
      return job && { ...job, seen: [...job.seen] };
    },
  };
}
