"use client";

import { useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/errorText";
import { useAppLanguage, useLanguageReady } from "@/lib/i18n/language";
import { checkForAppUpdate, installAppUpdateOnce, useUpdateInstallPhase, type AppUpdateState } from "@/lib/updates";

interface NoticeState {
  checking: boolean;
  update: AppUpdateState | null;
  error: string;
}

const startState: NoticeState = { checking: true, update: null, error: "" };

const focusable = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Keeps keyboard focus inside a modal element while it is shown: focus starts
 * on `first`, Tab and Shift+Tab wrap around inside, and focus that lands
 * outside (a click behind, a script) is brought back.
 */
function useFocusTrap(active: boolean) {
  const container = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!active) return;
    const box = container.current;
    if (!box) return;
    const home = () => (first.current && !first.current.disabled ? first.current : box).focus();
    home();
    const keepInside = (event: FocusEvent) => {
      if (event.target instanceof Node && !box.contains(event.target)) home();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      event.preventDefault();
      const items = [...box.querySelectorAll<HTMLElement>(focusable)];
      if (items.length === 0) return box.focus();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
      items[next].focus();
    };
    document.addEventListener("focusin", keepInside);
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("focusin", keepInside);
      document.removeEventListener("keydown", onKeyDown, true);
    };
  }, [active]);
  return { container, first };
}

/** New-version notice over every page: a blocking overlay when the update is mandatory, else a banner. */
export function DesktopUpdateNotice() {
  const { language, t } = useAppLanguage();
  const languageReady = useLanguageReady();
  const [state, setState] = useState<NoticeState>(startState);
  const [dismissed, setDismissed] = useState(false);
  // Shared with the settings page; after a success it stays installed until the restart.
  const phase = useUpdateInstallPhase();
  const installing = phase === "installing";
  const installed = phase === "installed";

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
      await installAppUpdateOnce(state.update);
    } catch (failure) {
      setState((s) => ({ ...s, error: errorText(failure, t("settings.updateInstallError")) }));
    }
  };

  const { checking, update, error } = state;
  const blocking = !checking && !!update?.available && update.required;
  const trap = useFocusTrap(blocking);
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

  if (installed && !update.required) {
    // Nothing is left to do: a small note out of the page's flow, so the window keeps its layout.
    if (dismissed) return null;
    return (
      <div className="update-installed" role="status" aria-labelledby="update-installed-title">
        <h2 id="update-installed-title">{t("updates.installedTitle", { version: update.version ?? "" })}</h2>
        <p>{t("updates.installedDescription")}</p>
        <button type="button" className="button-ghost" onClick={() => setDismissed(true)}>
          {t("updates.close")}
        </button>
      </div>
    );
  }

  if (update.required) {
    return (
      <div
        className="update-overlay"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-required-title"
        ref={trap.container}
        tabIndex={-1}
      >
        <div className="update-panel">
          <p className="eyebrow">{t("settings.requiredUpdate")}</p>
          <h2 id="update-required-title">
            {t(installed ? "updates.installedTitle" : "updates.installTitle", { version: update.version ?? "" })}
          </h2>
          <p>{t(installed ? "updates.installedDescription" : "updates.requiredDescription")}</p>
          <p className="update-versions">
            {[...versions, `${t("settings.minimumRequired")} ${update.minimumVersion ?? "-"}`].join(" · ")}
          </p>
          {boxes}
          {installed ? null : (
            <button type="button" className="button-primary" disabled={installing} onClick={install} ref={trap.first}>
              {installing ? t("settings.installingUpdate") : t("updates.updateNow")}
            </button>
          )}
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
