"use client";

import { useRouter } from "next/navigation";
import { useCallback, useEffect, useState, type ChangeEvent, type FormEvent } from "react";
import { ExternalLink } from "@/components/ExternalLink";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { readSettingsProfile, storeAvatar, upsertProfile } from "@/lib/account/profile";
import { useAuthSession } from "@/lib/account/session";
import { formatDateTime } from "@/lib/dates";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { isLanguage, type Language } from "@/lib/i18n/translate";
import {
  deleteSearchHistoryEntry,
  enrichmentEnabled,
  enrichmentSettingKey,
  listSearchHistory,
  readAppSetting,
  writeAppSetting,
  type SearchHistoryEntry,
} from "@/lib/records";
import { appRoutes, navigateTo } from "@/lib/routes";
import {
  deleteLocalCatalogDsn,
  deleteLocalDiscogsToken,
  loadLocalCatalogDsn,
  loadLocalDiscogsToken,
  saveLocalCatalogDsn,
  saveLocalDiscogsToken,
} from "@/lib/search/credentials";
import { catalogServerUrl } from "@/lib/search/engines";
import "@/components/accountPages.css";
import { checkForAppUpdate, installAppUpdateOnce, useUpdateInstallPhase, type AppUpdateState } from "@/lib/updates";

type MessageKind = "error" | "success" | "info";
interface Message {
  kind: MessageKind;
  text: string;
}
type Slot = "update" | "profile" | "token" | "connection" | "history" | "admin";

/** Where the product answers image-rights questions. */
export const imageRightsContactUrl = "https://grooveseek.app/contact#image-rights";

export const avatarTypes: Readonly<Record<string, string>> = { "image/jpeg": "jpg", "image/png": "png", "image/webp": "webp" };
export const avatarMaxBytes = 2_097_152;

const dsnPlaceholder = "postgresql://usuario:contrasena@localhost:5432/discogs_catalog";

interface HistoryFilters {
  genres?: string[];
  styles?: string[];
  sin_anyo?: boolean;
  year_start?: number;
  year_end?: number;
  precio_minimo?: number;
  precio_maximo?: number;
  youtube_status?: string;
}

interface ProfileForm {
  fullName: string;
  email: string;
  avatarUrl: string | null;
}

