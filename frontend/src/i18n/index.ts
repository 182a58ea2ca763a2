import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { readStorage } from "../utils/storage";
import { namespaces, resources, type Language } from "./resources";

export { languages, namespaces, type Language, type Namespace } from "./resources";

/** The language stored in the settings object; zh for anything else. */
export function getInitialLanguage(): Language {
  try {
    const raw = readStorage("kelvoria-settings");
    if (raw === null) return "zh";
    const language = (JSON.parse(raw) as { language?: unknown } | null)?.language;
    if (language === "en" || language === "ja" || language === "zh-TW") return language;
  } catch {
    // Unreadable settings start in the default language.
  }
  return "zh";
}

void i18n.use(initReactI18next).init({
  resources,
  lng: getInitialLanguage(),
  fallbackLng: "zh",
  supportedLngs: ["zh", "zh-TW", "en", "ja"],
  // "zh-TW" must stay itself instead of collapsing to "zh".
  nonExplicitSupportedLngs: false,
  load: "currentOnly",
  ns: [...namespaces],
  defaultNS: "common",
  interpolation: {
    // React escapes text itself; escaping here would show entities in paths.
    escapeValue: false,
    // Counts are passed as numbers so that the plural form fits them; they are shown grouped ("1,234").
    alwaysFormat: true,
    format: (value: unknown, format?: string, language?: string) =>
      typeof value === "number" && format === undefined ? value.toLocaleString(language) : (value as string),
  },
  returnNull: false,
  initAsync: false,
  react: { useSuspense: false },
  showSupportNotice: false,
});

// A screen reader picks its voice from the page's language.
function setPageLanguage(language: string) {
  if (typeof document !== "undefined") document.documentElement.lang = language === "zh" ? "zh-CN" : language;
}
setPageLanguage(i18n.language);
i18n.on("languageChanged", setPageLanguage);

export default i18n;
