import { useCallback, useEffect, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { isSessionRefusal } from "@/lib/account/sessionEnd";
import { loadReleaseMarks, lookupReleaseMarks, markFor, mergeMarks, openDiscogsRelease, toggleReleaseMark, type MarksMap } from "@/lib/marks";
import type { SearchCard } from "@/lib/search/filters";
import { useLatest } from "@/lib/useLatest";

/**
 * The user's marks of Discogs releases: all of them per user, then those of the
 * shown cards that have none yet; stable handlers for the cards.
 */
export function useSearchMarks(userId: string, pageCards: readonly SearchCard[]) {
  const [marks, setMarks] = useState<MarksMap>({});
  const marksRef = useLatest(marks);
  // A mark the service refused because the session ended: the page says so.
  const [sessionEnded, setSessionEnded] = useState(false);

  useEffect(() => {
    let alive = true;
    setMarks({});
    getAccountClient().then((client) => loadReleaseMarks(client, userId)).then(
      (loaded) => {
        if (alive) setMarks((current) => mergeMarks(current, loaded));
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [userId]);

  // Marks of the shown cards that have none yet, asked for together a moment later.
  useEffect(() => {
    const missing = [...new Set(pageCards.map((c) => c.uri).filter((uri) => uri && !(uri in marksRef.current)))];
    if (missing.length === 0) return;
    let alive = true;
    const timer = setTimeout(() => {
      getAccountClient().then((client) => lookupReleaseMarks(client, userId, missing)).then(
        (found) => {
          if (alive) setMarks((current) => ({ ...current, ...found }));
        },
        () => {
          // Tried again on a later render.
        },
      );
    }, 150);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [userId, pageCards, marksRef]);

  const toggle = useCallback(
    async (card: SearchCard, flag: "is_favorite" | "listened") =>
      toggleReleaseMark({
        client: await getAccountClient(),
        userId,
        release: card,
        flag,
        marks: marksRef.current,
        update: setMarks,
      }).then(
        (changed) => {
          setSessionEnded(false);
          return changed;
        },
        (failure: unknown) => {
          if (isSessionRefusal(failure)) setSessionEnded(true);
          return false;
        },
      ),
    [userId, marksRef],
  );
  const onFavorite = useCallback((card: SearchCard) => void toggle(card, "is_favorite"), [toggle]);
  const onListened = useCallback((card: SearchCard) => void toggle(card, "listened"), [toggle]);
  const onOpenDiscogs = useCallback(
    (card: SearchCard) => {
      if (!markFor(marksRef.current, card.uri).listened) void toggle(card, "listened");
      void openDiscogsRelease(card.uri);
    },
    [toggle, marksRef],
  );

  return { marks, onFavorite, onListened, onOpenDiscogs, sessionEnded };
}
