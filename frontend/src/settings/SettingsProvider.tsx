import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import i18n from "../i18n";
import { readStorage, writeStorage } from "../utils/storage";
import { normalizeSettings, parseStoredSettings, type AppSettings } from "./settingsObject";
import { storageKeys } from "./storageKeys";

interface SettingsContextValue {
  settings: AppSettings;
  updateSettings: (patch: Partial<AppSettings>) => void;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

function readInitialSettings(): AppSettings {
  return parseStoredSettings(readStorage(storageKeys.settings), (error) => console.error("读取设置失败:", error));
}

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<AppSettings>(readInitialSettings);
  // The latest object, so two updates in one tick build on each other.
  const latest = useRef(settings);

  const updateSettings = useCallback((patch: Partial<AppSettings>) => {
    const next = normalizeSettings({ ...latest.current, ...patch });
    latest.current = next;
    const failure = writeStorage(storageKeys.settings, JSON.stringify(next));
    if (failure !== null) console.error("保存设置失败:", failure);
    setSettings(next);
  }, []);

  useEffect(() => {
    if (i18n.language !== settings.language) void i18n.changeLanguage(settings.language);
  }, [settings.language]);

  const value = useMemo(() => ({ settings, updateSettings }), [settings, updateSettings]);
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("useSettings 必须在 SettingsProvider 内部使用");
  return value;
}
