"use client";

import { useRef, type KeyboardEvent } from "react";
import { ExternalLink } from "@/components/ExternalLink";
import { privacyPageUrl, termsPageUrl, type AgeGroup } from "@/lib/account/terms";

export type Mode = "signin" | "signup";
const modes: { mode: Mode; label: string }[] = [
  { mode: "signin", label: "Sign in" },
  { mode: "signup", label: "Create account" },
];
export type Notice = { kind: "error" | "success"; text: string } | null;

export function LoginBrand() {
  return (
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
      <img className="login-logo" src="/logo.png" alt="Grooveseek" width={160} height={160} />
      <p className="login-ready">Discovery engine ready</p>
    </section>
  );
}

/** The two tabs; arrow keys, Home and End move between them and choose the one reached. */
export function ModeTabs({ mode, locked, onSwitch }: { mode: Mode; locked: boolean; onSwitch: (mode: Mode) => void }) {
  const tabRefs = useRef<Record<Mode, HTMLButtonElement | null>>({ signin: null, signup: null });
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
    onSwitch(modes[to].mode);
    tabRefs.current[modes[to].mode]?.focus();
  };
  return (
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
          onClick={() => onSwitch(m)}
          onKeyDown={onTabKey}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export interface LoginFieldValues {
  name: string;
  email: string;
  password: string;
  confirm: string;
  ageGroup: AgeGroup;
  underage: boolean;
  accepted: boolean;
}

/** The form's fields for the mode, and its notice. */
export function LoginFields({
  fields,
  set,
  chooseAgeGroup,
  signup,
  adult,
  recovery,
  locked,
  notice,
}: {
  fields: LoginFieldValues;
  set: <K extends keyof LoginFieldValues>(key: K, value: LoginFieldValues[K]) => void;
  chooseAgeGroup: (value: AgeGroup) => void;
  signup: boolean;
  adult: boolean;
  recovery: boolean;
  locked: boolean;
  notice: Notice;
}) {
  const { name, email, password, confirm, ageGroup, underage, accepted } = fields;
  return (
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
          <input value={name} placeholder="Your name" onChange={(e) => set("name", e.target.value)} />
        </label>
      ) : null}
      {!signup || adult ? (
        <label>
          Email
          <input type="email" value={email} autoComplete="email" onChange={(e) => set("email", e.target.value)} />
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
            onChange={(e) => set("password", e.target.value)}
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
            onChange={(e) => set("confirm", e.target.value)}
          />
        </label>
      ) : null}
      {signup && adult ? (
        <div className="login-terms">
          <label className="check">
            <input type="checkbox" checked={accepted} onChange={(e) => set("accepted", e.target.checked)} />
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
  );
}
