"use client";

import { useRouter } from "next/navigation";
import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { getAuthClient, loadAccountClient } from "@/lib/account/auth";
import { logout } from "@/lib/account/logout";
import { useAuthSession } from "@/lib/account/session";
import {
  isAdultAgeGroup,
  privacyPageUrl,
  termsPageUrl,
  termsPolicyVersion,
  webAppUrl,
  type AgeGroup,
} from "@/lib/account/terms";
import { accountErrorText } from "@/lib/errorText";
import { appPathOrNull, appRoutes, navigateTo } from "@/lib/routes";
import { ExternalLink } from "./ExternalLink";

type Mode = "signin" | "signup";
const modes: { mode: Mode; label: string }[] = [
  { mode: "signin", label: "Sign in" },
  { mode: "signup", label: "Create account" },
];
type Notice = { kind: "error" | "success"; text: string } | null;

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

export function LoginPage() {
  const router = useRouter();
  // Read from the address when it is needed: the page then has no part that
  // must wait for the address, and the build writes it into the exported HTML.
  const target = () => loginTarget(new URLSearchParams(window.location.search).get("redirectTo"));
  const { loading, session } = useAuthSession();

  const [mode, setMode] = useState<Mode>("signin");
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [ageGroup, setAgeGroup] = useState<AgeGroup>("");
  const [underage, setUnderage] = useState(false);
  const [accepted, setAccepted] = useState(false);
  // Set once a request succeeded and the page is on its way to the target.
  const [leaving, setLeaving] = useState(false);
  const tabRefs = useRef<Record<Mode, HTMLButtonElement | null>>({ signin: null, signup: null });

  // After a sign-in the session is read again: the sent form stays until the page leaves.
  if (loading && !busy && !leaving) {
    return (
      <main className="login-screen">
        <p className="login-preparing">Preparing your workspace</p>
      </main>
    );
  }

  // While a request runs (or its success navigates away) the form stays as it was sent.
  const locked = busy || leaving;

  const switchMode = (next: Mode) => {
    if (locked) return;
    setMode(next);
    setNotice(null);
    setConfirm("");
    setRecovery(false);
  };

  const chooseAgeGroup = (value: AgeGroup) => {
    setAgeGroup(value);
    setAccepted(false);
    if (value === "under18") {
      setUnderage(true);
      setName("");
      setEmail("");
      setPassword("");
      setConfirm("");
    }
  };

  const signIn = async () => {
    const { error } = await getAuthClient().signInWithPassword({ email: normalizeEmail(email), password });
    if (error) {
      setNotice({ kind: "error", text: signInErrorText(error) });
      return;
    }
    setNotice({ kind: "success", text: "Signed in successfully." });
    setLeaving(true);
    navigateTo(router, target(), "replace");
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
      const client = await loadAccountClient();
      const { error: profileError } = await client
        .from("profiles")
        .upsert({ id: data.user.id, email: address, full_name: fullName === "" ? null : fullName });
      if (profileError) console.warn("No se pudo sincronizar el perfil en profiles:", profileError.message);
      setNotice({ kind: "success", text: "Your account has been created." });
      setLeaving(true);
      navigateTo(router, target(), "replace");
      return;
    }
    setPassword("");
    setConfirm("");
    setMode("signin");
    setRecovery(false);
    setNotice({ kind: "success", text: "Account created. Check your email to confirm your address." });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (locked) return;
    setBusy(true);
    setNotice(null);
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

  const adult = isAdultAgeGroup(ageGroup) && !underage;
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
  const submitDisabled = locked || (signup && (!accepted || underage));

  const heading = signup ? "Create your profile" : recovery ? "Recover access" : "Welcome back";
  // Arrow keys, Home and End move between the tabs and choose the one reached.
  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    const at = modes.findIndex((m) => m.mode === mode);
    const to =
      event.key === "ArrowRight" || event.key === "ArrowDown"
        ? (at + 1) % modes.length
        : event.key === "ArrowLeft" || event.key === "ArrowUp"
          ? (at + modes.length - 1) % modes.length
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? modes.length - 1
              : -1;
    if (to < 0) return;
    event.preventDefault();
    if (locked) return;
    switchMode(modes[to].mode);
    tabRefs.current[modes[to].mode]?.focus();
  };

  const subline = signup
    ? "Set up your access and start discovering."
    : recovery
      ? "Enter your email and we will send you a secure recovery link."
      : "Pick up where your last search session ended.";

  return (
    <main className="login-screen">
      <section className="login-brand">
        <div className="login-mark">
          <span className="badge">GS</span>
          <div>
            <strong>GROOVESEEK</strong>
            <span>Desktop discovery workflow</span>
          </div>
        </div>
        <p className="eyebrow">Enter the workflow</p>
        <h1 className="login-title">
          <span>DIG</span>
          <span>DEEPER.</span>
        </h1>
        <p>
          Your space for music discovery, context and focused search. Return to your session or create an account to
          get started.
        </p>
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img className="login-logo" src="/logo.png" alt="Grooveseek" width={160} height={160} />
        <p className="login-ready">Discovery engine ready</p>
      </section>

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
            <div className="login-tabs" role="tablist" aria-label="Member access">
              {modes.map(({ mode: m, label }) => (
                <button
                  key={m}
                  type="button"
                  role="tab"
                  id={`login-tab-${m}`}
                  aria-controls="login-tabpanel"
                  aria-selected={mode === m}
                  tabIndex={mode === m ? 0 : -1}
                  disabled={locked && mode !== m}
                  ref={(el) => {
                    tabRefs.current[m] = el;
                  }}
                  onClick={() => switchMode(m)}
                  onKeyDown={onTabKey}
                >
                  {label}
                </button>
              ))}
            </div>
            <div className="login-tabpanel" role="tabpanel" id="login-tabpanel" aria-labelledby={`login-tab-${mode}`}>
              <h2>{heading}</h2>
              <p>{subline}</p>
              <form onSubmit={submit} className="login-form" noValidate aria-busy={busy}>
                <fieldset className="login-fields" disabled={locked}>
                  {signup ? (
                    <label>
                      Age group
                      <select
                        value={ageGroup}
                        disabled={underage}
                        onChange={(e) => chooseAgeGroup(e.target.value as AgeGroup)}
                      >
                        <option value="">Choose your age group</option>
                        <option value="under18">Under 18</option>
                        <option value="18plus">18 or older</option>
                      </select>
                    </label>
                  ) : null}
                  {signup && underage ? (
                    <p className="notice notice-error" role="alert">
                      You must be 18 or older to create an account.
                    </p>
                  ) : null}
                  {signup && adult ? (
                    <label>
                      Name
                      <input value={name} placeholder="Your name" onChange={(e) => setName(e.target.value)} />
                    </label>
                  ) : null}
                  {!signup || adult ? (
                    <label>
                      Email
                      <input type="email" value={email} autoComplete="email" onChange={(e) => setEmail(e.target.value)} />
                    </label>
                  ) : null}
                  {!signup || adult ? (
                    <label>
                      Password
                      <input
                        type="password"
                        value={password}
                        minLength={signup ? 6 : undefined}
                        placeholder={signup ? "At least 6 characters" : undefined}
                        disabled={!signup && recovery}
                        autoComplete={signup ? "new-password" : "current-password"}
                        onChange={(e) => setPassword(e.target.value)}
                      />
                    </label>
                  ) : null}
                  {signup && adult ? (
                    <label>
                      Confirm password
                      <input
                        type="password"
                        value={confirm}
                        minLength={6}
                        placeholder="Repeat your password"
                        autoComplete="new-password"
                        onChange={(e) => setConfirm(e.target.value)}
                      />
                    </label>
                  ) : null}
                  {signup && adult ? (
                    <div className="login-terms">
                      <label className="check">
                        <input type="checkbox" checked={accepted} onChange={(e) => setAccepted(e.target.checked)} />
                        <span>
                          I accept the <ExternalLink href={termsPageUrl}>terms of service</ExternalLink>.
                        </span>
                      </label>
                      <p>
                        Learn how we handle your data in our <ExternalLink href={privacyPageUrl}>privacy policy</ExternalLink>.
                      </p>
                    </div>
                  ) : null}
                  {notice ? (
                    <p className={`notice notice-${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"}>
                      {notice.text}
                    </p>
                  ) : null}
                </fieldset>
                <button type="submit" className="button-primary" disabled={submitDisabled}>
                  {submitText} ↗
                </button>
                {!signup ? (
                  <button
                    type="button"
                    className="button-link"
                    disabled={locked}
                    onClick={() => {
                      setRecovery((on) => !on);
                      setNotice(null);
                    }}
                  >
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
