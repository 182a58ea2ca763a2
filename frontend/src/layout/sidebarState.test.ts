import { describe, expect, it } from "vitest";
import { drawnWidth, keyboardStep, parseSidebarCollapsed, parseSidebarWidth, widthAfterDrag } from "./sidebarState";

describe("sidebar width", () => {
  it.each([
    [null, 232],
    ["", 232],
    ["   ", 232],
    ["abc", 232],
    ["999", 360],
    ["100", 180],
    ["250.6", 251],
  ])("stored %j reads %d", (stored, width) => {
    expect(parseSidebarWidth(stored)).toBe(width);
  });

  it("is drawn times the font scale", () => {
    expect(drawnWidth(parseSidebarWidth("999"), 1)).toBe(360);
    expect(drawnWidth(parseSidebarWidth("999"), 28 / 14)).toBe(720);
  });

  it("follows the pointer in unscaled pixels", () => {
    expect(widthAfterDrag(232, 100, 140, 2)).toBe(252);
    expect(widthAfterDrag(232, 100, 1000, 1)).toBe(360);
    expect(widthAfterDrag(232, 100, 0, 1)).toBe(180);
  });

  it("steps by ten drawn pixels, at least one", () => {
    expect(keyboardStep(1)).toBe(10);
    expect(keyboardStep(2)).toBe(5);
    expect(keyboardStep(36 / 14)).toBe(4);
    expect(keyboardStep(100)).toBe(1);
  });
});

describe("sidebar collapse", () => {
  it.each([
    [null, true, true],
    [null, false, false],
    ["false", true, false],
    ["true", false, true],
    ["yes", true, true],
  ])("stored %j on a narrow window %s starts collapsed %s", (stored, narrow, collapsed) => {
    expect(parseSidebarCollapsed(stored, narrow)).toBe(collapsed);
  });
});
