// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { DiskUsage, HealthScore } from "../commands/types";

const getDiskInfo = vi.fn<() => Promise<DiskUsage>>();
const getHealthScore = vi.fn<(driveLetter?: string) => Promise<HealthScore>>();
vi.mock("../commands", () => ({
  getDiskInfo: () => getDiskInfo(),
  getHealthScore: (driveLetter?: string) => getHealthScore(driveLetter),
}));

import {
  DashboardProvider,
  useDashboardActions,
  useDashboardSummary,
  type DashboardActions,
  type DashboardSummary,
} from "./DashboardProvider";

function score(value: number): HealthScore {
  return {
    score: value,
    disk_score: 40,
    hibernation_score: 30,
    junk_score: value - 70,
    disk_free_percent: 50,
    has_hibernation: false,
    hibernation_size: 0,
    junk_size: 0,
  };
}

const usage: DiskUsage = { drive_letter: "C:", total_space: 100, used_space: 40, free_space: 60, usage_percent: 40 };

// Answers in the order the test chooses, not the order asked.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let summary: DashboardSummary;
let actions: DashboardActions;
function Probe() {
  summary = useDashboardSummary();
  actions = useDashboardActions();
  return null;
}

beforeEach(() => {
  getDiskInfo.mockResolvedValue(usage);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  getDiskInfo.mockReset();
  getHealthScore.mockReset();
});

it("asks for usage and the system drive's score at mount", async () => {
  getHealthScore.mockResolvedValue(score(90));
  render(
    <DashboardProvider>
      <Probe />
    </DashboardProvider>,
  );
  expect(summary.isLoadingHealth).toBe(true);
  await act(async () => undefined);
  expect(getHealthScore).toHaveBeenCalledWith(undefined);
  expect(summary).toMatchObject({ diskInfo: usage, isLoadingHealth: false, healthDrive: "" });
  expect(summary.healthData?.score).toBe(90);
});

it("applies only the latest health answer, however the answers arrive", async () => {
  getHealthScore.mockResolvedValueOnce(score(90));
  render(
    <DashboardProvider>
      <Probe />
    </DashboardProvider>,
  );
  await act(async () => undefined);
  const first = actions;
  const d = deferred<HealthScore>();
  const e = deferred<HealthScore>();
  getHealthScore.mockReturnValueOnce(d.promise).mockReturnValueOnce(e.promise);
  act(() => {
    void actions.refreshHealthScore("D:");
    void actions.refreshHealthScore("E:");
  });
  expect(getHealthScore.mock.calls.slice(1)).toEqual([["D:"], ["E:"]]);
  await act(async () => e.resolve(score(75)));
  expect(summary).toMatchObject({ isLoadingHealth: false, healthDrive: "E:" });
  await act(async () => d.resolve(score(100)));
  expect(summary.healthData?.score).toBe(75);
  expect(actions).toBe(first); // the actions keep their identity
});

it("a failed score keeps the previous one and is logged", async () => {
  const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
  getHealthScore.mockResolvedValueOnce(score(90)).mockRejectedValueOnce("boom");
  render(
    <DashboardProvider>
      <Probe />
    </DashboardProvider>,
  );
  await act(async () => undefined);
  await act(async () => actions.refreshHealthScore());
  expect(summary.healthData?.score).toBe(90);
  expect(summary.isLoadingHealth).toBe(false);
  expect(log).toHaveBeenCalledWith("获取健康评分失败:", "boom");
});

it("triggerHealthRefresh reads usage at once, then score and usage for the remembered drive", async () => {
  getHealthScore.mockResolvedValue(score(90));
  render(
    <DashboardProvider>
      <Probe />
    </DashboardProvider>,
  );
  await act(async () => undefined);
  await act(async () => actions.refreshHealthScore("D:"));
  getDiskInfo.mockClear();
  getHealthScore.mockClear();
  await act(async () => actions.triggerHealthRefresh());
  expect(getDiskInfo).toHaveBeenCalledTimes(2);
  expect(getHealthScore).toHaveBeenCalledTimes(1);
  expect(getHealthScore).toHaveBeenCalledWith("D:");
  await act(async () => actions.refreshHealthScore(""));
  expect(getHealthScore).toHaveBeenLastCalledWith(undefined);
});
