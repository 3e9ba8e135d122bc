"use client";

import { useState } from "react";
import { errorText } from "@/lib/errorText";
import { useAppLanguage } from "@/lib/i18n/language";
import { deleteLocalCatalogDsn, deleteLocalDiscogsToken, saveLocalCatalogDsn, saveLocalDiscogsToken } from "@/lib/search/credentials";
import { catalogServerUrl } from "@/lib/search/engines";
import { useAction, useNotice } from "@/lib/useAction";
import { SlotMessage } from "./parts";

const dsnPlaceholder = "postgresql://usuario:contrasena@localhost:5432/discogs_catalog";

/** A secret kept in the system's keyring: the field's text and whether one is stored. */
export interface StoredSecret {
  value: string;
  stored: boolean;
}

function useDiscogsToken(userId: string, initial: StoredSecret) {
  const { t } = useAppLanguage();
  const slot = useNotice();
  const action = useAction(slot);
  const [token, setToken] = useState(initial.value);
  const [hasToken, setHasToken] = useState(initial.stored);

  const saveToken = () =>
    action.run(
      async () => {
        if (!userId) throw new Error(t("settings.userIdentificationError"));
        await saveLocalDiscogsToken(userId, token);
        setHasToken(token.trim() !== "");
        return { kind: "success", text: t("settings.tokenSaved") };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.saveError")) }),
    );

  const deleteToken = () =>
    action.run(
      async () => {
        await deleteLocalDiscogsToken(userId);
        setToken("");
        setHasToken(false);
        return { kind: "success", text: t("settings.tokenDeleted") };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.deleteError")) }),
    );

  return { token, setToken, hasToken, saveToken, deleteToken, busy: action.busy, notice: slot.notice };
}

function useCatalogDsn(initial: StoredSecret) {
  const { t } = useAppLanguage();
  const slot = useNotice();
  const action = useAction(slot);
  const [dsn, setDsn] = useState(initial.value);
  const [hasDsn, setHasDsn] = useState(initial.stored);

  const saveDsn = () =>
    action.run(
      async () => {
        await saveLocalCatalogDsn(dsn);
        setHasDsn(dsn.trim() !== "");
        return { kind: "success", text: t("settings.catalogSaved") };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.catalogSaveError")) }),
    );

  const deleteDsn = () =>
    action.run(
      async () => {
        await deleteLocalCatalogDsn();
        setDsn("");
        setHasDsn(false);
        return { kind: "success", text: t("settings.catalogDeleted") };
      },
      (failure) => ({ kind: "error", text: errorText(failure, t("settings.catalogDeleteError")) }),
    );

  return { dsn, setDsn, hasDsn, saveDsn, deleteDsn, busy: action.busy, notice: slot.notice };
}

export function DiscogsTokenSection({ userId, initial }: { userId: string; initial: StoredSecret }) {
  const { t } = useAppLanguage();
  const { token, setToken, hasToken, saveToken, deleteToken, busy, notice } = useDiscogsToken(userId, initial);
  return (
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
        <button type="button" className="button-primary" disabled={busy} onClick={saveToken}>
          {busy ? t("settings.saving") : t("settings.saveToken")}
        </button>
        <button type="button" className="button-ghost" disabled={busy || !hasToken} onClick={deleteToken}>
          {t("settings.delete")}
        </button>
      </div>
      <SlotMessage message={notice} />
    </section>
  );
}

export function CatalogSection({ initial }: { initial: StoredSecret }) {
  const { t } = useAppLanguage();
  const { dsn, setDsn, hasDsn, saveDsn, deleteDsn, busy, notice } = useCatalogDsn(initial);
  return (
    <section className="settings-section" aria-labelledby="settings-catalog">
      <h2 id="settings-catalog">{t("settings.catalog")}</h2>
      <p className="hint">{t(catalogServerUrl ? "settings.catalogHint" : "settings.catalogHintNoServer")}</p>
      <label>
        {t("settings.localDsn")}
        <input type="password" autoComplete="off" value={dsn} placeholder={dsnPlaceholder} onChange={(e) => setDsn(e.target.value)} />
      </label>
      <p>
        {t("settings.localStatus")}: {hasDsn ? t("settings.configured") : t("settings.pending")}
      </p>
      <p>
        {catalogServerUrl ? `${t("settings.fallbackApi")}: ${catalogServerUrl}` : t("settings.noCatalogServer")}
      </p>
      <div className="settings-actions">
        <button type="button" className="button-primary" disabled={busy} onClick={saveDsn}>
          {busy ? t("settings.saving") : t("settings.saveLocalConnection")}
        </button>
        <button type="button" className="button-ghost" disabled={busy || !hasDsn} onClick={deleteDsn}>
          {t("settings.delete")}
        </button>
      </div>
      <SlotMessage message={notice} />
      <p className="hint">{t("settings.catalogLiveHint")}</p>
    </section>
  );
}
