import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { clearWallpaper, getWallpaperPath, installWallpaper, pickWallpaperDialog } from "../commands";
import { convertFileSrc } from "../host";
import { readStorage, writeStorage } from "../utils/storage";
import { storageKeys } from "./storageKeys";
import {
  parseWallpaperPreferences,
  wallpaperStyleVariables,
  type WallpaperFit,
  type WallpaperPreferences,
} from "./wallpaper";

interface WallpaperContextValue extends WallpaperPreferences {
  url: string;
  active: boolean;
  choose: () => Promise<void>;
  remove: () => Promise<void>;
  setFit: (fit: WallpaperFit) => void;
  setDimLight: (value: number) => void;
  setDimDark: (value: number) => void;
}

const WallpaperContext = createContext<WallpaperContextValue | null>(null);

const clampDim = (value: number) => Math.min(100, Math.max(0, Math.floor(value)));

export function WallpaperProvider({ children }: { children: ReactNode }) {
  const [prefs, setPrefs] = useState(() => parseWallpaperPreferences(readStorage(storageKeys.wallpaper)));
  const [url, setUrl] = useState("");
  // Bumped on every install so the web view reloads a file at the same path.
  const [version, setVersion] = useState(() => Date.now());
  const latestPrefs = useRef(prefs);

  // Only changes are written; the values read at start are not stored back.
  const changePrefs = useCallback((patch: Partial<WallpaperPreferences>) => {
    const next = { ...latestPrefs.current, ...patch };
    latestPrefs.current = next;
    const failure = writeStorage(storageKeys.wallpaper, JSON.stringify(next));
    if (failure !== null) console.error("保存壁纸设置失败:", failure);
    setPrefs(next);
  }, []);

  useEffect(() => {
    let alive = true;
    getWallpaperPath()
      .then((path) => {
        if (alive && path) setUrl(convertFileSrc(path));
      })
      .catch((error: unknown) => console.error("读取壁纸失败:", error));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.toggle("has-wallpaper", url !== "");
    for (const [name, value] of Object.entries(wallpaperStyleVariables(url, version, prefs))) {
      root.style.setProperty(name, value);
    }
  }, [url, version, prefs]);

  const choose = useCallback(async () => {
    const picked = await pickWallpaperDialog();
    if (!picked) return;
    const installed = await installWallpaper(picked);
    setUrl(convertFileSrc(installed));
    setVersion((current) => current + 1);
  }, []);

  const remove = useCallback(async () => {
    await clearWallpaper();
    setUrl("");
  }, []);

  const setFit = useCallback((fit: WallpaperFit) => changePrefs({ fit }), [changePrefs]);
  const setDimLight = useCallback((value: number) => changePrefs({ dimLight: clampDim(value) }), [changePrefs]);
  const setDimDark = useCallback((value: number) => changePrefs({ dimDark: clampDim(value) }), [changePrefs]);

  const value = useMemo(
    () => ({ ...prefs, url, active: url !== "", choose, remove, setFit, setDimLight, setDimDark }),
    [prefs, url, choose, remove, setFit, setDimLight, setDimDark],
  );
  return <WallpaperContext.Provider value={value}>{children}</WallpaperContext.Provider>;
}

export function useWallpaper(): WallpaperContextValue {
  const value = useContext(WallpaperContext);
  if (!value) throw new Error("useWallpaper 必须在 WallpaperProvider 内部使用");
  return value;
}
