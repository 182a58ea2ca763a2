import { isModuleId, type ModuleId } from "../layout/moduleIds";

export type InterfaceLanguage = "zh" | "zh-TW" | "en" | "ja";

export interface AppSettings {
  language: InterfaceLanguage;
  activeModuleId: ModuleId;
  hotspotDepth: number;
  hotspotSizeThreshold: number;
  hotspotIgnoreSystemDirs: boolean;
  bigFilesScanLimit: number;
  junkDeepScanDepth: number;
  diskGrowthMaxEntries: number;
  cleanupLogRetention: number;
  aiAssistantEnabled: boolean;
  /** Fields written by other versions are kept and written back unchanged. */
  [extra: string]: unknown;
}

export const defaultSettings: AppSettings = {
  language: "zh",
  activeModuleId: "junk-clean",
  hotspotDepth: 3,
  hotspotSizeThreshold: 50,
  hotspotIgnoreSystemDirs: true,
  bigFilesScanLimit: 50,
  junkDeepScanDepth: 16,
  diskGrowthMaxEntries: 300,
  cleanupLogRetention: 10,
  aiAssistantEnabled: true,
};

/** A number, the fallback when it is 0 or no number, clamped; rounded down when asked. */
function numberSetting(value: unknown, fallback: number, min: number, max: number, floor: boolean): number {
  let number = Number(value);
  if (!number || Number.isNaN(number)) number = fallback;
  if (floor) number = Math.floor(number);
  return Math.min(max, Math.max(min, number));
}

export function normalizeSettings(input: Record<string, unknown>): AppSettings {
  const language = input.language;
  return {
    ...input,
    language: language === "zh-TW" || language === "en" || language === "ja" ? language : "zh",
    activeModuleId: isModuleId(input.activeModuleId) ? input.activeModuleId : "junk-clean",
    hotspotDepth: numberSetting(input.hotspotDepth, 3, 2, 4, false),
    hotspotSizeThreshold: numberSetting(input.hotspotSizeThreshold, 50, 10, 500, false),
    hotspotIgnoreSystemDirs: input.hotspotIgnoreSystemDirs as boolean,
    bigFilesScanLimit: numberSetting(input.bigFilesScanLimit, 50, 10, 500, true),
    junkDeepScanDepth: numberSetting(input.junkDeepScanDepth, 16, 4, 24, true),
    diskGrowthMaxEntries: numberSetting(input.diskGrowthMaxEntries, 300, 50, 1000, false),
    cleanupLogRetention: numberSetting(input.cleanupLogRetention, 10, 1, 100, true),
    aiAssistantEnabled: input.aiAssistantEnabled !== false,
  };
}

/**
 * Reads the stored object laid over the defaults. An absent entry gives the
 * defaults; a parse failure is reported through onError and gives them too.
 */
export function parseStoredSettings(raw: string | null, onError: (error: unknown) => void): AppSettings {
  if (raw === null) return normalizeSettings({ ...defaultSettings });
  try {
    const parsed: unknown = JSON.parse(raw);
    const stored = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    return normalizeSettings({ ...defaultSettings, ...(stored as Record<string, unknown>) });
  } catch (error) {
    onError(error);
    return normalizeSettings({ ...defaultSettings });
  }
}
