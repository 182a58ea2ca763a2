// The disk information of the settings dialog, kept for the page's lifetime so reopening the
// tab shows the last answer at once. At most one get_disk_health request is ever outstanding.

import { create } from "zustand";
import { getDiskHealth } from "../../commands";
import type { PhysicalDiskInfo, VolumeInfo } from "../../commands/types";

export const MAX_DISKS = 128;
export const MAX_DRIVE_LETTERS = 64;
export const MAX_VOLUMES = 512;
export const MAX_TEXT = 4096;

export type DiskInfoStatus = "idle" | "loading" | "success" | "error";

export interface DiskInfoState {
  disks: PhysicalDiskInfo[] | null;
  status: DiskInfoStatus;
  error: string | null;
  fetchDiskInfo: (force?: boolean) => Promise<void>;
}

const healthValues = new Set(["Healthy", "Warning", "Unhealthy", "Unknown"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isSize(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

function isVolume(value: unknown): value is VolumeInfo {
  return (
    isRecord(value) &&
    typeof value.drive_letter === "string" &&
    typeof value.volume_name === "string" &&
    typeof value.file_system === "string" &&
    isSize(value.total_space) &&
    isSize(value.used_space) &&
    isSize(value.free_space) &&
    typeof value.usage_percent === "number" &&
    Number.isFinite(value.usage_percent)
  );
}

function isDisk(value: unknown): value is PhysicalDiskInfo {
  if (!isRecord(value)) return false;
  const texts = ["model", "serial_number", "firmware_version", "media_type", "bus_type", "operational_status"];
  return (
    texts.every((key) => typeof value[key] === "string") &&
    typeof value.health_status === "string" &&
    healthValues.has(value.health_status) &&
    (value.number === null || (typeof value.number === "number" && Number.isFinite(value.number))) &&
    isSize(value.size) &&
    Array.isArray(value.drive_letters) &&
    value.drive_letters.every((letter) => typeof letter === "string") &&
    Array.isArray(value.volumes) &&
    value.volumes.every(isVolume)
  );
}

// Cut in UTF-16 code units, as the interface counts characters.
const cut = (text: string) => text.slice(0, MAX_TEXT);

function bounded(disk: PhysicalDiskInfo): PhysicalDiskInfo {
  return {
    ...disk,
    model: cut(disk.model),
    serial_number: cut(disk.serial_number),
    firmware_version: cut(disk.firmware_version),
    media_type: cut(disk.media_type),
    bus_type: cut(disk.bus_type),
    operational_status: cut(disk.operational_status),
    drive_letters: disk.drive_letters.slice(0, MAX_DRIVE_LETTERS).map(cut),
    volumes: disk.volumes.slice(0, MAX_VOLUMES).map((volume) => ({
      ...volume,
      drive_letter: cut(volume.drive_letter),
      volume_name: cut(volume.volume_name),
      file_system: cut(volume.file_system),
    })),
  };
}

/** The answer checked and bounded before anything is drawn; throws with the user's sentence. */
export function normalizeDiskList(answer: unknown): PhysicalDiskInfo[] {
  if (!Array.isArray(answer)) throw new Error("磁盘信息返回格式无效");
  const valid = answer.filter(isDisk);
  if (answer.length > 0 && valid.length === 0) throw new Error("磁盘信息中没有可识别的磁盘条目");
  return valid.slice(0, MAX_DISKS).map(bounded);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

let inFlight: Promise<void> | null = null;

export const useDiskInfoStore = create<DiskInfoState>()((set, get) => ({
  disks: null,
  status: "idle",
  error: null,
  fetchDiskInfo: (force = false) => {
    if (inFlight) return inFlight;
    if (!force && get().status === "success") return Promise.resolve();
    set({ status: "loading", error: null });
    inFlight = (async () => {
      try {
        const disks = normalizeDiskList(await getDiskHealth());
        set({ disks, status: "success", error: null });
      } catch (error) {
        set({ status: "error", error: messageOf(error) });
      } finally {
        inFlight = null;
      }
    })();
    return inFlight;
  },
}));

/** The store itself, for callers outside React. */
export const diskInfoStore = useDiskInfoStore;

/** "未提供" for no serial; a long serial shows its first and last four characters. */
export function maskSerialNumber(serial: string | null | undefined, notProvided: string): string {
  const trimmed = (serial ?? "").trim();
  if (!trimmed) return notProvided;
  if (trimmed.length <= 8) return trimmed;
  return `${trimmed.slice(0, 4)}•••${trimmed.slice(-4)}`;
}
