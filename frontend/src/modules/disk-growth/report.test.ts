// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { ExportTree, GrowthTreeNode } from "../../commands/types";
import { buildDiskGrowthReport, EMPTY_TREE, escapeHtml, exportRoots, reportFileName, type ReportLabels } from "./report";
import { growthEntry, scanResult } from "./testData";

const labels: ReportLabels = {
  title: "磁盘空间变化分析报告",
  drive: "分析磁盘",
  scanMode: "分析模式",
  changeMode: "空间变化报告",
  baselineMode: "首次扫描基线",
  generatedAt: "生成时间",
  currentSize: "当前大小",
  netChange: "与上次净变化",
  previousScan: "上次扫描",
  noHistory: "暂无历史快照",
  currentScan: "本次扫描",
  scannedFiles: "扫描文件数",
  resultCount: "导出目录总数",
  scopeTitle: "报告与页面的统计口径",
  changeScopeNote: "页面 {{pageCount}} 个，报告 <b>{{exportCount}}</b> 个{{missing}}。",
  baselineScopeNote: "基线 {{pageCount}} / {{exportCount}}",
  path: "路径",
  previousSize: "上次大小",
  difference: "变化量",
  changeTime: "变化时间",
  level: "变化级别",
  explanation: "变化说明",
  suggestion: "排查建议",
  noResult: "暂无变化",
  depthNote: "报告中的目录明细最多展示三层，数据来自本次分析结果",
  truncatedNote: "部分目录因数据量保护上限未能导出。",
  levels: { new: "新增目录", minor: "轻微增长", decreased: "已减少" },
};

const node = (path: string, diff: number, children: GrowthTreeNode[] = []): GrowthTreeNode => ({
  path,
  name: path.split("/").pop()!,
  old_size: 1000,
  new_size: 1000 + diff,
  diff,
  modified: 1_700_000_000,
  level: diff > 0 ? "minor" : "decreased",
  children,
});

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

function assertSelfContained(doc: Document) {
  expect(doc.querySelectorAll("script")).toHaveLength(0);
  for (const element of doc.querySelectorAll("*")) {
    for (const attribute of ["src", "href", "action"]) expect(element.getAttribute(attribute)).toBeNull();
  }
  expect(doc.documentElement.outerHTML).not.toMatch(/url\(|@import|https?:/);
}

describe("buildDiskGrowthReport", () => {
  it("lists the tree of a comparison, opening only nodes with children, and escapes names", () => {
    const tree: ExportTree = {
      nodes: [node("d:/a<&>", 4096, [node("d:/a<&>/kid", 2048)]), node("d:/gone", -512)],
      total_nodes: 3,
      truncated: true,
    };
    const result = scanResult([growthEntry("d:/a<&>", 4096), growthEntry("d:/gone", -512)]);
    const html = buildDiskGrowthReport(result, tree, labels, "zh", new Date(Date.UTC(2026, 11, 12)));
    const doc = parse(html);
    assertSelfContained(doc);
    expect(html.startsWith("<!doctype html>")).toBe(true);
    expect(doc.documentElement.lang).toBe("zh");
    expect(doc.title).toBe("磁盘空间变化分析报告");
    const items = [...doc.querySelectorAll(".meta .meta-item")];
    expect(items).toHaveLength(9);
    expect(items[1].querySelector("strong")!.textContent).toBe("空间变化报告");
    expect(items[4].querySelector("strong")!.className).toBe("increase");
    expect(items[8].querySelector("strong")!.textContent).toBe("3");
    const nodes = [...doc.querySelectorAll("main > section > details.node")];
    expect(nodes).toHaveLength(2);
    expect(nodes[0].hasAttribute("open")).toBe(true);
    expect(nodes[1].hasAttribute("open")).toBe(false);
    expect(nodes[0].querySelector("summary span")!.textContent).toBe("a<&>");
    expect(nodes[0].querySelector("code")!.textContent).toBe("d:/a<&>");
    expect(nodes[0].querySelectorAll(".children > details.node")).toHaveLength(1);
    expect(nodes[1].querySelector("summary strong")!.className).toBe("decrease");
    expect(nodes[1].querySelector(".badge")!.textContent).toBe("已减少");
    // The scope note's own markup stays; its values are filled in, escaped.
    expect(doc.querySelector(".scope-note p")!.innerHTML).toBe("页面 2 个，报告 <b>3</b> 个。");
    expect(doc.querySelector("footer")!.textContent).toBe(`${labels.depthNote} ${labels.truncatedNote}`);
  });

  it("lists the baseline folders, all open, on a first scan", () => {
    const result = scanResult([]);
    const doc = parse(buildDiskGrowthReport(result, EMPTY_TREE, labels, "en"));
    assertSelfContained(doc);
    const nodes = [...doc.querySelectorAll("details.node")];
    expect(nodes).toHaveLength(2);
    expect(nodes.every((element) => element.hasAttribute("open"))).toBe(true);
    expect(doc.querySelector(".meta-item:nth-child(2) strong")!.textContent).toBe("首次扫描基线");
    expect(doc.querySelector(".meta-item:nth-child(9) strong")!.textContent).toBe("2");
    expect(doc.querySelector(".scope-note p")!.textContent).toBe("基线 2 / 2");
    expect(doc.querySelector("footer")!.textContent).toBe(labels.depthNote);
  });

  it("says there is nothing to list when a comparison found no change", () => {
    const result = scanResult([], { previous_scan_time: "2026-12-01 10:00:00" });
    const doc = parse(buildDiskGrowthReport(result, EMPTY_TREE, labels, "zh"));
    expect(doc.querySelector("p.empty")!.textContent).toBe("暂无变化");
    expect(doc.querySelector(".meta-item:nth-child(9) strong")!.textContent).toBe("0");
  });

  it("escapes the five characters", () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  });
});

describe("export helpers", () => {
  it("keeps only the outermost changed folders as roots", () => {
    expect(exportRoots(["c:/a/b", "C:\\A", "c:/ab", "c:/a/b/c"])).toEqual(["C:\\A", "c:/ab"]);
  });

  it("names the file by the UTC date", () => {
    // 00:30 on 13 December in UTC+8 is still 12 December in UTC.
    expect(reportFileName("C:", new Date("2026-12-13T00:30:00+08:00"))).toBe("tolvaskern_disk_growth_C_2026-12-12.html");
  });
});
