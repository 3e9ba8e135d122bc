import { dictionary, type TextKey } from "./dictionary";

export type { TextKey };
export type Language = keyof typeof dictionary;
export type TextParams = Record<string, unknown>;
/** The text of a key in the page's language. */
export type Translate = (key: TextKey, params?: TextParams) => string;

export const supportedLanguages: readonly Language[] = ["es", "en"];
export const languageNames: Readonly<Record<Language, string>> = { es: "Espanol", en: "English" };

export function isLanguage(value: unknown): value is Language {
  return value === "es" || value === "en";
}

/** Whether a text (say, built from a stored status) names an interface text. */
export function isTextKey(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(dictionary.en, key);
}

function lookup(language: Language, key: string): string | undefined {
  const table = dictionary[language] as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/** Text of a key in the language, else in English, else the key itself; fills {placeholders}. */
export function translate(language: Language, key: TextKey, params?: TextParams): string {
  const text = lookup(language, key) ?? lookup("en", key) ?? key;
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === null || value === undefined ? whole : String(value);
  });
}
