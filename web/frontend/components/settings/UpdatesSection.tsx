"use client";

import { useState } from "react";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { useAction, useNotice } from "@/lib/useAction";
import { checkForAppUpdate, installAppUpdateOnce, installedAppUpdate, useUpdateInstallPhase, type AppUpdateState } from "@/lib/updates";
import { SlotMessage, Tile } from "./parts";

function useAppUpdate() {
  const { t } = useAppLanguage();
  const slot = useNotice();
  const check = useAction(slot);
  const install = useAction(slot);
  const [update, setUpdate] = useState<AppUpdateState | null>(null);

  const checkUpdates = () =>
    check.run(
      async () => {
        const answer = await checkForAppUpdate();
        setUpdate(answer);
        if (answer.installedVersion) return { kind: "info", text: t("settings.updateInstalled", { version: answer.installedVersion }) };
        if (!answer.configured) return { kind: "info", text: answer.message || t("settings.updaterNotConfigured") };
        if (!answer.available) return { kind: "info", text: answer.message || t("settings.upToDate") };
        const version = answer.version ?? "";
        const fallback = t(answer.required ? "settings.requiredUpdateFound" : "settings.updateFound", { version });
        return { kind: answer.required ? "error" : "success", text: answer.message || fallback };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.updateCheckError")) }),
    );

  const installUpdate = () =>
    install.run(
      async () => {
        if (await installAppUpdateOnce(update)) {
          return { kind: "success", text: t("settings.updateInstalled", { version: update?.version ?? "" }) };
        }
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.updateInstallError")) }),
    );

  return { update, notice: slot.notice, checking: check.busy, checkUpdates, installUpdate };
}

export function UpdatesSection() {
  const { t } = useAppLanguage();
  const installPhase = useUpdateInstallPhase();
  const { update: checked, notice, checking, checkUpdates, installUpdate } = useAppUpdate();
  const installing = installPhase === "installing";
  // Installed in this run (here or from the notice): the running and the installed version, before any check too.
  const update = installPhase === "installed" && !checked?.installedVersion ? (installedAppUpdate() ?? checked) : checked;
  const installed = update?.installedVersion ?? null;
  const updateStatus = !update
    ? "-"
    : installed
      ? t("settings.installedNextStart")
      : update.available
        ? update.required
          ? t("settings.requiredUpdate")
          : t("settings.optionalUpdate")
        : t("settings.noPendingUpdates");

  return (
    <section className="settings-section" aria-labelledby="settings-updates">
      <h2 id="settings-updates">{t("settings.desktopUpdates")}</h2>
      <p className="hint">{t("settings.desktopUpdatesHint")}</p>
      <div className="tiles">
        <Tile label={t("settings.currentVersion")} value={update?.currentVersion || "-"} />
      </div>
      <div className="settings-actions">
        <button type="button" className="button-primary" disabled={checking || installing} onClick={checkUpdates}>
          {checking ? t("settings.checkingUpdates") : t("settings.checkUpdates")}
        </button>
        <button type="button" className="button-ghost" disabled={installPhase !== "idle" || !update?.available} onClick={installUpdate}>
          {installing ? t("settings.installingUpdate") : t("settings.installUpdate")}
        </button>
      </div>
      <SlotMessage message={notice} />
      <div className="tiles">
        <Tile label={t("settings.installed")} value={installed || update?.currentVersion || "-"} />
        <Tile label={t("settings.detected")} value={update?.version || "-"} />
        <Tile label={t("settings.minimumRequired")} value={update?.minimumVersion || "-"} />
        <Tile label={t("settings.status")} value={updateStatus} />
      </div>
      {update && (update.available || installed) ? (
        <div className="update-box">
          <p>
            <strong>{installed ? t("settings.installed") : update.required ? t("settings.requiredUpdate") : t("settings.newVersionAvailable")}</strong>:{" "}
            {update.version ?? ""}
          </p>
          <p>
            {installPhase === "installed" || installed
              ? t("updates.installedDescription")
              : t(update.required ? "settings.requiredUpdateText" : "settings.optionalUpdateText", { version: update.version ?? "" })}
          </p>
          {update.notes ? <p className="update-notes">{update.notes}</p> : null}
          {update.diagnostic ? <p className="update-diagnostic">{update.diagnostic}</p> : null}
          {update.downloadUrl ? <p>{t("settings.installerFound", { url: update.downloadUrl })}</p> : null}
          {update.manifestUrl ? <p>Manifest: {update.manifestUrl}</p> : null}
        </div>
      ) : null}
    </section>
  );
}
