// @vitest-environment jsdom
import { render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { formatMessageDay, localDateString, shiftLocalDate } from "./dates";
import { attachImages, scaledSize, type PreparedImage } from "./images";
import { parseMarkdown, renderMarkdown, type MarkdownBlock } from "./markdown";
import { clampPanelSize, parseStoredPanelSize } from "./usePanelSize";
import { isNearBottom } from "./AssistantChatWindow";

afterEach(async () => {
  await i18n.changeLanguage("zh");
});

describe("parseMarkdown", () => {
  it.each<[string, string, MarkdownBlock[]]>([
    ["a paragraph keeps its line breaks", "a\nb\n\nc", [
      { kind: "paragraph", text: "a\nb" },
      { kind: "paragraph", text: "c" },
    ]],
    ["CR LF lines", "a\r\nb", [{ kind: "paragraph", text: "a\nb" }]],
    ["a closed code fence with a language word", "```ts\nconst a = 1;\n  b\n```\nafter", [
      { kind: "code", text: "const a = 1;\n  b" },
      { kind: "paragraph", text: "after" },
    ]],
    ["an unterminated fence runs to the end", "x\n```\n# not a heading\n- nor a list", [
      { kind: "paragraph", text: "x" },
      { kind: "code", text: "# not a heading\n- nor a list" },
    ]],
    ["headings, indented ones too, and five hashes as a paragraph", "# a\n  ## b\n#### d\n##### e", [
      { kind: "heading", level: 1, text: "a" },
      { kind: "heading", level: 2, text: "b" },
      { kind: "heading", level: 4, text: "d" },
      { kind: "paragraph", text: "##### e" },
    ]],
    ["a hash without a space is text", "#tag", [{ kind: "paragraph", text: "#tag" }]],
    ["bullets of both marks, then numbers", "- a\n* b\n1. c\n3) d", [
      { kind: "bullets", items: ["a", "b"] },
      { kind: "numbers", items: ["c", "d"] },
    ]],
    ["a paragraph ends where a list starts", "intro\n- a", [
      { kind: "paragraph", text: "intro" },
      { kind: "bullets", items: ["a"] },
    ]],
    ["each quote line is its own block", "> a\n> b", [
      { kind: "quote", text: "a" },
      { kind: "quote", text: "b" },
    ]],
    ["bold at the start of a line is no bullet", "**x** y", [{ kind: "paragraph", text: "**x** y" }]],
  ])("%s", (_name, text, blocks) => {
    expect(parseMarkdown(text)).toEqual(blocks);
  });

  it("numbers a list from 1 whatever the digits say", () => {
    const { container } = render(<div>{renderMarkdown("1. a\n3. b")}</div>);
    const list = container.querySelector("ol");
    expect(list?.getAttribute("start")).toBeNull();
    expect([...(list?.querySelectorAll("li") ?? [])].map((item) => item.textContent)).toEqual(["a", "b"]);
  });

  it("shows markup as literal text and renders only bold and inline code", () => {
    const { container } = render(<div>{renderMarkdown('<b>x</b> <img src=x onerror="alert(1)"> **bold** `code` *no*')}</div>);
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("strong")?.textContent).toBe("bold");
    expect(container.querySelector("code")?.textContent).toBe("code");
    expect(container.textContent).toBe('<b>x</b> <img src=x onerror="alert(1)"> bold code *no*');
  });
});

