import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readStorage, writeStorage } from "../utils/storage";
import {
  BASE_FONT_SIZE,
  clampCustomFontSize,
  effectiveFontSize,
  parseCustomFontSize,
  parseFontSizeLevel,
  type FontSizeLevel,
} from "./fontSize";
import { storageKeys } from "./storageKeys";

interface FontSizeContextValue {
  level: FontSizeLevel;
  setLevel: (level: FontSizeLevel) => void;
  customFontSize: number;
  setCustomFontSize: (pixels: number) => void;
}

const FontSizeContext = createContext<FontSizeContextValue | null>(null);

export function FontSizeProvider({ children }: { children: ReactNode }) {
  const [level, setLevelState] = useState(() => parseFontSizeLevel(readStorage(storageKeys.fontSize)));
  const [customFontSize, setCustomState] = useState(() =>
    parseCustomFontSize(readStorage(storageKeys.customFontSize)),
  );

  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty("--font-size-offset", `${effectiveFontSize(level, customFontSize) - BASE_FONT_SIZE}px`);
    root.setProperty("--base-font-size", `${BASE_FONT_SIZE}px`);
  }, [level, customFontSize]);

  const setLevel = useCallback((next: FontSizeLevel) => {
    writeStorage(storageKeys.fontSize, next);
    setLevelState(next);
  }, []);

  const setCustomFontSize = useCallback((pixels: number) => {
    const size = clampCustomFontSize(pixels);
    writeStorage(storageKeys.customFontSize, String(size));
    setCustomState(size);
  }, []);

  const value = useMemo(
    () => ({ level, setLevel, customFontSize, setCustomFontSize }),
    [level, setLevel, customFontSize, setCustomFontSize],
  );
  return <FontSizeContext.Provider value={value}>{children}</FontSizeContext.Provider>;
}

export function useFontSize(): FontSizeContextValue {
  const value = useContext(FontSizeContext);
  if (!value) throw new Error("useFontSize must be used within a FontSizeProvider");
  return value;
}

/** The current font scale (effective size / 14). */
export function useFontScale(): number {
  const { level, customFontSize } = useFontSize();
  return effectiveFontSize(level, customFontSize) / BASE_FONT_SIZE;
}
