// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PhysicalDiskInfo, VolumeInfo } from "../../commands/types";

const getDiskHealth = vi.fn<() => Promise<unknown>>();
vi.mock("../../commands", () => ({ getDiskHealth: () => getDiskHealth() }));

import "../../i18n";
import { DiskInfoPanel } from "./DiskInfoPanel";
import { diskInfoStore, maskSerialNumber, normalizeDiskList } from "./diskInfoStore";

function volume(letter: string, extra: Partial<VolumeInfo> = {}): VolumeInfo {
  return {
    drive_letter: letter,
    volume_name: "",
    file_system: "NTFS",
    total_space: 100,
    used_space: 40,
    free_space: 60,
    usage_percent: 40,
    ...extra,
  };
}

function disk(extra: Partial<PhysicalDiskInfo> = {}): PhysicalDiskInfo {
  return {
    number: 0,
    model: "Fast NVMe",
    serial_number: "ABCDEFGHIJ",
    firmware_version: "1.0",
    media_type: "SSD",
    bus_type: "NVMe",
    health_status: "Healthy",
    operational_status: "正常",
    size: 512 * 1024 ** 3,
    drive_letters: ["C:"],
    volumes: [volume("C:", { volume_name: "System" })],
    ...extra,
  };
}

beforeEach(() => diskInfoStore.setState({ disks: null, status: "idle", error: null }));
afterEach(() => {
  cleanup();
  getDiskHealth.mockReset();
});

describe("normalizeDiskList", () => {
  it("rejects what is not a list and lists without a recognisable disk", () => {
    expect(() => normalizeDiskList({ disks: [] })).toThrow("磁盘信息返回格式无效");
    expect(() => normalizeDiskList([disk({ health_status: "Degraded" as never }), disk({ health_status: "Degraded" as never })])).toThrow(
      "磁盘信息中没有可识别的磁盘条目",
    );
    expect(normalizeDiskList([])).toEqual([]);
  });

  it("keeps the valid disks, in order, within their bounds", () => {
    const kept = normalizeDiskList([
      disk({ health_status: "Degraded" as never }),
      disk({ model: "ok" }),
      disk({ volumes: [volume("D:"), volume("E:", { free_space: -1 })] }), // one bad volume drops the disk
      disk({ size: Number.NaN }),
      disk({ number: null, model: "x".repeat(5000) }),
    ]);
    expect(kept.map((d) => d.model.length)).toEqual([2, 4096]);

    expect(normalizeDiskList(Array.from({ length: 130 }, () => disk()))).toHaveLength(128);
    const many = Array.from({ length: 600 }, (_, i) => volume(`V${i}`));
    const [big] = normalizeDiskList([disk({ volumes: many, drive_letters: many.map((v) => v.drive_letter) })]);
    expect(big.volumes).toHaveLength(512);
    expect(big.drive_letters).toHaveLength(64);
  });

  it.each([
    ["ABCDEFGHIJ", "ABCD•••GHIJ"],
    ["ABCDEFGH", "ABCDEFGH"],
    ["  ABCDEFGHIJ  ", "ABCD•••GHIJ"],
    ["", "未提供"],
  ])("masks the serial %j as %s", (serial, shown) => expect(maskSerialNumber(serial, "未提供")).toBe(shown));
});

describe("fetchDiskInfo", () => {
  it("joins a read in flight instead of starting a second", async () => {
    let resolve!: (value: unknown) => void;
    getDiskHealth.mockReturnValueOnce(new Promise((r) => (resolve = r)));
    const first = diskInfoStore.getState().fetchDiskInfo(true);
    const second = diskInfoStore.getState().fetchDiskInfo(true);
    expect(diskInfoStore.getState().status).toBe("loading");
    resolve([disk()]);
    await Promise.all([first, second]);
    expect(getDiskHealth).toHaveBeenCalledTimes(1);
    expect(diskInfoStore.getState()).toMatchObject({ status: "success", error: null });
    await diskInfoStore.getState().fetchDiskInfo();
    expect(getDiskHealth).toHaveBeenCalledTimes(1); // not forced and already read

    getDiskHealth.mockRejectedValueOnce("读取磁盘信息超时，请稍后重试");
    await diskInfoStore.getState().fetchDiskInfo(true);
    expect(diskInfoStore.getState()).toMatchObject({ status: "error", error: "读取磁盘信息超时，请稍后重试" });
    expect(diskInfoStore.getState().disks).toHaveLength(1); // kept, though not shown
  });
});

describe("DiskInfoPanel", () => {
  it("shows nothing read, then the cards with masked serials", async () => {
    render(<DiskInfoPanel />);
    expect(screen.getByText("尚未读取磁盘信息")).toBeTruthy();
    getDiskHealth.mockResolvedValueOnce([disk(), disk({ number: 1, model: "", serial_number: "", media_type: "", bus_type: "", health_status: "Warning", volumes: [], drive_letters: [] })]);
    await act(async () => screen.getByRole("button", { name: /读取信息/ }).click());
    expect(screen.getByText("ABCD•••GHIJ").getAttribute("title")).toBe("ABCDEFGHIJ");
    expect(screen.getByText("C: · System")).toBeTruthy();
    expect(screen.getByText("健康")).toBeTruthy();
    expect(screen.getByText("警告")).toBeTruthy();
    expect(screen.getByText("未分配盘符 · 未知介质 · 未知总线")).toBeTruthy();
    expect(screen.getByRole("button", { name: /重新读取/ })).toBeTruthy();
  });

  it("an empty list is not an error, a failure is, with a retry", async () => {
    render(<DiskInfoPanel />);
    getDiskHealth.mockResolvedValueOnce([]);
    await act(async () => screen.getByRole("button", { name: /读取信息/ }).click());
    expect(screen.getByText("未发现可读取的物理磁盘")).toBeTruthy();
    getDiskHealth.mockResolvedValueOnce({});
    await act(async () => screen.getByRole("button", { name: /重新读取/ }).click());
    expect(screen.getByRole("alert").textContent).toContain("磁盘信息返回格式无效");
    getDiskHealth.mockResolvedValueOnce([disk()]);
    await act(async () => screen.getByRole("button", { name: "重试" }).click());
    expect(screen.getByText("Fast NVMe")).toBeTruthy();
  });
});
