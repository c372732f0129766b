import type { Translate } from "../../catalogue/translate";
import { resources } from "../../i18n/i18n";

/** The English table's text of a key with its placeholders filled, as the screens show it; the key when it has none. */
export const englishTranslate: Translate = (key, values = {}) => {
  let node: unknown = resources.en.text;
  for (const part of key.split(".")) node = (node as Record<string, unknown> | undefined)?.[part];
  const text = typeof node === "string" ? node : key;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
};

/** Whether the English table has a text for the key. */
export const hasEnglishText = (key: string): boolean => englishTranslate(key) !== key;
