"use client";

import { useState } from "react";
import { getAccountClient } from "@/lib/account/client";
import { useAppLanguage } from "@/lib/i18n/language";
import { enrichmentSettingKey, writeAppSetting } from "@/lib/records";
import { useAction, useNotice } from "@/lib/useAction";
import { SlotMessage } from "./parts";

function useEnrichmentSwitch(initial: boolean) {
  const { t } = useAppLanguage();
  const slot = useNotice();
  const action = useAction(slot);
  const [enrichmentOn, setEnrichmentOn] = useState(initial);

  const toggle = () => {
    const next = !enrichmentOn;
    return action.run(
      async () => {
        await writeAppSetting(await getAccountClient(), enrichmentSettingKey, next ? "true" : "false");
        setEnrichmentOn(next);
        return null;
      },
      () => ({ kind: "error", text: t("settings.enrichmentError") }),
      { keepNotice: true },
    );
  };

  return { enrichmentOn, toggle, busy: action.busy, notice: slot.notice };
}

/** The administrators' switch of the trusted raters' enrichment. */
export function AdminSection({ enrichmentOn: initial }: { enrichmentOn: boolean }) {
  const { t } = useAppLanguage();
  const { enrichmentOn, toggle, busy, notice } = useEnrichmentSwitch(initial);
  return (
    <section className="settings-section" aria-labelledby="settings-admin">
      <h2 id="settings-admin">{t("settings.trustedRatersEnrichment")}</h2>
      <p className="hint">{t("settings.trustedRatersEnrichmentHint")}</p>
      <button
        type="button"
        role="switch"
        aria-checked={enrichmentOn}
        aria-labelledby="settings-admin"
        className={enrichmentOn ? "switch on" : "switch"}
        disabled={busy}
        onClick={toggle}
      >
        <span aria-hidden="true" />
      </button>
      <p>
        {t("settings.currentStatus")}: {enrichmentOn ? t("settings.active") : t("settings.disabled")}
      </p>
      <SlotMessage message={notice} />
    </section>
  );
}
