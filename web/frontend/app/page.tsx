"use client";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { useAuthSession } from "@/lib/account/session";
import { appRoutes, navigateTo } from "@/lib/routes";

/** Sends the user to the search page when signed in, else to sign-in. */
export default function HomePage() {
  const router = useRouter();
  const { loading, session } = useAuthSession();
  useEffect(() => {
    if (loading) return;
    // This page shows nothing, so there is nothing to animate from; in the
    // window the transition's first snapshot alone holds the first screen back.
    navigateTo(router, session ? appRoutes.search : appRoutes.login, "replace", { animate: false });
  }, [loading, session, router]);
  return null;
}
