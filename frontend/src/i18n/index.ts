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
  // React escapes text itself; escaping here would show entities in paths.
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  react: { useSuspense: false },
  showSupportNotice: false,
});

export default i18n;
