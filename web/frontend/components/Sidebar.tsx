"use client";

import { usePathname, useRouter } from "next/navigation";
import { useAuthSession } from "@/lib/account/session";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";
import { useOnlinePresence } from "@/lib/presence";
import { appRoutes, navigateTo } from "@/lib/routes";

interface Entry {
  label: { key: TextKey } | { text: string };
  route: string;
  icon: string;
  adminOnly?: boolean;
}

const entries: Entry[] = [
  { label: { key: "nav.grooveseek" }, route: appRoutes.search, icon: "🔍" },
  { label: { key: "nav.sellers" }, route: appRoutes.sellers, icon: "🏷️" },
  { label: { key: "nav.bandcamp" }, route: appRoutes.bandcamp, icon: "◉" },
  { label: { key: "nav.trustedRaters" }, route: appRoutes.trustedRaters, icon: "👥" },
  { label: { key: "nav.metrics" }, route: appRoutes.metrics, icon: "📊", adminOnly: true },
  { label: { key: "nav.chat" }, route: appRoutes.chat, icon: "💬" },
  { label: { key: "nav.favorites" }, route: appRoutes.favorites, icon: "⭐" },
  { label: { key: "nav.listened" }, route: appRoutes.listened, icon: "🎧" },
  { label: { key: "nav.profile" }, route: appRoutes.settings, icon: "👤" },
];

/** Two upper-case characters standing in for a missing avatar. */
export function profileInitials(fullName: string | null | undefined, email: string | null | undefined, sessionEmail: string | null | undefined) {
  const source = fullName || email || sessionEmail;
  return source ? source.slice(0, 2).toUpperCase() : "?";
}

export function Sidebar() {
  const router = useRouter();
  const pathname = usePathname() ?? "/";
  const { t } = useAppLanguage();
  const { profile, session } = useAuthSession();
  const { onlineCount } = useOnlinePresence();

  return (
    <nav className="sidebar" aria-label="Grooveseek">
      <div className="sidebar-mark" aria-hidden="true">
        GS
      </div>
      <div className="sidebar-online">
        <span>Online</span>
        <strong data-testid="online-count">{onlineCount}</strong>
      </div>
      <ul className="sidebar-entries">
        {entries
          .filter((entry) => !entry.adminOnly || profile?.is_admin === true)
          .map((entry) => {
            const label = "key" in entry.label ? t(entry.label.key) : entry.label.text;
            const active = pathname.startsWith(entry.route);
            return (
              <li key={entry.route}>
                <button
                  type="button"
                  className={active ? "sidebar-entry active" : "sidebar-entry"}
                  title={label}
                  aria-label={label}
                  aria-current={active ? "page" : undefined}
                  onClick={() => navigateTo(router, entry.route, "push")}
                >
                  <span aria-hidden="true">{entry.icon}</span>
                </button>
              </li>
            );
          })}
      </ul>
      <button
        type="button"
        className="sidebar-profile"
        title="Perfil y Ajustes"
        onClick={() => navigateTo(router, appRoutes.settings, "push")}
      >
        {profile?.avatar_url ? (
          <img src={profile.avatar_url} alt="" />
        ) : (
          <span className="sidebar-initials">
            {profileInitials(profile?.full_name, profile?.email, session?.user.email)}
          </span>
        )}
        <span className="sidebar-profile-caption">{t("nav.profile")}</span>
      </button>
    </nav>
  );
}
