"use client";

import { useRouter } from "next/navigation";
import { useEffect, useState, type FormEvent } from "react";
import { getAuthClient } from "@/lib/account/auth";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { useAuthSession } from "@/lib/account/session";
import { clearSessionEndedNotice, sessionEndedNotice } from "@/lib/account/sessionEnd";
import { isAdultAgeGroup, termsPolicyVersion, webAppUrl, type AgeGroup } from "@/lib/account/terms";
import { accountErrorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { appPathOrNull, appRoutes, navigateTo } from "@/lib/routes";
import { LoginBrand, LoginFields, ModeTabs, type LoginFieldValues, type Mode, type Notice } from "./LoginParts";


/** Where sign-in leads: the requested page of this application, else the search page. */
export function loginTarget(redirectTo: string | null): string {
  return appPathOrNull(redirectTo) ?? appRoutes.search;
}

const failedText = "The account service could not complete the request. Try again in a moment.";
const unreachableText = "Could not reach the account service. Check your connection and try again.";

/** What the page shows for a failed request. */
const failureText = (failure: unknown) => accountErrorText(failure, failedText, unreachableText);

function signInErrorText(failure: { message: string }): string {
  const lower = failure.message.toLowerCase();
  if (lower.includes("invalid login credentials") || lower.includes("invalid credentials"))
    return "The email or password is incorrect.";
  return failureText(failure);
}

const normalizeEmail = (email: string) => email.trim().toLowerCase();

const emptyFields: LoginFieldValues = { name: "", email: "", password: "", confirm: "", ageGroup: "", underage: false, accepted: false };

/** The form's state and its three requests: sign-in, recovery and sign-up. */
function useLoginForm(leave: () => void) {
  const [mode, setMode] = useState<Mode>("signin");
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [fields, setFields] = useState<LoginFieldValues>(emptyFields);
  const { t } = useAppLanguage();
  // Sent here because the service refused the session for good: say so until the next request.
  useEffect(() => {
    if (sessionEndedNotice()) setNotice({ kind: "error", text: t("auth.sessionEnded") });
  }, [t]);
  // Set once a request succeeded and the page is on its way to the target.
  const [leaving, setLeaving] = useState(false);
  const set = <K extends keyof LoginFieldValues>(key: K, value: LoginFieldValues[K]) => setFields((f) => ({ ...f, [key]: value }));
  const { name, email, password, confirm, ageGroup, accepted } = fields;

  // While a request runs (or its success navigates away) the form stays as it was sent.
  const locked = busy || leaving;

  const switchMode = (next: Mode) => {
    if (locked) return;
    setMode(next);
    setNotice(null);
    set("confirm", "");
    setRecovery(false);
  };

  const chooseAgeGroup = (value: AgeGroup) => {
    setFields((f) =>
      value === "under18"
        ? { ...f, ageGroup: value, accepted: false, underage: true, name: "", email: "", password: "", confirm: "" }
        : { ...f, ageGroup: value, accepted: false },
    );
  };

  const succeed = (text: string) => {
    setNotice({ kind: "success", text });
    setLeaving(true);
    leave();
  };

  const signIn = async () => {
    const { error } = await getAuthClient().signInWithPassword({ email: normalizeEmail(email), password });
    if (error) {
      setNotice({ kind: "error", text: signInErrorText(error) });
      return;
    }
    succeed("Signed in successfully.");
  };

  const sendRecovery = async () => {
    const { error } = await getAuthClient().resetPasswordForEmail(normalizeEmail(email), {
      redirectTo: `${webAppUrl}${appRoutes.resetPassword}`,
    });
    if (error) {
      setNotice({ kind: "error", text: failureText(error) });
      return;
    }
    setNotice({ kind: "success", text: "We sent you an email with a password recovery link." });
    setRecovery(false);
  };

  const signUp = async () => {
    if (!isAdultAgeGroup(ageGroup) || !accepted) {
      setNotice({ kind: "error", text: "Confirm your age group and accept the terms to continue." });
      return;
    }
    if (password !== confirm) {
      setNotice({ kind: "error", text: "The passwords do not match." });
      return;
    }
    const fullName = name.trim();
    const address = normalizeEmail(email);
    const { data, error } = await getAuthClient().signUp({
      email: address,
      password,
      options: {
        data: {
          full_name: fullName,
          signup_age_group: "18plus",
          signup_terms_accepted: true,
          signup_policy_version: termsPolicyVersion,
        },
      },
    });
    if (error) {
      setNotice({ kind: "error", text: failureText(error) });
      return;
    }
    if (data.user && data.session) {
      const client = await getAccountClient();
      const { error: profileError } = await client
        .from("profiles")
        .upsert({ id: data.user.id, email: address, full_name: fullName === "" ? null : fullName });
      if (profileError) console.warn("No se pudo sincronizar el perfil en profiles:", profileError.message);
      succeed("Your account has been created.");
      return;
    }
    setFields((f) => ({ ...f, password: "", confirm: "" }));
    setMode("signin");
    setRecovery(false);
    setNotice({ kind: "success", text: "Account created. Check your email to confirm your address." });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (locked) return;
    setBusy(true);
    setNotice(null);
    clearSessionEndedNotice();
    try {
      if (mode === "signup") await signUp();
      else if (recovery) await sendRecovery();
      else await signIn();
    } catch (failure) {
      setNotice({ kind: "error", text: failureText(failure) });
    } finally {
      setBusy(false);
    }
  };

  const toggleRecovery = () => {
    setRecovery((on) => !on);
    setNotice(null);
  };

  return { mode, recovery, busy, leaving, locked, notice, fields, set, switchMode, chooseAgeGroup, submit, toggleRecovery };
}

export function LoginPage() {
  const router = useRouter();
  // Read from the address when it is needed: the page then has no part that
  // must wait for the address, and the build writes it into the exported HTML.
  const target = () => loginTarget(new URLSearchParams(window.location.search).get("redirectTo"));
  const { loading, session } = useAuthSession();
  const form = useLoginForm(() => navigateTo(router, target(), "replace"));
  const { mode, recovery, busy, leaving, locked, notice, fields } = form;

  // After a sign-in the session is read again: the sent form stays until the page leaves.
  if (loading && !busy && !leaving) {
    return (
      <main className="login-screen">
        <p className="login-preparing">Preparing your workspace</p>
      </main>
    );
  }

  const adult = isAdultAgeGroup(fields.ageGroup) && !fields.underage;
  const signup = mode === "signup";
  const submitText = busy
    ? recovery && !signup
      ? "Sending..."
      : signup
        ? "Creating account..."
        : "Signing in..."
    : recovery && !signup
      ? "Send recovery link"
      : signup
        ? "Create account"
        : "Enter Grooveseek";
  const submitDisabled = locked || (signup && (!fields.accepted || fields.underage));
  const heading = signup ? "Create your profile" : recovery ? "Recover access" : "Welcome back";
  const subline = signup
    ? "Set up your access and start discovering."
    : recovery
      ? "Enter your email and we will send you a secure recovery link."
      : "Pick up where your last search session ended.";

  return (
    <main className="login-screen">
      <LoginBrand />

      <section className="login-panel">
        <p className="eyebrow">Member access</p>
        {session ? (
          <div className="login-session">
            <p>Your session is ready.</p>
            <div className="login-actions">
              <button type="button" className="button-primary" onClick={() => navigateTo(router, target(), "push")}>
                Open app
              </button>
              <button type="button" className="button-ghost" onClick={() => void logout({ auth: getAuthClient() })}>
                Sign out
              </button>
            </div>
          </div>
        ) : (
          <>
            <ModeTabs mode={mode} locked={locked} onSwitch={form.switchMode} />
            <div className="login-tabpanel" role="tabpanel" id="login-tabpanel" aria-labelledby={`login-tab-${mode}`}>
              <h2>{heading}</h2>
              <p>{subline}</p>
              <form onSubmit={form.submit} className="login-form" noValidate aria-busy={busy}>
                <LoginFields
                  fields={fields}
                  set={form.set}
                  chooseAgeGroup={form.chooseAgeGroup}
                  signup={signup}
                  adult={adult}
                  recovery={recovery}
                  locked={locked}
                  notice={notice}
                />
                <button type="submit" className="button-primary" disabled={submitDisabled}>
                  {submitText} ↗
                </button>
                {!signup ? (
                  <button type="button" className="button-link" disabled={locked} onClick={form.toggleRecovery}>
                    {recovery ? "Back to sign in" : "Recover access"}
                  </button>
                ) : null}
              </form>
            </div>
          </>
        )}
        <div className="login-footer">
          <strong>Secure desktop access</strong>
          <span>Your sensitive access data stays under your control.</span>
        </div>
      </section>
    </main>
  );
}
