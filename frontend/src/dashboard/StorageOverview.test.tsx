// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DiskUsage, DriveInfo, HealthScore } from "../commands/types";

const getLocalDrives = vi.fn<() => Promise<DriveInfo[]>>();
const getDiskInfo = vi.fn<() => Promise<DiskUsage>>();
const getHealthScore = vi.fn<(driveLetter?: string) => Promise<HealthScore>>();
vi.mock("../commands", () => ({
  getLocalDrives: () => getLocalDrives(),
  getDiskInfo: () => getDiskInfo(),
  getHealthScore: (driveLetter?: string) => getHealthScore(driveLetter),
}));

import "../i18n";
import { ToastProvider } from "../components/ToastProvider";
import { DashboardProvider } from "./DashboardProvider";
import { StorageOverview } from "./StorageOverview";
import { healthScoreLevel, usageTone, usedTicks } from "./storageOverviewModel";

const GiB = 1024 ** 3;

function drive(letter: string, usage: number, extra: Partial<DriveInfo> = {}): DriveInfo {
  return {
    drive_letter: letter,
    root_path: `${letter}\\`,
    volume_name: "",
    file_system: "NTFS",
    total_space: 100 * GiB,
    used_space: usage * GiB,
    free_space: (100 - usage) * GiB,
    usage_percent: usage,
    is_system: letter === "C:",
    is_ntfs: true,
    ...extra,
  };
}

function score(value: number): HealthScore {
  return {
    score: value,
    disk_score: 30,
    hibernation_score: 30,
    junk_score: value - 60,
    disk_free_percent: 25,
    has_hibernation: false,
    hibernation_size: 0,
    junk_size: 0,
  };
}

describe("header rules", () => {
  it.each([
    [75, "normal"],
    [75.1, "warning"],
    [90, "warning"],
    [90.5, "danger"],
  ])("usage %s%% is %s", (percent, tone) => expect(usageTone(percent)).toBe(tone));

  it.each([
    [100, 72],
    [0.6, 0],
    [0.7, 1],
    [150, 72],
    [-5, 0],
  ])("%s%% fills %s ticks", (percent, ticks) => expect(usedTicks(percent)).toBe(ticks));

  it.each([
    [80, "excellent", "normal"],
    [79, "good", "warning"],
    [59, "needsOptimization", "danger"],
    [null, "needsOptimization", "danger"],
  ])("score %s is %s", (value, labelKey, tone) => expect(healthScoreLevel(value)).toEqual({ labelKey, tone }));
});

function mount(onOpenWelcome = () => undefined) {
  return render(
    <ToastProvider>
      <DashboardProvider>
        <StorageOverview onOpenWelcome={onOpenWelcome} />
      </DashboardProvider>
    </ToastProvider>,
  );
}

describe("StorageOverview", () => {
  beforeEach(() => {
    getDiskInfo.mockResolvedValue({ drive_letter: "C:", total_space: 100 * GiB, used_space: 80 * GiB, free_space: 20 * GiB, usage_percent: 80 });
    getHealthScore.mockResolvedValue(score(85));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    getLocalDrives.mockReset();
    getDiskInfo.mockReset();
    getHealthScore.mockReset();
  });

  it("shows the system drive's space, tone and score, and switches drives from the dialog", async () => {
    getLocalDrives.mockResolvedValue([drive("C:", 80), drive("D:", 95, { volume_name: "Data" })]);
    const { container } = mount();
    await act(async () => undefined);
    expect(container.querySelector(".storage-overview__capacity")?.getAttribute("data-usage-tone")).toBe("warning");
    expect(screen.getByRole("meter").getAttribute("aria-valuetext")).toBe("80.0%");
    expect(container.querySelectorAll(".storage-ruler__tick--used")).toHaveLength(58);
    expect(container.querySelector(".storage-health__score-value")?.textContent).toBe("85");
    expect(screen.getByText("优秀")).toBeTruthy();

    getHealthScore.mockResolvedValue(score(70));
    fireEvent.click(screen.getByRole("button", { name: "C: 切换分区" }));
    fireEvent.click(screen.getByRole("button", { name: /D: · Data/ }));
    await act(async () => undefined);
    expect(getHealthScore).toHaveBeenLastCalledWith("D:");
    expect(container.querySelector(".storage-overview__capacity")?.getAttribute("data-usage-tone")).toBe("danger");
    expect(container.querySelector(".storage-health")?.getAttribute("data-score-tone")).toBe("warning");
  });

  it("falls back to the default drive and scores it when the chosen drive disappears", async () => {
    getLocalDrives.mockResolvedValueOnce([drive("C:", 50), drive("D:", 50)]);
    mount();
    await act(async () => undefined);
    fireEvent.click(screen.getByRole("button", { name: "C: 切换分区" }));
    fireEvent.click(screen.getByRole("button", { name: /^D:/ }));
    await act(async () => undefined);
    getLocalDrives.mockResolvedValueOnce([drive("C:", 50)]);
    fireEvent.click(screen.getByRole("button", { name: "刷新磁盘信息" }));
    await act(async () => undefined);
    expect(getHealthScore).toHaveBeenLastCalledWith("C:");
    expect(screen.getByRole("button", { name: "C: 切换分区" })).toBeTruthy();
  });

  it("refreshes once for two clicks within the cool-down, and toasts the outcome", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    getLocalDrives.mockResolvedValue([drive("C:", 50)]);
    mount();
    await act(async () => undefined);
    const button = screen.getByRole("button", { name: "刷新磁盘信息" });
    fireEvent.click(button);
    await act(async () => undefined);
    fireEvent.click(button);
    await act(async () => undefined);
    expect(getLocalDrives).toHaveBeenCalledTimes(2); // mount + one refresh
    expect(screen.getByText("磁盘信息已刷新")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    getLocalDrives.mockRejectedValueOnce("boom");
    fireEvent.click(button);
    await act(async () => undefined);
    expect(getLocalDrives).toHaveBeenCalledTimes(3);
    expect(screen.getByText("刷新失败，请稍后重试")).toBeTruthy();
  });

  it("opens the welcome dialog on three clicks 400 ms apart, not with a 600 ms gap", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    getLocalDrives.mockResolvedValue([drive("C:", 50)]);
    const onOpenWelcome = vi.fn();
    const { container } = mount(onOpenWelcome);
    await act(async () => undefined);
    const summary = container.querySelector(".storage-health__summary") as HTMLElement;
    const clickAfter = (ms: number) => {
      act(() => vi.advanceTimersByTime(ms));
      fireEvent.click(summary);
    };
    clickAfter(0);
    clickAfter(400);
    clickAfter(600);
    expect(onOpenWelcome).not.toHaveBeenCalled();
    clickAfter(400);
    clickAfter(400);
    expect(onOpenWelcome).toHaveBeenCalledTimes(1);
  });
});
