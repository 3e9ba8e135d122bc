/**
 * The page's language for code outside React (stores, run helpers): the
 * language provider keeps it current, and a text is made in the language of
 * the moment it is written.
 */
import { translate, type Language, type TextKey, type TextParams } from "./translate";

let current: Language = "en";

export function setPageLanguage(language: Language) {
  current = language;
}

export function pageText(key: TextKey, params?: TextParams): string {
  return translate(current, key, params);
}
