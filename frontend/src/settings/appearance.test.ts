import { describe, expect, it } from "vitest";
import { effectiveFontSize, fontScale, parseCustomFontSize, parseFontSizeLevel } from "./fontSize";
import { resolveTheme } from "./ThemeProvider";
import { parseWallpaperPreferences, wallpaperStyleVariables } from "./wallpaper";

describe("font size", () => {
  it.each([
    [null, 14],
    ["40", 36],
    ["abc", 14],
    ["", 10],
    ["18.6", 19],
    ["9", 10],
    ["Infinity", 14],
  ])("stored custom size %j gives %d px", (stored, pixels) => {
    expect(parseCustomFontSize(stored)).toBe(pixels);
  });

  it("offsets the presets from the 14 px base and uses the custom size as is", () => {
    expect(effectiveFontSize("standard", 30)).toBe(14);
    expect(effectiveFontSize("medium", 30)).toBe(15);
    expect(effectiveFontSize("large", 30)).toBe(16);
    expect(effectiveFontSize("custom", 36)).toBe(36);
    expect(fontScale("custom", 28)).toBe(2);
    expect(parseFontSizeLevel("huge")).toBe("standard");
  });
});

describe("theme", () => {
  it.each([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("%s with a dark system preference %s resolves to %s", (mode, prefersDark, theme) => {
    expect(resolveTheme(mode, prefersDark)).toBe(theme);
  });
});

describe("wallpaper preferences", () => {
  it.each([
    [null, { fit: "cover", dimLight: 55, dimDark: 50 }],
    ["not json", { fit: "cover", dimLight: 55, dimDark: 50 }],
    ['{"fit":"center","dimLight":"55","dimDark":150}', { fit: "center", dimLight: 55, dimDark: 100 }],
    ['{"fit":"stretch","dimLight":20.9,"dimDark":-3}', { fit: "cover", dimLight: 20, dimDark: 0 }],
    ['{"fit":"contain"}', { fit: "contain", dimLight: 55, dimDark: 50 }],
  ])("%j reads %j", (raw, prefs) => {
    expect(parseWallpaperPreferences(raw)).toEqual(prefs);
  });

  it("adds the version to the picture and sizes center as auto", () => {
    const vars = wallpaperStyleVariables("http://asset/x.png", 42, { fit: "center", dimLight: 55, dimDark: 50 });
    expect(vars["--wallpaper-image"]).toBe('url("http://asset/x.png?v=42")');
    expect(vars["--wallpaper-size"]).toBe("auto");
    expect(vars["--wallpaper-scrim-light"]).toContain("rgba(255, 255, 255, 0.55)");
    expect(vars["--wallpaper-scrim-dark"]).toContain("rgba(0, 0, 0, 0.5)");
    expect(wallpaperStyleVariables("", 1, { fit: "cover", dimLight: 0, dimDark: 0 })["--wallpaper-image"]).toBe("none");
  });
});
