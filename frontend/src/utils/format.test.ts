import { afterEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { formatDuration, formatList, formatSize, formatTimestamp } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1048575, "1024.00 KB"],
    [1048576, "1.00 MB"],
    [1610612736, "1.50 GB"],
    [1099511627776, "1024.00 GB"],
  ])("%d bytes reads %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0 毫秒"],
    [999, "999 毫秒"],
    [1000, "1.0 秒"],
    [1500, "1.5 秒"],
    [59_999, "60.0 秒"],
    [60_000, "1 分 0 秒"],
    [125_000, "2 分 5 秒"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  afterEach(() => void i18n.changeLanguage("zh"));

  it.each([
    ["en", 43, "43 ms"],
    ["en", 1500, "1.5 s"],
    ["en", 125_000, "2 min 5 s"],
    ["ja", 43, "43 ミリ秒"],
  ])("in %s, %d ms reads %s", async (language, ms, text) => {
    await i18n.changeLanguage(language);
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("formatTimestamp", () => {
  it("shows year, month, day, hour and minute with two-digit fields", () => {
    const text = formatTimestamp(Date.UTC(2024, 0, 5, 3, 7) / 1000);
    expect(text).toMatch(/^2024\/0\d\/\d{2} \d{2}:\d{2}$/);
  });
});

describe("formatList", () => {
  const items = ["Pictures and videos", "Feed caches", "Files"];
  it.each([
    ["en", items, "Pictures and videos, Feed caches, and Files"],
    ["en", items.slice(0, 2), "Pictures and videos and Feed caches"],
    ["en", items.slice(0, 1), "Pictures and videos"],
    ["zh", ["图片视频", "动态缓存", "文件"], "图片视频、动态缓存和文件"],
    ["ja", ["画像", "キャッシュ"], "画像、キャッシュ"],
  ])("joins a list in %s", (language, list, text) => {
    expect(formatList(list, language)).toBe(text);
  });
});
