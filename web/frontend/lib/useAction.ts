import { useCallback, useMemo, useState } from "react";

/** A line under a section: what the last action there did. */
export interface Notice {
  kind: "error" | "success" | "info";
  text: string;
}

/** The notice of one section; several actions may write it. */
export interface NoticeSlot {
  notice: Notice | null;
  say: (notice: Notice | null) => void;
}

export function useNotice(initial: Notice | null = null): NoticeSlot {
  const [notice, say] = useState<Notice | null>(initial);
  return useMemo(() => ({ notice, say }), [notice]);
}

export interface ActionOptions {
  /** Leave the section's notice as it is until the action answers. */
  keepNotice?: boolean;
}

export interface Action {
  busy: boolean;
  /**
   * Runs `work` with `busy` set: clears the notice first (unless `keepNotice`),
   * then shows the notice `work` answers (null clears it, nothing keeps it), or
   * the one `failure` makes of what it threw.
   */
  run: (work: () => Promise<Notice | null | void>, failure: (error: unknown) => Notice, options?: ActionOptions) => Promise<void>;
}

/** One button's busy flag over a section's notice, with the try/finally every action needs. */
export function useAction({ say }: NoticeSlot): Action {
  const [busy, setBusy] = useState(false);
  const run = useCallback<Action["run"]>(
    async (work, failure, options) => {
      if (!options?.keepNotice) say(null);
      setBusy(true);
      try {
        const notice = await work();
        if (notice !== undefined) say(notice);
      } catch (error) {
        say(failure(error));
      } finally {
        setBusy(false);
      }
    },
    [say],
  );
  return { busy, run };
}
