// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { splashDelays } from "../layout/SplashScreen";
import { handleContextMenu } from "./contextMenu";
import { normalizeDisplayPath, searchUrl } from "./searchEngine";

describe("normalizeDisplayPath", () => {
  it.each([
    ["\\\\?\\C:\\Windows", "C:\\Windows"],
    ["\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"],
    ["C:\\plain", "C:\\plain"],
  ])("%s reads %s", (text, plain) => {
    expect(normalizeDisplayPath(text)).toBe(plain);
  });

  it("builds each engine's query", () => {
    expect(searchUrl("baidu", "a b&c")).toBe("https://www.baidu.com/s?wd=a%20b%26c");
    expect(searchUrl("bing", "\\\\?\\C:\\x")).toBe("https://www.bing.com/search?q=C%3A%5Cx");
  });
});

describe("context-menu rule", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    window.getSelection()?.removeAllRanges();
  });

  function rightClick(target: Element): boolean {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "target", { value: target });
    handleContextMenu(event);
    return event.defaultPrevented;
  }

  it("keeps the native menu in text fields and editable content only", () => {
    document.body.innerHTML = `<input id="i"><textarea id="t"></textarea><div contenteditable id="e"><b id="eb">x</b></div>
      <div contenteditable="false" id="n">y</div><p id="p">plain</p>`;
    const byId = (id: string) => document.getElementById(id)!;
    expect(rightClick(byId("i"))).toBe(false);
    expect(rightClick(byId("t"))).toBe(false);
    expect(rightClick(byId("eb"))).toBe(false);
    expect(rightClick(byId("n"))).toBe(true);
    expect(rightClick(byId("p"))).toBe(true);
  });

  it("keeps the native menu while text is selected", () => {
    document.body.innerHTML = `<p id="p">selected words</p>`;
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("p")!);
    window.getSelection()!.addRange(range);
    expect(rightClick(document.getElementById("p")!)).toBe(false);
  });
});

describe("start screen hand-over", () => {
  it.each([
    [0, 0, 500, 660],
    [0, 300, 200, 360],
    [0, 2000, 0, 0],
    [Number.NaN, 100, 500, 660],
    [500, 100, 500, 660],
  ])("started at %d, now %d: fade in %d ms, hand over in %d ms", (startedAt, now, exitIn, doneIn) => {
    expect(splashDelays(startedAt, now)).toEqual({ exitIn, doneIn });
  });
});
