"use client";

import { useEffect, useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { readSettingsProfile } from "@/lib/account/profile";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { useAppLanguage } from "@/lib/i18n/language";
import { isLanguage, type Language } from "@/lib/i18n/translate";
import { enrichmentEnabled, enrichmentSettingKey, listSearchHistory, readAppSetting } from "@/lib/records";
import { loadLocalCatalogDsn, loadLocalDiscogsToken } from "@/lib/search/credentials";
import "@/components/accountPages.css";
import { AdminSection } from "./AdminSection";
import { CatalogSection, DiscogsTokenSection, type StoredSecret } from "./CredentialsSections";
import { HistorySection, type HistoryFilters, type LoadedHistory } from "./HistorySection";
import { ProfileSection, type ProfileForm } from "./ProfileSection";
import { UpdatesSection } from "./UpdatesSection";

export { avatarMaxBytes, avatarTypes, imageRightsContactUrl } from "./ProfileSection";

/** What the sections start from, read once per user. */
interface SettingsData {
  userId: string;
  profile: ProfileForm;
  language: Language;
  isAdmin: boolean;
  enrichmentOn: boolean;
  history: LoadedHistory;
  token: StoredSecret;
  dsn: StoredSecret;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function useSettingsData(): SettingsData | null {
  const { t, language } = useAppLanguage();
  const { session, userId } = useSignedInUser();
  const [data, setData] = useState<SettingsData | null>(null);

  useEffect(() => {
    let alive = true;
    (async () => {
      const row = await readSettingsProfile(await getAccountClient(), userId);
      if (!alive) return;
      const profile = { fullName: text(row?.full_name), email: text(row?.email) || session.user.email || "", avatarUrl: text(row?.avatar_url) || null };
      const preferred = row?.preferred_language;
      const isAdmin = row?.is_admin === true;
      let enrichmentOn = true;
      if (isAdmin) {
        const value = await readAppSetting(await getAccountClient(), enrichmentSettingKey);
        if (!alive) return;
        enrichmentOn = enrichmentEnabled(value);
      }
      let history: LoadedHistory;
      try {
        history = { rows: await listSearchHistory<HistoryFilters>(await getAccountClient(), userId), failure: null };
        if (!alive) return;
      } catch {
        if (!alive) return;
        history = { rows: [], failure: { kind: "error", text: t("settings.historyLoadError") } };
      }
      const [storedToken, storedDsn] = await Promise.allSettled([loadLocalDiscogsToken(userId), loadLocalCatalogDsn()]);
      if (!alive) return;
      setData({
        userId,
        profile,
        language: isLanguage(preferred) ? preferred : language,
        isAdmin,
        enrichmentOn,
        history,
        token: storedToken.status === "fulfilled" ? { value: storedToken.value.token, stored: storedToken.value.hasToken } : { value: "", stored: false },
        dsn: storedDsn.status === "fulfilled" ? { value: storedDsn.value, stored: storedDsn.value.trim() !== "" } : { value: "", stored: false },
      });
    })();
    return () => {
      alive = false;
    };
    // Loads once per user; the language and texts at that moment are enough.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId]);

  return data !== null && data.userId === userId ? data : null;
}

export function SettingsPage() {
  const { t } = useAppLanguage();
  const data = useSettingsData();

  if (!data) {
    return (
      <main className="page settings-page">
        <p>{t("settings.loadingProfile")}</p>
      </main>
    );
  }

  return (
    <main className="page settings-page">
      <header className="page-header">
        <h1>{t("settings.profile")}</h1>
        <p>{t("settings.subtitle")}</p>
      </header>
      <UpdatesSection />
      <ProfileSection userId={data.userId} initial={data.profile} language={data.language} />
      <DiscogsTokenSection userId={data.userId} initial={data.token} />
      <CatalogSection initial={data.dsn} />
      <HistorySection loaded={data.history} />
      {data.isAdmin ? <AdminSection enrichmentOn={data.enrichmentOn} /> : null}
    </main>
  );
}
