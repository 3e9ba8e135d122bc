"use client";

import { Suspense, type ReactNode } from "react";
import { AuthSessionProvider } from "@/lib/account/session";
import { AppLanguageProvider } from "@/lib/i18n/language";
import { OnlinePresenceProvider, PresenceHeartbeat } from "@/lib/presence";
import { SellerDownloadsProvider } from "@/lib/sellers/provider";
import { DesktopUpdateNotice } from "./DesktopUpdateNotice";
import { NavigationProgressBar } from "./NavigationProgressBar";

/** Everything that lives as long as the window shows pages, around the current page. */
export function RootProviders({ children }: { children: ReactNode }) {
  return (
    <AppLanguageProvider>
      <AuthSessionProvider>
        <OnlinePresenceProvider>
          <Suspense fallback={null}>
            <NavigationProgressBar />
          </Suspense>
          <PresenceHeartbeat />
          <DesktopUpdateNotice />
          <SellerDownloadsProvider>{children}</SellerDownloadsProvider>
        </OnlinePresenceProvider>
      </AuthSessionProvider>
    </AppLanguageProvider>
  );
}
