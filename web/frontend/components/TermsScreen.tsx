"use client";

import { useState } from "react";
import { getAuthClient } from "@/lib/account/auth";
import { getAccountClient } from "@/lib/account/client";
import { logout } from "@/lib/account/logout";
import { acceptTerms } from "@/lib/account/profile";
import { contactEmail, termsPageUrl } from "@/lib/account/terms";
import { useAppLanguage } from "@/lib/i18n/language";
import { ExternalLink } from "./ExternalLink";

const points = [
  " You may not share your account, reverse engineer the app or use it to scrape data in bulk.",
  " You must be at least 13 years of age to use Grooveseek.",
  ' The service is provided "as is". We are not liable for Discogs API changes or outages.',
  ` Governing law: Spain. Contact: ${contactEmail}`,
];

/** Shown instead of the application until the user accepts the terms. */
export function TermsScreen({ userId, onAccepted }: { userId: string; onAccepted: () => void }) {
  const { t } = useAppLanguage();
  const [ticked, setTicked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  const accept = async () => {
    setSaving(true);
    setFailed(false);
    try {
      await acceptTerms(await getAccountClient(), userId);
    } catch {
      // The screen stays until the acceptance is stored.
      setSaving(false);
      setFailed(true);
      return;
    }
    onAccepted();
  };

  return (
    <main className="terms-screen">
      <section className="terms-panel">
        <p className="eyebrow">Legal</p>
        <h1>Terms &amp; Conditions</h1>
        <p>Before using Grooveseek, you must read and accept our Terms and Conditions. Key points:</p>
        <ul className="terms-points">
          {points.map((point, index) => (
            <li key={index}>·{point}</li>
          ))}
        </ul>
        <ExternalLink href={termsPageUrl} className="terms-link">
          Read the full Terms and Conditions →
        </ExternalLink>
        <label className="check">
          <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
          I have read and accept the Terms and Conditions and Privacy Policy of Grooveseek.
        </label>
        {failed && (
          <p className="notice-error" role="alert">
            {t("terms.notSaved")}
          </p>
        )}
        <div className="terms-actions">
          <button type="button" className="button-primary" disabled={!ticked || saving} onClick={accept}>
            {saving ? "Saving…" : "Accept and continue"}
          </button>
          <button type="button" className="button-ghost" onClick={() => void logout({ auth: getAuthClient() })}>
            {t("auth.logout")}
          </button>
        </div>
      </section>
    </main>
  );
}
