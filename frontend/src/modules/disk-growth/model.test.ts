import { describe, expect, it } from "vitest";
import { growthReadItemDetail, growthReadItems, growthSummary } from "./assistantHooks";
import i18n from "../../i18n";
import { translateBackendText } from "../../i18n/backendText";
import {
  buildRows,
  changeTimeMs,
  changeTimeTexts,
  durationText,
  explanationValues,
  levelStyle,
  resultMode,
  scanTimeText,
  shortenPath,
  signedSize,
  visibleRows,
} from "./model";
import { growthEntry, scanResult } from "./testData";

describe("disk growth model", () => {
  it.each([
    ["c:/users/a", "c:/users/a"],
    ["c:/users/a/appdata", ".../users/a/appdata"],
    ["C:\\Users\\A\\AppData\\Local", ".../A/AppData/Local"],
    ["d:/", "d:/"],
  ])("shortens %s to %s", (path, short) => expect(shortenPath(path)).toBe(short));

  it.each([
    [0, "-"],
    [2048, "+2.00 KB"],
    [-1536, "-1.50 KB"],
  ])("signs the change %d as %s", (diff, text) => expect(signedSize(diff)).toBe(text));

  it.each([
    [undefined, "-"],
    [-1, "-"],
    [0, "0 ms"],
    [999, "999 ms"],
    [1000, "1.0 s"],
    [12345, "12.3 s"],
  ])("reads the duration %s as %s", (ms, text) => expect(durationText(ms as number | undefined)).toBe(text));

  it("reads small times as seconds and large ones as milliseconds", () => {
    expect(changeTimeMs(0)).toBeNull();
    expect(changeTimeMs(1_700_000_000)).toBe(1_700_000_000_000);
    expect(changeTimeMs(1_700_000_000_000)).toBe(1_700_000_000_000);
  });

  it("falls back to stable for rows without a level", () => {
    expect(levelStyle("new")).toMatchObject({ icon: "sparkles", tone: "new" });
    expect(levelStyle("decreased").icon).toBe("trending-down");
    expect(levelStyle(undefined).tone).toBe("stable");
    expect(levelStyle("stable").labelKey).toBe("diskGrowth.level.stable");
  });

  it("lists changes in change mode and the usage entries as a baseline", () => {
    const changed = scanResult([growthEntry("d:/a", 10), growthEntry("d:/b", -5)]);
    expect(resultMode(changed)).toBe("change");
    const rows = buildRows(changed);
    expect(rows.map((row) => row.path)).toEqual(["d:/a", "d:/b"]);
    expect(rows[0].change?.diff).toBe(10);

    const baseline = scanResult([]);
    expect(resultMode(baseline)).toBe("baseline");
    const usage = buildRows(baseline);
    expect(usage.map((row) => [row.path, row.change])).toEqual([
      ["d:/", null],
      ["d:/data", null],
    ]);
    expect(usage[0].note).toBe("当前占用较大的目录");
    expect(buildRows(null)).toEqual([]);
  });

  it("shows twenty rows until all are asked for", () => {
    const rows = buildRows(scanResult(Array.from({ length: 25 }, (_, i) => growthEntry(`d:/f${i}`, 100 - i))));
    expect(visibleRows(rows, false)).toHaveLength(20);
    expect(visibleRows(rows, true)).toHaveLength(25);
  });
});

describe("disk growth assistant hooks", () => {
  it("summarises a first scan and a comparison", () => {
    expect(growthSummary(null)).toBeNull();
    expect(growthSummary(scanResult([]))).toBe(
      "盘 D:（D:\\）共 1234 个文件，占用 4.77 MB，本次扫描耗时约 3 秒。" +
        "这是首次快照，还没有可对比的历史数据；下次扫描之后就能看出增减来自哪里。",
    );
    expect(growthSummary(scanResult([growthEntry("d:/a", 10)]))).toContain(
      "已有一份历史快照（2026-12-01 10:00:00），可以对比出这段时间里哪些目录长大了。",
    );
  });

  it("pages through the growth entries and describes one", () => {
    const result = scanResult([growthEntry("d:/a", 2048), growthEntry("d:/b", -1024, { old_size: 4096 })]);
    expect(growthReadItems(scanResult([]), 0, 10)).toBeNull();
    expect(growthReadItems(result, 1, 10)).toEqual({ total: 2, lines: ["d:/b  3.00 KB  （变化 -1.00 KB，-25.0%）"] });
    const detail = growthReadItemDetail(result, " d:/a ")!;
    expect(detail[0]).toBe("目录：d:/a");
    expect(detail[3]).toBe("变化量：+2.00 KB（+204.8%）");
    expect(growthReadItemDetail(result, "d:/zzz")).toBeNull();
    const fresh = growthReadItemDetail(scanResult([growthEntry("d:/n", 5, { old_size: 0, modified: 0 })]), "d:/n")!;
    expect(fresh[2]).toBe("上次快照：（上次快照里没有，属于新出现）");
    expect(fresh[4]).toBe("子树内最新文件修改时间：（快照里没有记录）");
  });
});

describe("times and sizes as the other modules write them", () => {
  it("writes change and snapshot times in the shared form", () => {
    const seconds = new Date(2026, 11, 15, 20, 25, 45).getTime() / 1000;
    expect(changeTimeTexts(seconds)).toEqual({ short: "12/15 20:25", full: "2026/12/15 20:25" });
    expect(scanTimeText("2026-12-15 20:25:45")).toBe("2026/12/15 20:25");
    expect(scanTimeText("not a time")).toBe("not a time");
  });

  it("shows an explanation's size as the row's change shows it", () => {
    const zh = i18n.getFixedT("zh", "backend");
    const diff = 2_002_780;  // 1.91 MB, which the back end writes as 1.9 MB
    expect(signedSize(diff)).toBe("+1.91 MB");
    expect(translateBackendText("轻微变化，空间增加 1.9 MB", zh, explanationValues(diff))).toBe("轻微变化，空间增加 1.91 MB");
    expect(translateBackendText("Windows 更新缓存增加了 1.9 MB", zh, explanationValues(diff))).toBe("Windows 更新缓存增加了 1.91 MB");
  });
});
