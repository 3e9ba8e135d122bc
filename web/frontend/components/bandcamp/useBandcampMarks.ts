import { useCallback, useEffect, useRef, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { loadBandcampMarks, loadBandcampMarksFor, toggleBandcampMark } from "@/lib/bandcamp/marks";
import { mergeMarks, type MarkFlag, type MarksMap } from "@/lib/marks";
import { useLatest } from "@/lib/useLatest";

/**
 * The user's marks of Bandcamp releases: everything they marked, then the
 * releases shown asked for in batches; a toggle saves at once.
 */
export function useBandcampMarks(userId: string, shown: readonly BandcampRelease[]) {
  const [marks, setMarks] = useState<MarksMap>({});
  const asked = useRef(new Set<string>());
  const waiting = useRef(new Set<string>());
  const batchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const currentUser = useLatest<string | null>(userId);
  const marksRef = useLatest(marks);

  const forgetMarks = useCallback(() => {
    asked.current = new Set();
    waiting.current = new Set();
    if (batchTimer.current !== null) clearTimeout(batchTimer.current);
    batchTimer.current = null;
    setMarks({});
  }, []);

  // A new user starts from no marks, then everything they marked.
  useEffect(() => {
    forgetMarks();
    const user = userId;
    getAccountClient().then((client) => loadBandcampMarks(client, user)).then(
      (loaded) => {
        if (currentUser.current === user) setMarks((map) => mergeMarks(map, loaded));
      },
      () => {
        // Marks stay unknown; the releases shown ask for theirs.
      },
    );
  }, [userId, forgetMarks, currentUser]);

  useEffect(
    () => () => {
      if (batchTimer.current !== null) clearTimeout(batchTimer.current);
    },
    [],
  );

  // The marks of the releases shown, asked for in batches.
  useEffect(() => {
    for (const release of shown) {
      const uri = release.uri;
      if (!uri || marksRef.current[uri] !== undefined || asked.current.has(uri)) continue;
      asked.current.add(uri);
      waiting.current.add(uri);
    }
    if (waiting.current.size === 0 || batchTimer.current !== null) return;
    const user = userId;
    batchTimer.current = setTimeout(() => {
      batchTimer.current = null;
      const batch = [...waiting.current];
      waiting.current = new Set();
      getAccountClient().then((client) => loadBandcampMarksFor(client, user, batch)).then(
        (loaded) => {
          if (currentUser.current === user) setMarks((map) => mergeMarks(map, loaded));
        },
        () => {
          for (const uri of batch) asked.current.delete(uri);
        },
      );
    }, 150);
  }, [shown, userId, currentUser, marksRef]);

  const toggle = async (release: BandcampRelease, flag: MarkFlag) =>
    toggleBandcampMark({
      client: await getAccountClient(),
      userId,
      release,
      flag,
      marks: marksRef.current,
      update: (apply) =>
        setMarks((map) => {
          const next = apply(map);
          marksRef.current = next;
          return next;
        }),
    });

  return { marks, marksRef, forgetMarks, toggle };
}
