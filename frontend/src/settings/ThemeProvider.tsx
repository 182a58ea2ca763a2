import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readStorage, writeStorage } from "../utils/storage";
import { storageKeys } from "./storageKeys";
import { useGlassPointer } from "./useGlassPointer";

export type ThemeMode = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

interface ThemeContextValue {
  mode: ThemeMode;
  theme: ResolvedTheme;
  setMode: (mode: ThemeMode) => void;
  glass: boolean;
  setGlass: (enabled: boolean) => void;
}

export const ThemeContext = createContext<ThemeContextValue | null>(null);

const darkQuery = "(prefers-color-scheme: dark)";

export function readStoredThemeMode(): ThemeMode {
  const stored = readStorage(storageKeys.theme);
  return stored === "light" || stored === "dark" || stored === "system" ? stored : "light";
}

/** Dark also when the preference cannot be asked, as the start screen does. */
function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(darkQuery).matches;
  } catch {
    return true;
  }
}

export function resolveTheme(mode: ThemeMode, prefersDark: boolean): ResolvedTheme {
  if (mode === "system") return prefersDark ? "dark" : "light";
  return mode;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(readStoredThemeMode);
  const [prefersDark, setPrefersDark] = useState(systemPrefersDark);
  const [glass, setGlassState] = useState(() => readStorage(storageKeys.glass) === "enabled");
  const theme = resolveTheme(mode, prefersDark);

  // Follow the operating system only while it decides the theme.
  useEffect(() => {
    if (mode !== "system") return;
    let query: MediaQueryList;
    try {
      query = window.matchMedia(darkQuery);
    } catch {
      return;
    }
    setPrefersDark(query.matches);
    const onChange = (event: MediaQueryListEvent) => setPrefersDark(event.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [mode]);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(theme);
  }, [theme]);

  useEffect(() => {
    document.documentElement.classList.toggle("glass", glass);
  }, [glass]);

  useGlassPointer(glass);

  const setMode = useCallback((next: ThemeMode) => {
    writeStorage(storageKeys.theme, next);
    setModeState(next);
  }, []);

  const setGlass = useCallback((enabled: boolean) => {
    writeStorage(storageKeys.glass, enabled ? "enabled" : "disabled");
    setGlassState(enabled);
  }, []);

  const value = useMemo(() => ({ mode, theme, setMode, glass, setGlass }), [mode, theme, setMode, glass, setGlass]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}
