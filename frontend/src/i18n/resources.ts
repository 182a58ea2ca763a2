// The four languages, each with the same seven namespaces. zh is the
// reference text; the parity test keeps the others in step with it.

import zhCommon from "./locales/zh/common.json";
import zhNav from "./locales/zh/nav.json";
import zhSettings from "./locales/zh/settings.json";
import zhJunkClean from "./locales/zh/junkClean.json";
import zhModules from "./locales/zh/modules.json";
import zhUi from "./locales/zh/ui.json";
import zhAi from "./locales/zh/ai.json";
import zhBackend from "./locales/zh/backend.json";
import zhTwCommon from "./locales/zh-TW/common.json";
import zhTwNav from "./locales/zh-TW/nav.json";
import zhTwSettings from "./locales/zh-TW/settings.json";
import zhTwJunkClean from "./locales/zh-TW/junkClean.json";
import zhTwModules from "./locales/zh-TW/modules.json";
import zhTwUi from "./locales/zh-TW/ui.json";
import zhTwAi from "./locales/zh-TW/ai.json";
import zhTwBackend from "./locales/zh-TW/backend.json";
import enCommon from "./locales/en/common.json";
import enNav from "./locales/en/nav.json";
import enSettings from "./locales/en/settings.json";
import enJunkClean from "./locales/en/junkClean.json";
import enModules from "./locales/en/modules.json";
import enUi from "./locales/en/ui.json";
import enAi from "./locales/en/ai.json";
import enBackend from "./locales/en/backend.json";
import jaCommon from "./locales/ja/common.json";
import jaNav from "./locales/ja/nav.json";
import jaSettings from "./locales/ja/settings.json";
import jaJunkClean from "./locales/ja/junkClean.json";
import jaModules from "./locales/ja/modules.json";
import jaUi from "./locales/ja/ui.json";
import jaAi from "./locales/ja/ai.json";
import jaBackend from "./locales/ja/backend.json";

export const languages = ["zh", "zh-TW", "en", "ja"] as const;
export type Language = (typeof languages)[number];

// "backend" holds the back end's fixed Chinese sentences (the zh text is the sentence itself).
export const namespaces = ["common", "nav", "settings", "junkClean", "modules", "ui", "ai", "backend"] as const;
export type Namespace = (typeof namespaces)[number];

// Lists (such as the guide's notes) are string arrays.
export type Tree = { [key: string]: string | string[] | Tree };

export const resources: Record<Language, Record<Namespace, Tree>> = {
  zh: { common: zhCommon, nav: zhNav, settings: zhSettings, junkClean: zhJunkClean, modules: zhModules, ui: zhUi, ai: zhAi, backend: zhBackend },
  "zh-TW": {
    common: zhTwCommon, nav: zhTwNav, settings: zhTwSettings, junkClean: zhTwJunkClean,
    modules: zhTwModules, ui: zhTwUi, ai: zhTwAi, backend: zhTwBackend,
  },
  en: { common: enCommon, nav: enNav, settings: enSettings, junkClean: enJunkClean, modules: enModules, ui: enUi, ai: enAi, backend: enBackend },
  ja: { common: jaCommon, nav: jaNav, settings: jaSettings, junkClean: jaJunkClean, modules: jaModules, ui: jaUi, ai: jaAi, backend: jaBackend },
};
