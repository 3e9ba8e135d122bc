/**
 * The one client side of a native search run: subscribe to the run's event,
 * invoke the start command, follow the run id it answers, pass the run's own
 * events on, show stall notices, cancel on abort and settle exactly once.
 *
 * Used by every search of the "discogs-search" family and by the Bandcamp page.
 */
import { errorText } from "@/lib/errorText";
import { invoke, listen } from "@/lib/native";

/** The envelope every native search event carries. */
export interface RunEnvelope {
  search_id?: unknown;
  event?: unknown;
  payload?: unknown;
}

export type RunPayload = Record<string, unknown>;

/** Texts of the stall notice: before any event, once events flow, after the start answered. */
export interface StallTexts {
  firstWait: string;
  inProgress: string;
  started: string;
}

export const stallDelays = { firstWait: 12_000, inProgress: 45_000, started: 12_000 } as const;

export interface RunCoreOptions {
  /** The app event the run reports on, e.g. "discogs-search". */
  event: string;
  /** Prefix of the run ids of this start command; events of other prefixes are never held. */
  idPrefix: string;
  startCommand: string;
  startArgs: Record<string, unknown>;
  /** Invoked with {searchId} on abort, and for an answer that arrives after the run settled. */
  cancelCommand: string;
  /** Without texts the run shows no stall notices. */
  stall?: StallTexts | null;
  /** Text of a "done" with reason "error" and no message. */
  errorFallback: string;
  /** Text of a rejected start command without a message of its own. */
  startFailureText: string;
  signal?: AbortSignal;
  onStatus?: (payload: RunPayload) => void;
  onItem?: (payload: RunPayload) => void;
  onDone?: (payload: RunPayload) => void;
  /**
   * Called once the run id is known and the run is still open; what it answers
   * is called when the run settles (for work that lives exactly as long as the run).
   */
  onStarted?: (runId: string, isSettled: () => boolean) => (() => void) | void;
}

export function abortError(): DOMException {
  return new DOMException("Search aborted", "AbortError");
}

export function isAbortError(value: unknown): boolean {
  return typeof value === "object" && value !== null && (value as { name?: unknown }).name === "AbortError";
}

function asPayload(value: unknown): RunPayload {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as RunPayload) : {};
}

/** Resolves after onDone; rejects with the text to show, or with the abort error. */
export function runCore(options: RunCoreOptions): Promise<void> {
  const { signal, stall } = options;
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    let runId: string | null = null;
    let sawOwnEvent = false;
    // Events whose run id is not known yet: kept until the start command answers.
    let held: RunEnvelope[] = [];
    let unlisten: (() => Promise<void>) | null = null;
    let stallTimer: ReturnType<typeof setTimeout> | null = null;
    let stopStarted: (() => void) | null = null;

    const clearStall = () => {
      if (stallTimer !== null) clearTimeout(stallTimer);
      stallTimer = null;
    };
    const armStall = (text: string | undefined, delay: number) => {
      clearStall();
      if (!text) return;
      stallTimer = setTimeout(() => {
        stallTimer = null;
        if (settled) return;
        options.onStatus?.({ message: text });
        if (!settled) armStall(text, delay);
      }, delay);
    };

    const onAbort = () => {
      if (runId !== null) void invoke(options.cancelCommand, { searchId: runId }).catch(() => {});
      settle(() => reject(abortError()));
    };

    function settle(finish: () => void) {
      if (settled) return;
      settled = true;
      held = [];
      clearStall();
      signal?.removeEventListener("abort", onAbort);
      const stop = stopStarted;
      stopStarted = null;
      stop?.();
      const end = unlisten;
      unlisten = null;
      if (end) void end();
      finish();
    }

    const dispatch = (envelope: RunEnvelope) => {
      if (settled) return;
      sawOwnEvent = true;
      armStall(stall?.inProgress, stallDelays.inProgress);
      const payload = asPayload(envelope.payload);
      switch (envelope.event) {
        case "status":
          options.onStatus?.(payload);
          break;
        case "item":
          options.onItem?.(payload);
          break;
        case "done":
          settle(() => {
            if (payload.reason === "error") {
              const message = typeof payload.message === "string" && payload.message !== "" ? payload.message : "";
              reject(new Error(message || options.errorFallback));
            } else {
              options.onDone?.(payload);
              resolve();
            }
          });
          break;
      }
    };

    const onEvent = (envelope: RunEnvelope) => {
      if (settled || envelope === null || typeof envelope !== "object") return;
      const id = envelope.search_id;
      if (typeof id !== "string") return;
      if (runId === null) {
        if (id.startsWith(options.idPrefix)) held.push(envelope);
        return;
      }
      if (id === runId) dispatch(envelope);
    };

    const onAnswer = (answer: unknown) => {
      if (typeof answer !== "string" || answer === "") {
        settle(() => reject(new Error(options.startFailureText)));
        return;
      }
      if (settled) {
        // Nobody follows this run any more: stop it before it does any work.
        void invoke(options.cancelCommand, { searchId: answer }).catch(() => {});
        return;
      }
      runId = answer;
      const replay = held;
      held = [];
      for (const envelope of replay) {
        if (settled) return;
        if (envelope.search_id === runId) dispatch(envelope);
      }
      if (settled) return;
      if (!sawOwnEvent) armStall(stall?.started, stallDelays.started);
      const stop = options.onStarted?.(runId, () => settled);
      if (typeof stop === "function") {
        if (settled) stop();
        else stopStarted = stop;
      }
    };

    const begin = async () => {
      armStall(stall?.firstWait, stallDelays.firstWait);
      try {
        const end = await listen<RunEnvelope>(options.event, (e) => onEvent(e.payload));
        if (settled) {
          void end();
          return;
        }
        unlisten = end;
      } catch (error) {
        settle(() => reject(new Error(errorText(error, options.startFailureText))));
        return;
      }
      let answer: unknown;
      try {
        answer = await invoke(options.startCommand, options.startArgs);
      } catch (error) {
        settle(() => reject(new Error(errorText(error, options.startFailureText))));
        return;
      }
      onAnswer(answer);
    };

    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    // An abort while the subscription is being made settles the run; begin() then stops.
    signal?.addEventListener("abort", onAbort, { once: true });
    void begin();
  });
}
