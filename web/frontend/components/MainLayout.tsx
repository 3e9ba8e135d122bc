"use client";

import { useRouter } from "next/navigation";
import { useEffect, useState, type ReactNode } from "react";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { useAuthSession } from "@/lib/account/session";
import { isSessionRefusal, renewRefusedSession } from "@/lib/account/sessionEnd";
import { SignedInUserProvider } from "@/lib/account/signedInUser";
import { useAppLanguage } from "@/lib/i18n/language";
import { appRoutes, navigateTo } from "@/lib/routes";
import { ChatNotificationToasts } from "./ChatNotificationToasts";
import { Sidebar } from "./Sidebar";
import { TermsScreen } from "./TermsScreen";

type Stage = "checking" | "terms" | "frame";

/**
 * Frame of every signed-in page: the one sign-in guard, terms, sidebar and chat
 * notifications. Its pages read their user with `useSignedInUser`.
 */
export function MainLayout({ children }: { children: ReactNode }) {
  const router = useRouter();
  const { t } = useAppLanguage();
  const { loading, session, userId } = useAuthSession();
  const [stage, setStage] = useState<Stage>("checking");
  const [checkedFor, setCheckedFor] = useState<string | null>(null);

  useEffect(() => {
    if (loading) return;
    if (!userId) {
      navigateTo(router, appRoutes.home, "replace");
      return;
    }
    if (checkedFor === userId) return;
    let alive = true;
    (async () => {
      const readTerms = async () => (await getAccountClient()).from("profiles").select("terms_accepted_at").eq("id", userId).maybeSingle();
      let accepted = false;
      try {
        let { data, error } = await readTerms();
        if (error && isSessionRefusal(error)) {
          // The service refused the sign-in: renewed, the read goes again; refused for good, the session ended.
          if (!(await renewRefusedSession((await getAccountClient()).auth))) {
            if (alive) await logout(await getAccountClient());
            return;
          }
          ({ data, error } = await readTerms());
        }
        const value = (data as { terms_accepted_at?: unknown } | null)?.terms_accepted_at;
        accepted = !error && value !== null && value !== undefined;
      } catch {
        accepted = false;
      }
      if (!alive) return;
      setCheckedFor(userId);
      setStage(accepted ? "frame" : "terms");
    })();
    return () => {
      alive = false;
    };
  }, [loading, userId, checkedFor, router]);

  if (loading || !session || !userId || checkedFor !== userId || stage === "checking") {
    return (
      <main className="checking-screen">
        <p>{t("common.checkingAccess")}</p>
      </main>
    );
  }
  if (stage === "terms") return <TermsScreen userId={userId} onAccepted={() => setStage("frame")} />;
  return (
    <div className="app-frame">
      <Sidebar />
      <div className="app-content">
        <SignedInUserProvider userId={userId} session={session}>
          {children}
        </SignedInUserProvider>
      </div>
      <ChatNotificationToasts userId={userId} />
    </div>
  );
}
