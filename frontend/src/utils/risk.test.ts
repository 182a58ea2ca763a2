import { expect, it } from "vitest";
import { riskBackgroundClass, riskLabelKey, riskTextClass } from "./risk";

it.each([
  [1, "safe", "green"],
  [2, "lowRisk", "lime"],
  [3, "mediumRisk", "yellow"],
  [4, "highRisk", "orange"],
  [5, "criticalRisk", "red"],
  [0, "unknown", "gray"],
  [6, "unknown", "gray"],
  [2.5, "unknown", "gray"],
])("risk level %d is %s in %s", (level, key, hue) => {
  expect(riskLabelKey(level)).toBe(key);
  expect(riskTextClass(level)).toBe(`risk-text--${hue}`);
  expect(riskBackgroundClass(level)).toBe(`risk-bg--${hue}`);
});
