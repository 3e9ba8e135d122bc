import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { dictionary } from "@/lib/i18n/dictionary";
import { pageText, setPageLanguage } from "@/lib/i18n/pageText";
import { translate } from "@/lib/i18n/translate";
import { finishedText } from "@/lib/search/searchStore";
import texts from "./interface_texts.json";

describe("interface text tables", () => {
  // Our own additions beyond the listed texts.
  const ownKeys = [
    "auth.connectionError",
    "search.csvError",
    "search.invalidNumber",
    "search.wholeNumber",
    "terms.notSaved",
    "auth.sessionEnded",
    "csv.saveFailed",
    "csv.downloadsFolder",
    "csv.reason.notFolder",
    "csv.reason.denied",
    "csv.reason.full",
    "csv.reason.missing",
    "csv.reason.other",
    "raters.nameTooLong",
    "sellers.searchResultsHeading",
    "search.status.idle",
    "search.status.expired",
    "search.status.stopped",
    "search.status.finished",
    "search.status.connectingCatalog",
    "search.status.connecting",
    "search.status.connectionError",
    "search.status.resuming",
    "search.status.resumeError",
    "search.status.savedFiltersError",
    "search.status.progress",
    "search.engine.discogs-live",
    "search.engine.catalog-local",
    "search.engine.catalog-hybrid",
    "nav.trustedRaters",
    "nav.chat",
    "search.trustedRaters",
    "settings.updaterNotConfigured",
    "settings.upToDate",
    "settings.requiredUpdateFound",
    "settings.updateFound",
    "settings.requiredUpdateText",
    "settings.optionalUpdateText",
    "settings.installerFound",
    "settings.avatarUpdated",
    "settings.profileUpdated",
    "settings.passwordTooShort",
    "settings.passwordMismatch",
    "settings.tokenSaved",
    "settings.tokenDeleted",
    "settings.catalogSaved",
    "settings.catalogDeleted",
    "updates.checkError",
    "updates.installError",
    "sellers.recordCount",
    "sellers.downloadCounts",
    "sellers.pageLimit",
    "sellers.pageLimitShort",
    "sellers.readyToSearch",
    "sellers.noPrice",
    "run.nativeFailure",
    "run.nativeStartFailure",
    "run.stallFirstWait",
    "run.stallInProgress",
    "run.stallStarted",
    "run.engine.discogs-live",
    "run.engine.catalog-local",
    "run.engine.catalog-hybrid",
    "run.renewalTimeout",
    "run.missingToken",
    "run.remoteFirstWait",
    "run.remoteInProgress",
    "run.remoteStarted",
    "run.remoteFailure",
    "run.remoteStartFailure",
    "run.sellerFirstWait",
    "run.sellerInProgress",
    "run.sellerStarted",
    "run.sellerFailure",
    "run.sellerStartFailure",
    "run.verifyFailure",
    "run.verifyStartFailure",
    "credentials.tokenLoadError",
    "credentials.tokenSaveError",
    "credentials.tokenDeleteError",
    "credentials.dsnLoadError",
    "credentials.dsnSaveError",
    "credentials.dsnDeleteError",
    "search.noCatalogServer",
    "settings.noCatalogServer",
    "settings.catalogHintNoServer",
    "search.noMatchesTitle",
    "search.noMatchesHint",
    "settings.updateInstalled",
    "updates.installedTitle",
    "updates.installedDescription",
    "updates.close",
    "settings.installedNextStart",
  ];

  it("hold exactly the keys the pages read, in the same order in both languages", () => {
    const es = Object.keys(dictionary.es);
    const en = Object.keys(dictionary.en);
    expect(es).toEqual(en);
    expect([...es].sort()).toEqual([...texts.keys, ...ownKeys].sort());
    expect(es).toHaveLength(356 + ownKeys.length);
  });

  it("hold no empty or multi-line value, and the same placeholders in both languages", () => {
    const placeholders = (v: string) => [...v.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(dictionary.en) as (keyof typeof dictionary.en)[]) {
      const es: string = dictionary.es[key];
      const en: string = dictionary.en[key];
      expect(es.trim(), key).not.toBe("");
      expect(en.trim(), key).not.toBe("");
      expect(`${es}${en}`, key).not.toMatch(/\n/);
      expect(placeholders(es), key).toEqual(placeholders(en));
    }
  });

  it.each(texts.fixed)("$key has its fixed values", ({ key, es, en }) => {
    expect(translate("es", key)).toBe(es);
    expect(translate("en", key)).toBe(en);
  });
});

describe("texts the pages put before a colon", () => {
  const frontend = path.resolve(__dirname, "../../../web/frontend");
  // `t("key")}: …` or `${t("key")}: …` in the page sources: the text is a label, not a sentence.
  const labels = new Set<string>();
  for (const folder of ["app", "components", "lib"]) {
    for (const entry of readdirSync(path.join(frontend, folder), { recursive: true, withFileTypes: true })) {
      if (!entry.isFile() || !/\.tsx?$/.test(entry.name)) continue;
      const source = readFileSync(path.join(entry.parentPath, entry.name), "utf8");
      for (const match of source.matchAll(/\bt\("([A-Za-z0-9._-]+)"\)\}?: /g)) labels.add(match[1]);
    }
  }

  it("are found in the sources", () => {
    expect([...labels]).toEqual(expect.arrayContaining(["settings.fallbackApi", "settings.localStatus", "search.styles"]));
  });

  it.each([...labels].sort())("%s ends without a full stop or colon in both languages", (key) => {
    for (const language of ["es", "en"] as const) {
      const text = translate(language, key as keyof typeof dictionary.en);
      expect(text, `${language} ${key}`).not.toMatch(/[.:…]\s*$/);
    }
  });
});

describe("translate", () => {
  it.each([
    ["en", "updates.readyTitle", { version: "0.2.0" }, "Grooveseek 0.2.0 is ready"],
    ["en", "updates.readyTitle", undefined, "Grooveseek {version} is ready"],
    ["en", "search.pageOf", { page: 3 }, "Page 3 of {total}"],
    ["en", "search.pageOf", { page: 0, total: null }, "Page 0 of {total}"],
    ["es", "search.pageOf", { page: 1, total: 2 }, "Pagina 1 de 2"],
    ["en", "bandcamp.showing", { from: 1, to: 100, total: 250 }, "Showing 1–100 of 250"],
    ["en", "recentSearches.results", { count: false }, "false results"],
    ["en", "no.such.key", { count: 1 }, "no.such.key"],
    ["es", "no.such.key", undefined, "no.such.key"],
    ["en", "constructor", undefined, "constructor"],
  ] as const)("%s %s %j gives %j", (language, key, params, expected) => {
    expect(translate(language, key, params as Record<string, unknown> | undefined)).toBe(expected);
  });

  it("falls back to English for a key missing in the chosen table", () => {
    const table = dictionary.es as Record<string, string>;
    const saved = table["common.loading"];
    delete table["common.loading"];
    try {
      expect(translate("es", "common.loading")).toBe("Loading...");
    } finally {
      table["common.loading"] = saved;
    }
  });
});

describe("texts made outside the pages", () => {
  afterEach(() => setPageLanguage("en"));

  it.each([
    ["en", "Finished · 3 results.", "Local catalog"],
    ["es", "Terminado · 3 resultados.", "Catalogo local"],
  ] as const)("follow the page's language: %s", (language, finished, engine) => {
    setPageLanguage(language);
    expect(finishedText(3)).toBe(finished);
    expect(pageText("search.engine.catalog-local")).toBe(engine);
  });
});
