// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";
import { SettingsProvider, useSettings } from "./SettingsProvider";
import { ThemeProvider, useTheme } from "./ThemeProvider";
import { useWallpaper, WallpaperProvider } from "./WallpaperProvider";

let answers: Record<string, () => unknown>;
let calls: { cmd: string; args: Record<string, unknown> }[];
let mediaListeners: ((event: { matches: boolean }) => void)[];
let systemDark: boolean;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  calls = [];
  answers = { get_wallpaper_path: () => null };
  mediaListeners = [];
  systemDark = false;
  const transport: Transport = {
    kind: "bridge",
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `command ${cmd} not found`;
      return answer() as T;
    },
    listen: async () => () => undefined,
    assetUrl: (path) => `http://asset.test/${encodeURIComponent(path)}`,
  };
  setTransportForTesting(transport);
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (query: string) => ({
      get matches() {
        return systemDark;
      },
      media: query,
      addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => mediaListeners.push(listener),
      removeEventListener: () => undefined,
    }),
  });
});

afterEach(() => {
  cleanup();
  setTransportForTesting(null);
  void i18n.changeLanguage("zh");
});

function capture<T>(hook: () => T): { current: T } {
  const box = {} as { current: T };
  function Probe() {
    box.current = hook();
    return null;
  }
  render(
    <ThemeProvider>
      <WallpaperProvider>
        <SettingsProvider>
          <Probe />
        </SettingsProvider>
      </WallpaperProvider>
    </ThemeProvider>,
  );
  return box;
}

describe("SettingsProvider", () => {
  it("writes the whole object, keeps unknown fields and switches the language", () => {
    localStorage.setItem("kelvoria-settings", JSON.stringify({ hotspotDepth: 0, legacyField: 7 }));
    const settings = capture(useSettings);
    expect(settings.current.settings.hotspotDepth).toBe(3);
    expect(localStorage.getItem("kelvoria-settings")).toBe(JSON.stringify({ hotspotDepth: 0, legacyField: 7 }));
    act(() => settings.current.updateSettings({ language: "ja" }));
    act(() => settings.current.updateSettings({ bigFilesScanLimit: 37.9 }));
    const stored = JSON.parse(localStorage.getItem("kelvoria-settings")!);
    expect(stored).toMatchObject({ language: "ja", bigFilesScanLimit: 37, legacyField: 7, hotspotDepth: 3 });
    expect(i18n.language).toBe("ja");
  });

  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    function Lonely() {
      useSettings();
      return null;
    }
    expect(() => render(<Lonely />)).toThrow("useSettings 必须在 SettingsProvider 内部使用");
  });
});

describe("ThemeProvider", () => {
  it("follows the system preference while the mode is system", () => {
    localStorage.setItem("kelvoria-theme", "system");
    const theme = capture(useTheme);
    expect(theme.current.theme).toBe("light");
    systemDark = true;
    act(() => mediaListeners.forEach((listener) => listener({ matches: true })));
    expect(theme.current.theme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    act(() => theme.current.setGlass(true));
    expect(localStorage.getItem("kelvoria-glass")).toBe("enabled");
    expect(document.documentElement.classList.contains("glass")).toBe(true);
  });
});

describe("WallpaperProvider", () => {
  it("reloads the same file when it is chosen twice", async () => {
    answers = {
      get_wallpaper_path: () => null,
      pick_wallpaper_dialog: () => "C:\\pics\\a.png",
      install_wallpaper: () => "C:\\data\\wallpaper\\wallpaper.png",
    };
    const wallpaper = capture(useWallpaper);
    await act(async () => undefined);
    expect(wallpaper.current.active).toBe(false);
    await act(() => wallpaper.current.choose());
    const first = document.documentElement.style.getPropertyValue("--wallpaper-image");
    await act(() => wallpaper.current.choose());
    const second = document.documentElement.style.getPropertyValue("--wallpaper-image");
    expect(first).toContain("wallpaper.png");
    expect(second).not.toBe(first);
    expect(calls.filter((call) => call.cmd === "install_wallpaper")[0].args).toEqual({ source: "C:\\pics\\a.png" });
    expect(document.documentElement.classList.contains("has-wallpaper")).toBe(true);
  });

  it("keeps the wallpaper when clearing fails, and stops when nothing is picked", async () => {
    answers = { get_wallpaper_path: () => "C:\\data\\wallpaper\\wallpaper.jpg", pick_wallpaper_dialog: () => null };
    const wallpaper = capture(useWallpaper);
    await act(async () => undefined);
    expect(wallpaper.current.url).toBe(`http://asset.test/${encodeURIComponent("C:\\data\\wallpaper\\wallpaper.jpg")}`);
    await act(() => wallpaper.current.choose());
    expect(calls.map((call) => call.cmd)).not.toContain("install_wallpaper");
    await expect(wallpaper.current.remove()).rejects.toBe("command clear_wallpaper not found");
    expect(wallpaper.current.active).toBe(true);
    act(() => wallpaper.current.setDimLight(150));
    expect(JSON.parse(localStorage.getItem("kelvoria-wallpaper")!)).toEqual({ fit: "cover", dimLight: 100, dimDark: 50 });
  });
});
