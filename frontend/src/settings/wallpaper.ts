export type WallpaperFit = "cover" | "contain" | "center";

export interface WallpaperPreferences {
  fit: WallpaperFit;
  dimLight: number;
  dimDark: number;
}

export const defaultWallpaperPreferences: WallpaperPreferences = { fit: "cover", dimLight: 55, dimDark: 50 };

/** Only real numbers count: a stored "55" text falls back to the default. */
function dimValue(value: unknown, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(100, Math.max(0, Math.floor(value)));
}

export function parseWallpaperPreferences(raw: string | null): WallpaperPreferences {
  if (raw === null) return { ...defaultWallpaperPreferences };
  try {
    const stored = JSON.parse(raw) as Record<string, unknown> | null;
    if (!stored || typeof stored !== "object") return { ...defaultWallpaperPreferences };
    return {
      fit: stored.fit === "contain" || stored.fit === "center" ? stored.fit : "cover",
      dimLight: dimValue(stored.dimLight, defaultWallpaperPreferences.dimLight),
      dimDark: dimValue(stored.dimDark, defaultWallpaperPreferences.dimDark),
    };
  } catch {
    return { ...defaultWallpaperPreferences };
  }
}

/** The custom properties the stylesheet paints the wallpaper layer from. */
export function wallpaperStyleVariables(url: string, version: number, prefs: WallpaperPreferences) {
  const light = prefs.dimLight / 100;
  const dark = prefs.dimDark / 100;
  return {
    "--wallpaper-image": url ? `url("${url.replace(/["\\\n]/g, encodeURIComponent)}?v=${version}")` : "none",
    "--wallpaper-size": prefs.fit === "center" ? "auto" : prefs.fit,
    "--wallpaper-scrim-light": `linear-gradient(rgba(255, 255, 255, ${light}), rgba(255, 255, 255, ${light}))`,
    "--wallpaper-scrim-dark": `linear-gradient(rgba(0, 0, 0, ${dark}), rgba(0, 0, 0, ${dark}))`,
  };
}