describe("dates", () => {
  it.each([
    ["2026-12-14", -1, "2026-12-13"],
    ["2026-01-01", -1, "2025-12-31"],
    ["2024-03-01", -1, "2024-02-29"],
    ["2026-12", 0, "2026-12-01"],
    ["2026", 1, "2026-01-02"],
  ])("shiftLocalDate(%s, %d) is %s", (text, days, expected) => {
    expect(shiftLocalDate(text, days)).toBe(expected);
  });

  it("writes the local date zero-padded", () => {
    expect(localDateString(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
  });

  it.each<[string, unknown, string]>([
    ["no number", "x", ""],
    ["zero", 0, ""],
    ["not finite", Number.POSITIVE_INFINITY, ""],
    ["today's message", new Date(2026, 11, 14, 9).getTime(), "12月14日"],
    ["31 December of last year", new Date(2025, 11, 31, 9).getTime(), "2025年12月31日"],
    ["1 January of last year", new Date(2025, 0, 1, 9).getTime(), "2025年1月1日"],
  ])("formatMessageDay of %s", (_name, at, expected) => {
    expect(formatMessageDay(at, new Date(2026, 11, 14, 12))).toBe(expected);
  });

  it("labels days in the interface language", async () => {
    await i18n.changeLanguage("en");
    expect(formatMessageDay(new Date(2025, 11, 31, 9).getTime(), new Date(2026, 11, 14))).toBe("Dec 31, 2025");
  });
});

describe("panel size", () => {
  const viewport = { width: 1200, height: 800 };
  it.each([
    ["within bounds", { width: 500, height: 500 }, { width: 500, height: 500 }],
    ["too small", { width: 100, height: 50 }, { width: 320, height: 320 }],
    ["beyond the viewport", { width: 5000, height: 5000 }, { width: 1152, height: 680 }],
  ])("%s", (_name, size, expected) => {
    expect(clampPanelSize(size, viewport)).toEqual(expected);
  });

  it("keeps 320 px in a viewport smaller than the margins", () => {
    expect(clampPanelSize({ width: 900, height: 900 }, { width: 300, height: 300 })).toEqual({ width: 320, height: 320 });
  });

  it.each<[string | null, { width: number; height: number } | null]>([
    [null, null],
    ["{broken", null],
    ['{"width":400}', null],
    ['{"width":"400","height":500}', null],
    ['{"width":400,"height":500}', { width: 400, height: 500 }],
    ["[1,2]", null],
  ])("reads the stored size %s", (raw, expected) => {
    expect(parseStoredPanelSize(raw)).toEqual(expected);
  });

  it.each([
    [4000, 3000, 1280, 960],
    [300, 200, 300, 200],
    [1000, 5000, 256, 1280],
    [10000, 1, 1280, 1],
  ])("scales %dx%d to %dx%d", (width, height, toWidth, toHeight) => {
    expect(scaledSize(width, height)).toEqual({ width: toWidth, height: toHeight });
  });

  it.each([
    [{ scrollHeight: 1000, clientHeight: 400, scrollTop: 580 }, true],
    [{ scrollHeight: 1000, clientHeight: 400, scrollTop: 500 }, false],
    [{ scrollHeight: 420, clientHeight: 400, scrollTop: 0 }, true],
  ])("sticks to the bottom of %j: %s", (area, expected) => {
    expect(isNearBottom(area)).toBe(expected);
  });
});

describe("attachImages", () => {
  const file = (name: string, type = "image/png") => new File(["x"], name, { type });
  const prepared = (name: string): PreparedImage => ({ mediaType: "image/jpeg", base64: name, previewUrl: `data:,${name}` });
  const prepare = async (input: File) => {
    if (input.name.startsWith("big")) throw new Error("图片太大，请先裁剪或压缩后再试");
    return prepared(input.name);
  };
  const tooMany = "最多一次带 4 张图片";

  it("takes four of five pasted screenshots and says why", async () => {
    const outcome = await attachImages([], ["1", "2", "3", "4", "5"].map((name) => file(name)), prepare, tooMany);
    expect(outcome.images.map((image) => image.base64)).toEqual(["1", "2", "3", "4"]);
    expect(outcome.status).toBe(tooMany);
  });

  it("refuses any more once four are attached", async () => {
    const current = ["1", "2", "3", "4"].map(prepared);
    expect(await attachImages(current, [file("5")], prepare, tooMany)).toEqual({ images: current, status: tooMany });
  });

  it("adds the good image of a good and a too-large one and empties the status line", async () => {
    const outcome = await attachImages([], [file("good"), file("big")], prepare, tooMany);
    expect(outcome).toEqual({ images: [prepared("good")], status: null });
  });

  it("shows the failure when nothing could be prepared, and skips non-images", async () => {
    const outcome = await attachImages([], [file("big"), file("notes.txt", "text/plain")], prepare, tooMany);
    expect(outcome).toEqual({ images: [], status: "图片太大，请先裁剪或压缩后再试" });
  });
});
