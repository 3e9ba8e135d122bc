"use client";

import { useState, type ChangeEvent, type FormEvent } from "react";
import { ExternalLink } from "@/components/ExternalLink";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { storeAvatar, upsertProfile } from "@/lib/account/profile";
import { useAuthSession } from "@/lib/account/session";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { isLanguage, type Language } from "@/lib/i18n/translate";
import { useAction, useNotice, type NoticeSlot } from "@/lib/useAction";
import { SlotMessage } from "./parts";

/** Where the product answers image-rights questions. */
export const imageRightsContactUrl = "https://grooveseek.app/contact#image-rights";

export const avatarTypes: Readonly<Record<string, string>> = { "image/jpeg": "jpg", "image/png": "png", "image/webp": "webp" };
export const avatarMaxBytes = 2_097_152;

export interface ProfileForm {
  fullName: string;
  email: string;
  avatarUrl: string | null;
}

function useProfileForm(userId: string, initial: ProfileForm, slot: NoticeSlot) {
  const { t } = useAppLanguage();
  const { refreshProfile } = useAuthSession();
  const [profile, setProfile] = useState(initial);
  const [rightsAccepted, setRightsAccepted] = useState(false);
  const avatar = useAction(slot);
  const save = useAction(slot);

  const uploadAvatar = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const extension = avatarTypes[file.type];
    if (!rightsAccepted || !extension || file.size <= 0 || file.size > avatarMaxBytes) {
      slot.say({ kind: "error", text: t("settings.avatarRequirements") });
      return;
    }
    await avatar.run(
      async () => {
        const avatarUrl = await storeAvatar(await getAccountClient(), userId, file, extension);
        await upsertProfile(await getAccountClient(), userId, { email: profile.email, full_name: profile.fullName, avatar_url: avatarUrl });
        setProfile((p) => ({ ...p, avatarUrl }));
        setRightsAccepted(false);
        void refreshProfile();
        return { kind: "success", text: t("settings.avatarUpdated") };
      },
      () => ({ kind: "error", text: t("settings.avatarUploadError") }),
    );
  };

  const saveProfile = (event: FormEvent) => {
    event.preventDefault();
    void save.run(
      async () => {
        await upsertProfile(await getAccountClient(), userId, { full_name: profile.fullName.trim(), email: profile.email });
        void refreshProfile();
        return { kind: "success", text: t("settings.profileUpdated") };
      },
      () => ({ kind: "error", text: t("settings.usernameSaveError") }),
      { keepNotice: true },
    );
  };

  return { profile, setProfile, rightsAccepted, setRightsAccepted, uploadAvatar, uploading: avatar.busy, saveProfile, saving: save.busy };
}

function useLanguageForm(userId: string, initial: Language, profile: ProfileForm, slot: NoticeSlot) {
  const { t, language, setLanguage } = useAppLanguage();
  const [selected, setSelected] = useState(initial);
  // A language chosen elsewhere moves the select.
  const [seen, setSeen] = useState(language);
  if (seen !== language) {
    setSeen(language);
    setSelected(language);
  }
  const save = useAction(slot);

  const choose = (next: string) => {
    if (!isLanguage(next)) return;
    setSelected(next);
    setLanguage(next);
  };

  const saveLanguage = (event: FormEvent) => {
    event.preventDefault();
    setLanguage(selected);
    void save.run(
      async () => {
        await upsertProfile(await getAccountClient(), userId, { email: profile.email, full_name: profile.fullName.trim(), preferred_language: selected });
        return { kind: "success", text: t("settings.languageSaved") };
      },
      () => ({ kind: "error", text: t("settings.languageError") }),
      { keepNotice: true },
    );
  };

  return { selected, choose, saveLanguage, saving: save.busy };
}