function SlotMessage({ message }: { message: Message | null }) {
  if (!message) return null;
  const className = message.kind === "error" ? "notice notice-error" : message.kind === "success" ? "notice notice-success" : "notice";
  return (
    <p className={className} role={message.kind === "error" ? "alert" : "status"}>
      {message.text}
    </p>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="tile">
      <span className="tile-label">{label}</span>
      <strong className="tile-value">{value}</strong>
    </div>
  );
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function SettingsPage() {
  const router = useRouter();
  const { t, language, setLanguage, languageNames, supportedLanguages } = useAppLanguage();
  const { loading: sessionLoading, session, userId, refreshProfile } = useAuthSession();
  const installPhase = useUpdateInstallPhase();

  const [loaded, setLoaded] = useState(false);
  const [profile, setProfile] = useState<ProfileForm>({ fullName: "", email: "", avatarUrl: null });
  const [selectedLanguage, setSelectedLanguage] = useState<Language>(language);
  const [isAdmin, setIsAdmin] = useState(false);
  const [enrichmentOn, setEnrichmentOn] = useState(true);
  const [history, setHistory] = useState<SearchHistoryEntry<HistoryFilters>[]>([]);
  const [historyOpen, setHistoryOpen] = useState(true);
  const [token, setToken] = useState("");
  const [hasToken, setHasToken] = useState(false);
  const [dsn, setDsn] = useState("");
  const [hasDsn, setHasDsn] = useState(false);
  const [update, setUpdate] = useState<AppUpdateState | null>(null);
  const [rightsAccepted, setRightsAccepted] = useState(false);
  const [password, setPassword] = useState("");
  const [passwordAgain, setPasswordAgain] = useState("");
  const [messages, setMessages] = useState<Partial<Record<Slot, Message | null>>>({});
  const [busy, setBusy] = useState({
    checking: false,
    profile: false,
    avatar: false,
    language: false,
    password: false,
    token: false,
    connection: false,
    switch: false,
  });

  const say = useCallback((slot: Slot, message: Message | null) => setMessages((m) => ({ ...m, [slot]: message })), []);
  const setBusyFlag = (flag: keyof typeof busy, value: boolean) => setBusy((b) => ({ ...b, [flag]: value }));

  // Loading, once the session is known.
  useEffect(() => {
    if (sessionLoading) return;
    if (!session || !userId) {
      navigateTo(router, appRoutes.home, "replace");
      return;
    }
    let alive = true;
    (async () => {
      const row = await readSettingsProfile(getAccountClient(), userId);
      if (!alive) return;
      setProfile({ fullName: text(row?.full_name), email: text(row?.email) || session.user.email || "", avatarUrl: text(row?.avatar_url) || null });
      const preferred = row?.preferred_language;
      setSelectedLanguage(isLanguage(preferred) ? preferred : language);
      const admin = row?.is_admin === true;
      setIsAdmin(admin);
      if (admin) {
        const value = await readAppSetting(getAccountClient(), enrichmentSettingKey);
        if (!alive) return;
        setEnrichmentOn(enrichmentEnabled(value));
      }
      try {
        const rows = await listSearchHistory<HistoryFilters>(getAccountClient(), userId);
        if (!alive) return;
        setHistory(rows);
        setHistoryOpen(rows.length <= 3);
      } catch {
        if (!alive) return;
        say("history", { kind: "error", text: t("settings.historyLoadError") });
      }
      const [storedToken, storedDsn] = await Promise.allSettled([loadLocalDiscogsToken(userId), loadLocalCatalogDsn()]);
      if (!alive) return;
      if (storedToken.status === "fulfilled") {
        setToken(storedToken.value.token);
        setHasToken(storedToken.value.hasToken);
      }
      if (storedDsn.status === "fulfilled") {
        setDsn(storedDsn.value);
        setHasDsn(storedDsn.value.trim() !== "");
      }
      setLoaded(true);
    })();
    return () => {
      alive = false;
    };
    // Loads once per user; the language and texts at that moment are enough.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionLoading, userId]);

  // A language chosen elsewhere moves the select.
  useEffect(() => {
    setSelectedLanguage(language);
  }, [language]);

  if (!loaded || !userId) {
    return (
      <main className="page settings-page">
        <p>{t("settings.loadingProfile")}</p>
      </main>
    );
  }

  // ---------------------------------------------------------------- updates

  const checkUpdates = async () => {
    say("update", null);
    setBusyFlag("checking", true);
    try {
      const answer = await checkForAppUpdate();
      setUpdate(answer);
      if (!answer.configured) {
        say("update", { kind: "info", text: answer.message || "El actualizador no esta configurado en este build." });
      } else if (!answer.available) {
        say("update", { kind: "info", text: answer.message || "Ya tienes la ultima version disponible." });
      } else {
        const version = answer.version ?? "";
        const fallback = answer.required
          ? `Hay una actualizacion obligatoria disponible: ${version}.`
          : `Hay una nueva version disponible: ${version}.`;
        say("update", { kind: answer.required ? "error" : "success", text: answer.message || fallback });
      }
    } catch (failure) {
      say("update", { kind: "error", text: errorText(failure, t("settings.updateCheckError")) });
    } finally {
      setBusyFlag("checking", false);
    }
  };

  const installUpdate = async () => {
    say("update", null);
    try {
      if (await installAppUpdateOnce()) {
        say("update", { kind: "success", text: "La actualizacion se esta instalando. En Windows la app se cerrara para completarla." });
      }
    } catch (failure) {
      say("update", { kind: "error", text: errorText(failure, t("settings.updateInstallError")) });
    }
  };

  // ---------------------------------------------------------------- profile

  const client = () => getAccountClient();

  const uploadAvatar = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const extension = avatarTypes[file.type];
    if (!rightsAccepted || !extension || file.size <= 0 || file.size > avatarMaxBytes) {
      say("profile", { kind: "error", text: t("settings.avatarRequirements") });
      return;
    }
    say("profile", null);
    setBusyFlag("avatar", true);
    try {
      const avatarUrl = await storeAvatar(client(), userId, file, extension);
      await upsertProfile(client(), userId, { email: profile.email, full_name: profile.fullName, avatar_url: avatarUrl });
      setProfile((p) => ({ ...p, avatarUrl }));
      setRightsAccepted(false);
      say("profile", { kind: "success", text: "Imagen de perfil actualizada correctamente." });
      void refreshProfile();
    } catch {
      say("profile", { kind: "error", text: t("settings.avatarUploadError") });
    } finally {
      setBusyFlag("avatar", false);
    }
  };

  const saveProfile = async (event: FormEvent) => {
    event.preventDefault();
    setBusyFlag("profile", true);
    try {
      await upsertProfile(client(), userId, { full_name: profile.fullName.trim(), email: profile.email });
      say("profile", { kind: "success", text: "Perfil actualizado correctamente." });
      void refreshProfile();
    } catch {
      say("profile", { kind: "error", text: t("settings.usernameSaveError") });
    } finally {
      setBusyFlag("profile", false);
    }
  };

  const saveLanguage = async (event: FormEvent) => {
    event.preventDefault();
    setLanguage(selectedLanguage);
    setBusyFlag("language", true);
    try {
      await upsertProfile(client(), userId, { email: profile.email, full_name: profile.fullName.trim(), preferred_language: selectedLanguage });
      say("profile", { kind: "success", text: t("settings.languageSaved") });
    } catch {
      say("profile", { kind: "error", text: t("settings.languageError") });
    } finally {
      setBusyFlag("language", false);
    }
  };

  const changePassword = async (event: FormEvent) => {
    event.preventDefault();
    say("profile", null);
    if (password.length < 6) {
      say("profile", { kind: "error", text: "La contrasena debe tener al menos 6 caracteres." });
      return;
    }
    if (password !== passwordAgain) {
      say("profile", { kind: "error", text: "Las contrasenas no coinciden." });
      return;
    }
    setBusyFlag("password", true);
    try {
      const { error } = await client().auth.updateUser({ password });
      if (error) throw error;
      setPassword("");
      setPasswordAgain("");
      say("profile", { kind: "success", text: t("settings.passwordUpdated") });
    } catch (failure) {
      say("profile", { kind: "error", text: errorText(failure, t("settings.passwordUpdateError")) });
    } finally {
      setBusyFlag("password", false);
    }
  };

  // ---------------------------------------------------------------- token and connection

  const saveToken = async () => {
    say("token", null);
    setBusyFlag("token", true);
    try {
      if (!userId) throw new Error(t("settings.userIdentificationError"));
      await saveLocalDiscogsToken(userId, token);
      setHasToken(token.trim() !== "");
      say("token", { kind: "success", text: "Token guardado en el llavero seguro." });
    } catch (failure) {
      say("token", { kind: "error", text: errorText(failure, t("settings.saveError")) });
    } finally {
      setBusyFlag("token", false);
    }
  };

  const deleteToken = async () => {
    say("token", null);
    setBusyFlag("token", true);
    try {
      await deleteLocalDiscogsToken(userId);
      setToken("");
      setHasToken(false);
      say("token", { kind: "success", text: "Token eliminado del sistema." });
    } catch (failure) {
      say("token", { kind: "error", text: errorText(failure, t("settings.deleteError")) });
    } finally {
      setBusyFlag("token", false);
    }
  };

  const saveDsn = async () => {
    say("connection", null);
    setBusyFlag("connection", true);
    try {
      await saveLocalCatalogDsn(dsn);
      setHasDsn(dsn.trim() !== "");
      say("connection", { kind: "success", text: "Conexion local del catalogo guardada en el llavero seguro." });
    } catch (failure) {
      say("connection", { kind: "error", text: errorText(failure, t("settings.catalogSaveError")) });
    } finally {
      setBusyFlag("connection", false);
    }
  };

  const deleteDsn = async () => {
    say("connection", null);
    setBusyFlag("connection", true);
    try {
      await deleteLocalCatalogDsn();
      setDsn("");
      setHasDsn(false);
      say("connection", { kind: "success", text: "Conexion local del catalogo eliminada del sistema." });
    } catch (failure) {
      say("connection", { kind: "error", text: errorText(failure, t("settings.catalogDeleteError")) });
    } finally {
      setBusyFlag("connection", false);
    }
  };

  // ---------------------------------------------------------------- history and administrators

  const reuseSearch = (entry: SearchHistoryEntry<HistoryFilters>) => {
    navigateTo(router, `${appRoutes.search}?savedFilters=${encodeURIComponent(JSON.stringify(entry.filters))}`, "push");
  };

  const deleteSearch = async (entry: SearchHistoryEntry<HistoryFilters>) => {
    try {
      await deleteSearchHistoryEntry(client(), entry.id);
      setHistory((rows) => rows.filter((row) => row.id !== entry.id));
      say("history", null);
    } catch {
      say("history", { kind: "error", text: t("settings.searchDeleteError") });
    }
  };

  const toggleEnrichment = async () => {
    const next = !enrichmentOn;
    setBusyFlag("switch", true);
    try {
      await writeAppSetting(client(), enrichmentSettingKey, next ? "true" : "false");
      setEnrichmentOn(next);
      say("admin", null);
    } catch {
      say("admin", { kind: "error", text: t("settings.enrichmentError") });
    } finally {
      setBusyFlag("switch", false);
    }
  };

  // ---------------------------------------------------------------- view

  const installing = installPhase === "installing";
  const updateStatus = !update
    ? "-"
    : update.available
      ? update.required
        ? t("settings.requiredUpdate")
        : t("settings.optionalUpdate")
      : t("settings.noPendingUpdates");
  const initials = profile.email.slice(0, 2).toUpperCase();
  const statusText = (status: string) =>
    status === "completed"
      ? t("settings.completed")
      : status === "aborted"
        ? t("settings.stopped")
        : status === "failed"
          ? t("settings.error")
          : t("settings.running");

  return (
    <main className="page settings-page">
      <header className="page-header">
        <h1>{t("settings.profile")}</h1>
        <p>{t("settings.subtitle")}</p>
      </header>

      <section className="settings-section" aria-labelledby="settings-updates">
        <h2 id="settings-updates">{t("settings.desktopUpdates")}</h2>
        <p className="hint">{t("settings.desktopUpdatesHint")}</p>
        <div className="tiles">
          <Tile label={t("settings.currentVersion")} value={update?.currentVersion || "-"} />
        </div>
        <div className="settings-actions">
          <button type="button" className="button-primary" disabled={busy.checking || installPhase !== "idle"} onClick={checkUpdates}>
            {busy.checking ? t("settings.checkingUpdates") : t("settings.checkUpdates")}
          </button>
          <button type="button" className="button-ghost" disabled={installPhase !== "idle" || !update?.available} onClick={installUpdate}>
            {installing ? t("settings.installingUpdate") : t("settings.installUpdate")}
          </button>
        </div>
        <SlotMessage message={messages.update ?? null} />
        <div className="tiles">
          <Tile label={t("settings.installed")} value={update?.currentVersion || "-"} />
          <Tile label={t("settings.detected")} value={update?.version || "-"} />
          <Tile label={t("settings.minimumRequired")} value={update?.minimumVersion || "-"} />
          <Tile label={t("settings.status")} value={updateStatus} />
        </div>
        {update?.available ? (
          <div className="update-box">
            <p>
              <strong>{update.required ? t("settings.requiredUpdate") : t("settings.newVersionAvailable")}</strong>: {update.version ?? ""}
            </p>
            <p>
              {update.required
                ? `Este build no deberia seguir usandose sin instalar la version ${update.version ?? ""}.`
                : `Puedes instalar la version ${update.version ?? ""} cuando quieras desde esta pantalla.`}
            </p>
            {update.notes ? <p className="update-notes">{update.notes}</p> : null}
            {update.diagnostic ? <p className="update-diagnostic">{update.diagnostic}</p> : null}
            {update.downloadUrl ? <p>Instalador detectado: {update.downloadUrl}</p> : null}
            {update.manifestUrl ? <p>Manifest: {update.manifestUrl}</p> : null}
          </div>
        ) : null}
      </section>

      <section className="settings-section" aria-labelledby="settings-profile">
        <h2 id="settings-profile">{t("settings.profile")}</h2>
        <div className="avatar-row">
          <label className={rightsAccepted && !busy.avatar ? "avatar-picker" : "avatar-picker disabled"} title={t("settings.change")}>
            {profile.avatarUrl ? (
              // eslint-disable-next-line @next/next/no-img-element
              <img src={profile.avatarUrl} alt={t("settings.profile")} className="avatar-image" />
            ) : (
              <span className="avatar-initials" aria-hidden="true">
                {initials}
              </span>
            )}
            <span className="avatar-change">{busy.avatar ? t("settings.uploading") : t("settings.change")}</span>
            <input
              type="file"
              className="visually-hidden"
              aria-label={t("settings.change")}
              accept="image/jpeg,image/png,image/webp"
              disabled={!rightsAccepted || busy.avatar}
              onChange={uploadAvatar}
            />
          </label>
          <div className="avatar-notes">
            <label className="check">
              <input type="checkbox" checked={rightsAccepted} onChange={(e) => setRightsAccepted(e.target.checked)} />
              {t("settings.avatarRights")}
            </label>
            <p className="hint">{t("settings.avatarRequirements")}</p>
            <ExternalLink href={imageRightsContactUrl}>{t("settings.copyrightContact")}</ExternalLink>
          </div>
        </div>

        <form className="settings-form" onSubmit={saveProfile}>
          <label>
            {t("settings.username")}
            <input
              type="text"
              value={profile.fullName}
              placeholder={t("settings.visibleName")}
              onChange={(e) => setProfile((p) => ({ ...p, fullName: e.target.value }))}
            />
          </label>
          <label>
            Email
            <input type="email" value={profile.email} readOnly />
          </label>
          <div className="settings-actions">
            <button type="submit" className="button-primary" disabled={busy.avatar || busy.profile}>
              {busy.profile ? t("settings.savingProfile") : t("settings.saveProfile")}
            </button>
            <button type="button" className="button-ghost" onClick={() => void logout(client())}>
              {t("auth.logout")}
            </button>
          </div>
        </form>

        <form className="settings-form" onSubmit={saveLanguage} aria-labelledby="settings-language">
          <h3 id="settings-language">{t("settings.language")}</h3>
          <p className="hint">{t("settings.languageHint")}</p>
          <select
            aria-label={t("settings.language")}
            value={selectedLanguage}
            onChange={(e) => {
              const next = e.target.value;
              if (!isLanguage(next)) return;
              setSelectedLanguage(next);
              setLanguage(next);
            }}
          >
            {supportedLanguages.map((code) => (
              <option key={code} value={code}>
                {languageNames[code]}
              </option>
            ))}
          </select>
          <button type="submit" className="button-primary" disabled={busy.language}>
            {busy.language ? t("settings.savingLanguage") : t("settings.language")}
          </button>
        </form>

        <form className="settings-form" onSubmit={changePassword} noValidate aria-labelledby="settings-security">
          <h3 id="settings-security">{t("settings.security")}</h3>
          <p className="hint">{t("settings.securityHint")}</p>
          <label>
            {t("settings.newPassword")}
            <input type="password" required minLength={6} autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          </label>
          <label>
            {t("settings.confirmNewPassword")}
            <input
              type="password"
              required
              minLength={6}
              autoComplete="new-password"
              value={passwordAgain}
              onChange={(e) => setPasswordAgain(e.target.value)}
            />
          </label>
          <button type="submit" className="button-primary" disabled={busy.password}>
            {busy.password ? t("settings.savingPassword") : t("settings.updatePassword")}
          </button>
        </form>
        <SlotMessage message={messages.profile ?? null} />
      </section>

      <section className="settings-section" aria-labelledby="settings-token">
        <h2 id="settings-token">{t("settings.discogsKey")}</h2>
        <p className="hint">{t("settings.discogsKeyHint")}</p>
        <label>
          {t("settings.discogsTokenLabel")}
          <input
            type="password"
            autoComplete="off"
            value={token}
            placeholder={`${t("settings.example")} XXXXXXXXXXXX`}
            onChange={(e) => setToken(e.target.value)}
          />
        </label>
        <div className="settings-actions">
          <button type="button" className="button-primary" disabled={busy.token} onClick={saveToken}>
            {busy.token ? t("settings.saving") : t("settings.saveToken")}
          </button>
          <button type="button" className="button-ghost" disabled={busy.token || !hasToken} onClick={deleteToken}>
            {t("settings.delete")}
          </button>
        </div>
        <SlotMessage message={messages.token ?? null} />
      </section>

      <section className="settings-section" aria-labelledby="settings-catalog">
        <h2 id="settings-catalog">{t("settings.catalog")}</h2>
        <p className="hint">{t("settings.catalogHint")}</p>
        <label>
          {t("settings.localDsn")}
          <input type="password" autoComplete="off" value={dsn} placeholder={dsnPlaceholder} onChange={(e) => setDsn(e.target.value)} />
        </label>
        <p>
          {t("settings.localStatus")}: {hasDsn ? t("settings.configured") : t("settings.pending")}
        </p>
        <p>
          {t("settings.fallbackApi")}: {catalogServerUrl}
        </p>
        <div className="settings-actions">
          <button type="button" className="button-primary" disabled={busy.connection} onClick={saveDsn}>
            {busy.connection ? t("settings.saving") : t("settings.saveLocalConnection")}
          </button>
          <button type="button" className="button-ghost" disabled={busy.connection || !hasDsn} onClick={deleteDsn}>
            {t("settings.delete")}
          </button>
        </div>
        <SlotMessage message={messages.connection ?? null} />
        <p className="hint">{t("settings.catalogLiveHint")}</p>
      </section>

      <section className="settings-section" aria-labelledby="settings-searches">
        <h2 id="settings-searches">{t("settings.savedSearches")}</h2>
        <p className="hint">{t("settings.savedSearchesHint")}</p>
        <div className="tiles">
          <Tile label={t("settings.history")} value={String(history.length)} />
        </div>
        <SlotMessage message={messages.history ?? null} />
        <details className="history" open={historyOpen} onToggle={(e) => setHistoryOpen((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>
            <strong>{t("settings.searchHistory")}</strong> <span className="hint">{t("settings.searchHistoryHint")}</span>
          </summary>
          {history.length === 0 && !messages.history ? (
            <div className="empty">
              <p className="eyebrow">{t("settings.noSearches")}</p>
              <p>
                <strong>{t("settings.noSearchesTitle")}</strong>
              </p>
              <p>{t("settings.noSearchesHint")}</p>
            </div>
          ) : (
            <ul className="history-list">
              {history.map((entry) => (
                <HistoryCard key={entry.id} entry={entry} statusText={statusText} onReuse={reuseSearch} onDelete={deleteSearch} />
              ))}
            </ul>
          )}
        </details>
      </section>

      {isAdmin ? (
        <section className="settings-section" aria-labelledby="settings-admin">
          <h2 id="settings-admin">{t("settings.trustedRatersEnrichment")}</h2>
          <p className="hint">{t("settings.trustedRatersEnrichmentHint")}</p>
          <button
            type="button"
            role="switch"
            aria-checked={enrichmentOn}
            aria-labelledby="settings-admin"
            className={enrichmentOn ? "switch on" : "switch"}
            disabled={busy.switch}
            onClick={toggleEnrichment}
          >
            <span aria-hidden="true" />
          </button>
          <p>
            {t("settings.currentStatus")}: {enrichmentOn ? t("settings.active") : t("settings.disabled")}
          </p>
          <SlotMessage message={messages.admin ?? null} />
        </section>
      ) : null}
    </main>
  );
}

function HistoryCard({
  entry,
  statusText,
  onReuse,
  onDelete,
}: {
  entry: SearchHistoryEntry<HistoryFilters>;
  statusText: (status: string) => string;
  onReuse: (entry: SearchHistoryEntry<HistoryFilters>) => void;
  onDelete: (entry: SearchHistoryEntry<HistoryFilters>) => void;
}) {
  const { t } = useAppLanguage();
  const filters = entry.filters ?? {};
  const genres = filters.genres && filters.genres.length > 0 ? filters.genres.join(", ") : t("settings.noGenre");
  const styles = filters.styles && filters.styles.length > 0 ? filters.styles.join(", ") : t("settings.noStyle");
  const year = filters.sin_anyo ? t("settings.noYear") : `${filters.year_start ?? 0}-${filters.year_end ?? 0}`;
  const min = filters.precio_minimo ?? 0;
  const max = filters.precio_maximo ?? 0;
  const price = max > 0 ? `${min}€-${max}€` : `${min}€+`;
  return (
    <li className="history-card" data-testid="history-card">
      <h3>{entry.summary}</h3>
      <p className="hint">{formatDateTime(entry.created_at, "es-ES")}</p>
      <div className="chips">
        <span className="chip">
          {t("settings.status")}: {statusText(entry.status)}
        </span>
        <span className="chip">
          {t("settings.results")}: {entry.result_count ?? 0}
        </span>
        <span className="chip">
          {t("settings.youtube")}: {filters.youtube_status ?? "-"}
        </span>
      </div>
      <div className="tiles">
        <Tile label={t("settings.genres")} value={genres} />
        <Tile label={t("settings.styles")} value={styles} />
        <Tile label={t("settings.year")} value={year} />
        <Tile label={t("settings.price")} value={price} />
      </div>
      <div className="settings-actions">
        <button type="button" className="button-primary" onClick={() => onReuse(entry)}>
          {t("settings.reuseSearch")}
        </button>
        <button type="button" className="button-ghost" onClick={() => onDelete(entry)}>
          {t("settings.deleteSearch")}
        </button>
      </div>
    </li>
  );
}
