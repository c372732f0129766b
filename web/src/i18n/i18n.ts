// The window's translation set-up: English and Swedish tables, the language
// found from the page address, the stored choice or the browser, and the
// stored code shared by all windows.

import i18next, { type i18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import enRichtext from "./tables/en/richtext.json";
import enText from "./tables/en/text.json";
import svRichtext from "./tables/sv/richtext.json";
import svText from "./tables/sv/text.json";

export const languageStorageKey = "zelk-studio.language";

export const resources = {
  en: { text: enText, richtext: enRichtext },
  sv: { text: svText, richtext: svRichtext },
};

export const richTextElements = ["br", "strong", "i", "em", "p"];

// Makes a set-up of its own (tests use fresh ones); `initI18n` sets up the
// window's shared instance.
export async function createI18n(instance: i18n = i18next.createInstance()): Promise<i18n> {
  await instance
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      fallbackLng: "sv",
      ns: ["text", "richtext"],
      defaultNS: "text",
      keySeparator: ".",
      nsSeparator: false,
      // React shows values as text; escaping here would show "'" as "&#39;".
      interpolation: { escapeValue: false },
      detection: {
        order: ["querystring", "localStorage", "navigator"],
        lookupQuerystring: "lang",
        lookupLocalStorage: languageStorageKey,
        caches: ["localStorage"],
      },
      react: {
        transSupportBasicHtmlNodes: true,
        transKeepBasicHtmlNodesFor: richTextElements,
      },
    });
  return instance;
}

let shared: Promise<i18n> | undefined;

export function initI18n(): Promise<i18n> {
  shared ??= createI18n(i18next);
  return shared;
}
