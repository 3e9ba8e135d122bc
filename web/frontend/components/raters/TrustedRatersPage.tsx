"use client";

import { useRouter } from "next/navigation";
import "@/components/accountPages.css";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { appRoutes, navigateTo } from "@/lib/routes";
import { AddRaterForm, RaterList, RaterPanel, RatersIntro } from "./RaterParts";
import { useRaterList, useRaterPanel } from "./useRaters";

export { styleFetchPauseMs } from "./useRaters";

export function TrustedRatersPage() {
  const router = useRouter();
  const { userId } = useSignedInUser();
  const { panel, progress, fetchingStyles, openPanel, closePanel, fetchStyles } = useRaterPanel(userId);
  const { loaded, raters, name, setName, adding, removing, error, add, remove } = useRaterList(userId, (rater) => {
    if (panel?.username === rater.discogs_username) closePanel();
  });

  if (!loaded) {
    return (
      <main className="page raters-page">
        <p>Loading…</p>
      </main>
    );
  }

  return (
    <main className="page raters-page">
      <RatersIntro />
      <AddRaterForm name={name} setName={setName} adding={adding} error={error} onAdd={(event) => void add(event)} />
      <RaterList
        raters={raters}
        openName={panel?.username ?? null}
        removing={removing}
        onOpen={(username) => void openPanel(username)}
        onRemove={(rater) => void remove(rater)}
      />
      {panel ? <RaterPanel panel={panel} progress={progress} fetchingStyles={fetchingStyles} onFetchStyles={() => void fetchStyles()} /> : null}

      <button type="button" className="button-ghost" onClick={() => navigateTo(router, appRoutes.search, "push")}>
        ← Back to search
      </button>
    </main>
  );
}
