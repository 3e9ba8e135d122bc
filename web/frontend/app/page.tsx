"use client";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { useAuthSession } from "@/lib/account/session";
import { appRoutes, navigateTo } from "@/lib/routes";

/** Sends the user to the search page when signed in, else to sign-in. */
export default function HomePage() {
  const router = useRouter();
  const { loading, session } = useAuthSession();
  // Both possible next pages load while the session is read.
  useEffect(() => {
    router.prefetch(appRoutes.login);
    router.prefetch(appRoutes.search);
  }, [router]);
  useEffect(() => {
    if (loading) return;
    // This page shows nothing, so there is nothing to animate from; in the
    // window the transition's first snapshot alone holds the first screen back.
    navigateTo(router, session ? appRoutes.search : appRoutes.login, "replace", { animate: false });
  }, [loading, session, router]);
  return null;
}
