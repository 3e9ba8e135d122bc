"use client";

import type { InputHTMLAttributes } from "react";
import { MultiSelect, type MultiSelectOption } from "@/components/MultiSelect";
import { yearInput, type BandcampFilterSettings, type BandcampSortKey } from "@/lib/bandcamp/filters";
import { useAppLanguage } from "@/lib/i18n/language";
import type { TextKey } from "@/lib/i18n/translate";

const sortLabels: Record<BandcampSortKey, TextKey> = {
  position: "bandcamp.position",
  year: "bandcamp.year",
  supporters: "bandcamp.people",
  artist: "bandcamp.artist",
  title: "bandcamp.releaseTitle",
};

export type ChangeSetting = <K extends keyof BandcampFilterSettings>(key: K, value: BandcampFilterSettings[K]) => void;

/** The filter panel: every field writes one setting. */
export function BandcampFilters({
  settings,
  change,
  locationOptions,
}: {
  settings: BandcampFilterSettings;
  change: ChangeSetting;
  locationOptions: readonly MultiSelectOption[];
}) {
  const { t } = useAppLanguage();
  const locationLabel = t("bandcamp.locationTag");
  return (
    <section className="bandcamp-filters">
      <label className="check">
        <input
          type="checkbox"
          checked={settings.filterWhileSearching}
          onChange={(event) => change("filterWhileSearching", event.target.checked)}
        />
        <span>
          {t("bandcamp.filterWhileSearching")}
          <small className="bandcamp-muted"> {t("bandcamp.filterWhileSearchingHint")}</small>
        </span>
      </label>
      <Field
        label={t("bandcamp.textFilter")}
        placeholder={t("bandcamp.textPlaceholder")}
        value={settings.query}
        onChange={(event) => change("query", event.target.value)}
      />
      <Field
        label={t("bandcamp.yearMin")}
        inputMode="numeric"
        placeholder="—"
        value={settings.yearMin}
        onChange={(event) => change("yearMin", yearInput(event.target.value))}
      />
      <Field
        label={t("bandcamp.yearMax")}
        inputMode="numeric"
        placeholder="—"
        value={settings.yearMax}
        onChange={(event) => change("yearMax", yearInput(event.target.value))}
      />
      <label className="check">
        <input type="checkbox" checked={settings.mentionedOnly} onChange={(event) => change("mentionedOnly", event.target.checked)} />
        <span>
          {t("bandcamp.includeTitleYears")}
          <small className="bandcamp-muted"> {t("bandcamp.includeTitleYearsHint")}</small>
        </span>
      </label>
      <Field
        label={t("bandcamp.peopleMin")}
        type="number"
        value={settings.peopleMin}
        disabled={settings.zeroOnly}
        onChange={(event) => change("peopleMin", event.target.value)}
      />
      <Field
        label={t("bandcamp.peopleMax")}
        type="number"
        value={settings.peopleMax}
        disabled={settings.zeroOnly}
        onChange={(event) => change("peopleMax", event.target.value)}
      />
      <Field
        label={t("bandcamp.maximumTags")}
        hint={t("bandcamp.maximumTagsHint")}
        type="number"
        min={1}
        value={settings.maximumTags}
        onChange={(event) => change("maximumTags", event.target.value)}
      />
      <label className="check">
        <input type="checkbox" checked={settings.zeroOnly} onChange={(event) => change("zeroOnly", event.target.checked)} />
        <span>{t("bandcamp.zeroOnly")}</span>
      </label>
      <label className="bandcamp-field">
        <span>{t("search.sortBy")}</span>
        <select value={settings.sortKey} onChange={(event) => change("sortKey", event.target.value as BandcampSortKey)}>
          {(Object.keys(sortLabels) as BandcampSortKey[]).map((key) => (
            <option key={key} value={key}>
              {t(sortLabels[key])}
            </option>
          ))}
        </select>
      </label>
      <label className="bandcamp-field">
        <span>{t("bandcamp.ascending")} / {t("bandcamp.descending")}</span>
        <select value={settings.ascending ? "asc" : "desc"} onChange={(event) => change("ascending", event.target.value === "asc")}>
          <option value="asc">{t("bandcamp.ascending")}</option>
          <option value="desc">{t("bandcamp.descending")}</option>
        </select>
      </label>
      <label className="bandcamp-field bandcamp-wide">
        <span>{t("bandcamp.excludeTagsPlaceholder")}</span>
        <input
          className="bandcamp-input"
          placeholder={t("bandcamp.excludeTagsPlaceholder")}
          value={settings.excludedTagsText}
          onChange={(event) => change("excludedTagsText", event.target.value)}
        />
        <small className="bandcamp-muted">{t("bandcamp.excludeTagsHint")}</small>
      </label>
      <div className="bandcamp-wide">
        <MultiSelect
          label={locationLabel}
          options={locationOptions}
          values={settings.selectedTagLocations}
          onChange={(values) => change("selectedTagLocations", values)}
          placeholder={t("search.filterSearch", { label: locationLabel.toLowerCase() })}
        />
      </div>
    </section>
  );
}

/** A labelled text field of the filter panel, with an optional hint below it. */
function Field({ label, hint, ...input }: { label: string; hint?: string } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className="bandcamp-field">
      <span>{label}</span>
      <input className="bandcamp-input" {...input} />
      {hint ? <small className="bandcamp-muted">{hint}</small> : null}
    </label>
  );
}
