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
    navigateTo(router, session ? appRoutes.search : appRoutes.login, "replace");
  }, [loading, session, router]);
  return null;
}
