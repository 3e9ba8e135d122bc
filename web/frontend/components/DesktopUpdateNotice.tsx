"use client";

import { useEffect, useState } from "react";
import { errorText } from "@/lib/errorText";
import { useAppLanguage, useLanguageReady } from "@/lib/i18n/language";
import { checkForAppUpdate, installAppUpdateOnce, useUpdateInstallPhase, type AppUpdateState } from "@/lib/updates";

interface NoticeState {
  checking: boolean;
  update: AppUpdateState | null;
  error: string;
}

const startState: NoticeState = { checking: true, update: null, error: "" };

/** New-version notice over every page: a blocking overlay when the update is mandatory, else a banner. */
export function DesktopUpdateNotice() {
  const { language, t } = useAppLanguage();
  const languageReady = useLanguageReady();
  const [state, setState] = useState<NoticeState>(startState);
  const [dismissed, setDismissed] = useState(false);
  // Shared with the settings page; after a success it stays busy until the restart.
  const installing = useUpdateInstallPhase() !== "idle";

  useEffect(() => {
    if (!languageReady) return;
    let current = true;
    setState(startState);
    checkForAppUpdate().then(
      (update) => {
        if (!current) return;
        setDismissed(false);
        setState({ checking: false, update, error: "" });
      },
      (failure) => {
        if (!current) return;
        setState((s) => ({ ...s, checking: false, update: null, error: errorText(failure, t("settings.updateCheckError")) }));
      },
    );
    return () => {
      current = false;
    };
    // A change of language checks again; `t` changes with it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language, languageReady]);

  const install = async () => {
    setState((s) => ({ ...s, error: "" }));
    try {
      await installAppUpdateOnce();
    } catch (failure) {
      setState((s) => ({ ...s, error: errorText(failure, t("settings.updateInstallError")) }));
    }
  };

  const { checking, update, error } = state;
  if (checking || !update || !update.available) return null;

  const versions = [
    `${t("settings.installed")} ${update.currentVersion}`,
    `${t("settings.detected")} ${update.version ?? "-"}`,
  ];
  const boxes = (
    <>
      {update.notes ? <p className="update-notes">{update.notes}</p> : null}
      {update.diagnostic ? <p className="update-diagnostic">{update.diagnostic}</p> : null}
      {error ? (
        <p className="update-error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );

  if (update.required) {
    return (
      <div className="update-overlay" role="dialog" aria-modal="true" aria-labelledby="update-required-title">
        <div className="update-panel">
          <p className="eyebrow">{t("settings.requiredUpdate")}</p>
          <h2 id="update-required-title">{t("updates.installTitle", { version: update.version ?? "" })}</h2>
          <p>{t("updates.requiredDescription")}</p>
          <p className="update-versions">
            {[...versions, `${t("settings.minimumRequired")} ${update.minimumVersion ?? "-"}`].join(" · ")}
          </p>
          {boxes}
          <button type="button" className="button-primary" disabled={installing} onClick={install}>
            {installing ? t("settings.installingUpdate") : t("updates.updateNow")}
          </button>
        </div>
      </div>
    );
  }

  if (dismissed) return null;
  return (
    <div className="update-banner" role="status" aria-labelledby="update-optional-title">
      <p className="eyebrow">{t("settings.newVersionAvailable")}</p>
      <h2 id="update-optional-title">{t("updates.readyTitle", { version: update.version ?? "" })}</h2>
      <p>{t("updates.optionalDescription")}</p>
      <p className="update-versions">{versions.join(" · ")}</p>
      {boxes}
      <div className="update-actions">
        <button type="button" className="button-primary" disabled={installing} onClick={install}>
          {installing ? t("updates.preparing") : t("updates.install")}
        </button>
        <button type="button" className="button-ghost" disabled={installing} onClick={() => setDismissed(true)}>
          {t("updates.remindLater")}
        </button>
      </div>
    </div>
  );
}
