"use client";

import { useRouter } from "next/navigation";
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { Session } from "@supabase/supabase-js";
import { getAccountClient } from "@/lib/account/client";
import { accountErrorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";
import { appRoutes, navigateTo } from "@/lib/routes";

// A notice holds a text key when it is ours, so a change of language redraws it.
// A failure is kept as it came and worded when drawn, for the same reason.
type Notice = { kind: "error" | "success"; key?: TextKey; failure?: unknown } | null;

const minimumLength = 6;
const redirectDelayMs = 1_200;

/** Reads the recovery link in the address into a session; null when it gives none. */
async function recoverySession(): Promise<Session | null> {
  const client = await getAccountClient();
  const url = new URL(window.location.href);
  const code = url.searchParams.get("code");
  if (code) {
    const { data, error } = await client.auth.exchangeCodeForSession(code);
    return error ? null : data.session;
  }
  const fragment = new URLSearchParams(url.hash.replace(/^#/, ""));
  const accessToken = fragment.get("access_token");
  const refreshToken = fragment.get("refresh_token");
  if (accessToken && refreshToken) {
    const { data, error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
    return error ? null : data.session;
  }
  const { data, error } = await client.auth.getSession();
  return error ? null : data.session;
}

function PasswordField(props: { label: string; value: string; disabled: boolean; onChange: (value: string) => void }) {
  return (
    <label>
      {props.label}
      <input
        type="password"
        value={props.value}
        disabled={props.disabled}
        autoComplete="new-password"
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

export function ResetPasswordPage() {
  const router = useRouter();
  const { t } = useAppLanguage();
  const [ready, setReady] = useState(false);
  const [saving, setSaving] = useState(false);
  // The password is changed: nothing more to send while the page moves on.
  const [done, setDone] = useState(false);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [notice, setNotice] = useState<Notice>(null);
  const redirectTimer = useRef<number | null>(null);

  useEffect(() => {
    let alive = true;
    recoverySession()
      .catch(() => null)
      .then((session) => {
        if (!alive) return;
        if (!session) {
          setNotice({ kind: "error", key: "resetPassword.invalidLink" });
          return;
        }
        window.history.replaceState(window.history.state, "", window.location.pathname);
        setReady(true);
      });
    return () => {
      alive = false;
      if (redirectTimer.current !== null) window.clearTimeout(redirectTimer.current);
    };
    // The link is read once, when the page opens.
  }, []);

  const failureText = (failure: unknown) =>
    accountErrorText(failure, t("settings.passwordUpdateError"), t("auth.connectionError"));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready || saving || done) return;
    if (password.length < minimumLength) {
      setNotice({ kind: "error", key: "resetPassword.tooShort" });
      return;
    }
    if (password !== confirm) {
      setNotice({ kind: "error", key: "resetPassword.mismatch" });
      return;
    }
    setSaving(true);
    setNotice(null);
    try {
      const { error } = await (await getAccountClient()).auth.updateUser({ password });
      if (error) {
        setNotice({ kind: "error", failure: error });
        return;
      }
      setDone(true);
      setNotice({ kind: "success", key: "resetPassword.success" });
      redirectTimer.current = window.setTimeout(() => navigateTo(router, appRoutes.login, "replace"), redirectDelayMs);
    } catch (failure) {
      setNotice({ kind: "error", failure });
    } finally {
      setSaving(false);
    }
  };

  const disabled = !ready || saving || done;
  return (
    <main className="reset-screen">
      <section className="reset-panel">
        <p className="eyebrow">{t("resetPassword.security")}</p>
        <h1>{t("resetPassword.title")}</h1>
        <p>{t("resetPassword.description")}</p>
        <form onSubmit={submit} className="login-form" noValidate>
          <PasswordField label={t("resetPassword.newPassword")} value={password} disabled={disabled} onChange={setPassword} />
          <PasswordField label={t("resetPassword.confirmPassword")} value={confirm} disabled={disabled} onChange={setConfirm} />
          {notice ? (
            <p className={`notice notice-${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"}>
              {notice.key ? t(notice.key) : failureText(notice.failure)}
            </p>
          ) : null}
          <button type="submit" className="button-primary" disabled={disabled}>
            {!ready ? t("resetPassword.validating") : saving ? t("resetPassword.saving") : t("resetPassword.submit")}
          </button>
        </form>
      </section>
    </main>
  );
}
