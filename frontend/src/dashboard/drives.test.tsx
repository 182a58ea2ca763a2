// @vitest-environment jsdom
import { act, cleanup, render, renderHook, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DriveInfo } from "../commands/types";

const getLocalDrives = vi.fn<() => Promise<DriveInfo[]>>();
vi.mock("../commands", () => ({ getLocalDrives: () => getLocalDrives() }));

import "../i18n";
import { DriveSelect } from "./DriveSelect";
import {
  driveDisplayName,
  driveOptionLabel,
  driveOptionTitle,
  normalizeDriveLetter,
  pickDefaultDrive,
  useLocalDrives,
  type Translate,
} from "./drives";

afterEach(() => {
  cleanup();
  getLocalDrives.mockReset();
});

function drive(letter: string, extra: Partial<DriveInfo> = {}): DriveInfo {
  return {
    drive_letter: letter,
    root_path: `${letter}\\`,
    volume_name: "",
    file_system: "NTFS",
    total_space: 100 * 1024 ** 3,
    used_space: 60 * 1024 ** 3,
    free_space: 40 * 1024 ** 3,
    usage_percent: 60,
    is_system: false,
    is_ntfs: true,
    ...extra,
  };
}

// Echoes the key and its options, so the tests see what was asked for.
const t: Translate = (key, options) => (options ? `${key}(${Object.values(options).join(",")})` : key);

describe("drive texts", () => {
  it.each([
    ["d", "D:"],
    ["D:\\", "D:"],
    ["  e:", "E:"],
    ["", "C:"],
    ["1:\\", "C:"],
    [undefined, "C:"],
  ])("normalizeDriveLetter(%j) is %s", (text, expected) => {
    expect(normalizeDriveLetter(text)).toBe(expected);
  });

  it("names a drive and describes its option", () => {
    expect(driveDisplayName("d:\\", t)).toBe("driveLabel(D)");
    const data = drive("D:", { volume_name: "Data", file_system: "exFAT", is_ntfs: false });
    expect(driveOptionLabel(data)).toBe("D: · Data");
    expect(driveOptionLabel(drive("E:"))).toBe("E:");
    expect(driveOptionTitle(data, t)).toBe("D: · Data · exFAT · driveAvailable(40.00 GB) · driveTotal(100.00 GB) · nonNtfs");
    expect(driveOptionTitle(drive("C:", { is_system: true, file_system: "" }), t)).toBe(
      "C: · driveAvailable(40.00 GB) · driveTotal(100.00 GB) · systemDrive",
    );
  });

  it.each([
    [[drive("C:"), drive("D:", { is_system: true })], "D:"],
    [[drive("D:"), drive("C:")], "C:"],
    [[drive("E:"), drive("D:")], "E:"],
    [[], "C:"],
  ])("pickDefaultDrive picks the system drive, else C:, else the first (%#)", (drives, expected) => {
    expect(pickDefaultDrive(drives)).toBe(expected);
  });
});

describe("useLocalDrives", () => {
  it("loads at mount, refreshes, and keeps the list on a failed refresh", async () => {
    getLocalDrives.mockResolvedValueOnce([drive("C:")]);
    const { result } = renderHook(() => useLocalDrives());
    expect(result.current.loading).toBe(true);
    await act(async () => undefined);
    expect(result.current).toMatchObject({ loading: false, error: null });
    expect(result.current.drives.map((d) => d.drive_letter)).toEqual(["C:"]);

    getLocalDrives.mockRejectedValueOnce("无法读取本机磁盘分区列表");
    let answer: boolean | undefined;
    await act(async () => {
      answer = await result.current.refresh();
    });
    expect(answer).toBe(false);
    expect(result.current.error).toBe("无法读取本机磁盘分区列表");
    expect(result.current.drives).toHaveLength(1);

    getLocalDrives.mockResolvedValueOnce([drive("C:"), drive("D:")]);
    await act(async () => {
      answer = await result.current.refresh();
    });
    expect(answer).toBe(true);
    expect(result.current.error).toBeNull();
    expect(result.current.drives).toHaveLength(2);
  });

  it("sets nothing after its owner unmounted", async () => {
    let resolve!: (drives: DriveInfo[]) => void;
    getLocalDrives.mockReturnValueOnce(new Promise((r) => (resolve = r)));
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { result, unmount } = renderHook(() => useLocalDrives());
    unmount();
    await act(async () => resolve([drive("C:")]));
    expect(result.current.drives).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("DriveSelect", () => {
  it("offers the drives and hands back normalised letters", () => {
    const onChange = vi.fn();
    render(<DriveSelect value="d" drives={[drive("C:"), drive("D:", { volume_name: "Data" })]} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: /D: · Data/ }));
    fireEvent.click(screen.getByRole("option", { name: "C:" }));
    expect(onChange).toHaveBeenCalledWith("C:");
  });

  it("offers the default system drive when the list is empty", () => {
    render(<DriveSelect value="" drives={[]} onChange={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: /C:/ }));
    expect(screen.getByRole("option", { name: "C:" }).getAttribute("title")).toBe("C: · 默认系统盘");
  });
});
