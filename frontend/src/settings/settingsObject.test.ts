import { describe, expect, it, vi } from "vitest";
import { defaultSettings, normalizeSettings, parseStoredSettings } from "./settingsObject";

describe("normalizeSettings", () => {
  it.each([
    ["hotspotDepth", 0, 3],
    ["hotspotDepth", 1, 2],
    ["hotspotDepth", 3.5, 3.5],
    ["hotspotDepth", 9, 4],
    ["hotspotDepth", "x", 3],
    ["hotspotSizeThreshold", 5, 10],
    ["hotspotSizeThreshold", 75.5, 75.5],
    ["hotspotSizeThreshold", 9000, 500],
    ["bigFilesScanLimit", 37.9, 37],
    ["bigFilesScanLimit", 0, 50],
    ["bigFilesScanLimit", 1, 10],
    ["junkDeepScanDepth", 30, 24],
    ["junkDeepScanDepth", 7.8, 7],
    ["junkDeepScanDepth", null, 16],
    ["diskGrowthMaxEntries", 75.5, 75.5],
    ["diskGrowthMaxEntries", 10, 50],
    ["cleanupLogRetention", 0, 10],
    ["cleanupLogRetention", 250, 100],
    ["cleanupLogRetention", "7", 7],
    ["language", "fr", "zh"],
    ["language", "zh-TW", "zh-TW"],
    ["language", "ja", "ja"],
    ["activeModuleId", "settings", "junk-clean"],
    ["activeModuleId", "disk-growth", "disk-growth"],
    ["aiAssistantEnabled", "false", true],
    ["aiAssistantEnabled", false, false],
    ["aiAssistantEnabled", 0, true],
  ])("%s %j reads %j", (field, stored, expected) => {
    expect(normalizeSettings({ ...defaultSettings, [field]: stored })[field]).toEqual(expected);
  });

  it("keeps fields it does not know", () => {
    expect(normalizeSettings({ ...defaultSettings, futureFlag: "x" }).futureFlag).toBe("x");
  });
});

describe("parseStoredSettings", () => {
  it("gives the defaults when nothing is stored, without reporting", () => {
    const onError = vi.fn();
    expect(parseStoredSettings(null, onError)).toEqual(defaultSettings);
    expect(onError).not.toHaveBeenCalled();
  });

  it("reports unreadable JSON and gives the defaults", () => {
    const onError = vi.fn();
    expect(parseStoredSettings("{oops", onError)).toEqual(defaultSettings);
    expect(onError).toHaveBeenCalledOnce();
  });

  it("lays a partial object over the defaults", () => {
    const settings = parseStoredSettings('{"hotspotDepth":0,"language":"en"}', vi.fn());
    expect(settings.hotspotDepth).toBe(3);
    expect(settings.language).toBe("en");
    expect(settings.bigFilesScanLimit).toBe(50);
  });

  it("treats a stored array or null as an empty object", () => {
    expect(parseStoredSettings("[1,2]", vi.fn())).toEqual(defaultSettings);
    expect(parseStoredSettings("null", vi.fn())).toEqual(defaultSettings);
  });
});
