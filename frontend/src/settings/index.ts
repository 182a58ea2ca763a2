// Interface preferences and appearance.
export { FontSizeProvider, useFontScale, useFontSize } from "./FontSizeProvider";
export { effectiveFontSize, fontScale, fontSizePresets, type FontSizeLevel } from "./fontSize";
export { getSearchEngine, searchEngineChangedEvent, setSearchEngine, type SearchEngine } from "./searchEngine";
export { defaultSettings, normalizeSettings, type AppSettings, type InterfaceLanguage } from "./settingsObject";
export { SettingsProvider, useSettings } from "./SettingsProvider";
export { storageKeys } from "./storageKeys";
export { ThemeContext, ThemeProvider, useTheme, type ResolvedTheme, type ThemeMode } from "./ThemeProvider";
export { ThemePicker } from "./ThemePicker";
export { WallpaperProvider, useWallpaper } from "./WallpaperProvider";
export type { WallpaperFit } from "./wallpaper";
export { useGlassPointer } from "./useGlassPointer";