function usePasswordForm(slot: NoticeSlot) {
  const { t } = useAppLanguage();
  const [password, setPassword] = useState("");
  const [passwordAgain, setPasswordAgain] = useState("");
  const save = useAction(slot);

  const changePassword = (event: FormEvent) => {
    event.preventDefault();
    slot.say(null);
    if (password.length < 6) {
      slot.say({ kind: "error", text: t("settings.passwordTooShort") });
      return;
    }
    if (password !== passwordAgain) {
      slot.say({ kind: "error", text: t("settings.passwordMismatch") });
      return;
    }
    void save.run(
      async () => {
        const { error } = await (await getAccountClient()).auth.updateUser({ password });
        if (error) throw error;
        setPassword("");
        setPasswordAgain("");
        return { kind: "success", text: t("settings.passwordUpdated") };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.passwordUpdateError")) }),
    );
  };

  return { password, setPassword, passwordAgain, setPasswordAgain, changePassword, saving: save.busy };
}

function AvatarRow({ form }: { form: ReturnType<typeof useProfileForm> }) {
  const { t } = useAppLanguage();
  const { profile, rightsAccepted, setRightsAccepted, uploading, uploadAvatar } = form;
  const initials = profile.email.slice(0, 2).toUpperCase();
  return (
    <div className="avatar-row">
      <label className={rightsAccepted && !uploading ? "avatar-picker" : "avatar-picker disabled"} title={t("settings.change")}>
        {profile.avatarUrl ? (
          <img src={profile.avatarUrl} alt={t("settings.profile")} className="avatar-image" />
        ) : (
          <span className="avatar-initials" aria-hidden="true">
            {initials}
          </span>
        )}
        <span className="avatar-change">{uploading ? t("settings.uploading") : t("settings.change")}</span>
        <input
          type="file"
          className="visually-hidden"
          aria-label={t("settings.change")}
          accept="image/jpeg,image/png,image/webp"
          disabled={!rightsAccepted || uploading}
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
  );
}

function NameForm({ form }: { form: ReturnType<typeof useProfileForm> }) {
  const { t } = useAppLanguage();
  const { profile, setProfile, saveProfile, saving, uploading } = form;
  return (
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
        <button type="submit" className="button-primary" disabled={uploading || saving}>
          {saving ? t("settings.savingProfile") : t("settings.saveProfile")}
        </button>
        <button type="button" className="button-ghost" onClick={() => void getAccountClient().then(logout)}>
          {t("auth.logout")}
        </button>
      </div>
    </form>
  );
}

function LanguageForm({ form }: { form: ReturnType<typeof useLanguageForm> }) {
  const { t, languageNames, supportedLanguages } = useAppLanguage();
  return (
    <form className="settings-form" onSubmit={form.saveLanguage} aria-labelledby="settings-language">
      <h3 id="settings-language">{t("settings.language")}</h3>
      <p className="hint">{t("settings.languageHint")}</p>
      <select aria-label={t("settings.language")} value={form.selected} onChange={(e) => form.choose(e.target.value)}>
        {supportedLanguages.map((code) => (
          <option key={code} value={code}>
            {languageNames[code]}
          </option>
        ))}
      </select>
      <button type="submit" className="button-primary" disabled={form.saving}>
        {form.saving ? t("settings.savingLanguage") : t("settings.language")}
      </button>
    </form>
  );
}

function PasswordForm({ form }: { form: ReturnType<typeof usePasswordForm> }) {
  const { t } = useAppLanguage();
  return (
    <form className="settings-form" onSubmit={form.changePassword} noValidate aria-labelledby="settings-security">
      <h3 id="settings-security">{t("settings.security")}</h3>
      <p className="hint">{t("settings.securityHint")}</p>
      <label>
        {t("settings.newPassword")}
        <input
          type="password"
          required
          minLength={6}
          autoComplete="new-password"
          value={form.password}
          onChange={(e) => form.setPassword(e.target.value)}
        />
      </label>
      <label>
        {t("settings.confirmNewPassword")}
        <input
          type="password"
          required
          minLength={6}
          autoComplete="new-password"
          value={form.passwordAgain}
          onChange={(e) => form.setPasswordAgain(e.target.value)}
        />
      </label>
      <button type="submit" className="button-primary" disabled={form.saving}>
        {form.saving ? t("settings.savingPassword") : t("settings.updatePassword")}
      </button>
    </form>
  );
}

/** Picture, name, language and password: one notice under all four. */
export function ProfileSection({ userId, initial, language }: { userId: string; initial: ProfileForm; language: Language }) {
  const { t } = useAppLanguage();
  const slot = useNotice();
  const profileForm = useProfileForm(userId, initial, slot);
  const languageForm = useLanguageForm(userId, language, profileForm.profile, slot);
  const passwordForm = usePasswordForm(slot);
  return (
    <section className="settings-section" aria-labelledby="settings-profile">
      <h2 id="settings-profile">{t("settings.profile")}</h2>
      <AvatarRow form={profileForm} />
      <NameForm form={profileForm} />
      <LanguageForm form={languageForm} />
      <PasswordForm form={passwordForm} />
      <SlotMessage message={slot.notice} />
    </section>
  );
}
