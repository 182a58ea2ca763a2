// @vitest-environment jsdom
import { beforeEach, expect, it } from "vitest";
import { getCleanupLogRetention } from "./cleanupLog";

beforeEach(() => localStorage.clear());

it.each([
  [null, 10],
  ["{}", 10],
  ["not json", 10],
  ["null", 10],
  ['{"cleanupLogRetention":0}', 10],
  ['{"cleanupLogRetention":"abc"}', 10],
  ['{"cleanupLogRetention":25.9}', 25],
  ['{"cleanupLogRetention":0.5}', 1],
  ['{"cleanupLogRetention":500}', 100],
  ['{"cleanupLogRetention":-4}', 1],
])("stored settings %j keep %d log files", (stored, retention) => {
  if (stored !== null) localStorage.setItem("kelvoria-settings", stored);
  expect(getCleanupLogRetention()).toBe(retention);
});
