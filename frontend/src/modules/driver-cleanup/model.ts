// The driver cleanup page's rules as plain functions: which packages are shown, which are
// high-confidence, how ticks change, and the texts built from a package.

import type { DriverDeleteResult, DriverPackage, DriverScanResult } from "../../commands/types";

/** Published names in the order they were ticked. */
export type DriverSelection = readonly string[];

export type StatusTone = "brand" | "blue" | "red" | "orange" | "muted";

export interface StatusLabels {
  /** `modules` key of the status chip. */
  chip: string;
  /** `modules` key of the reason chip. */
  reason: string;
  tone: StatusTone;
}

export function statusLabels(status: string): StatusLabels {
  switch (status) {
    case "old_confirmed":
      return { chip: "driverCleanup.highConfidence", reason: "driverCleanup.oldConfirmed", tone: "brand" };
    case "recommended":
      return { chip: "driverCleanup.recommended", reason: "driverCleanup.newer", tone: "blue" };
    case "in_use":
      return { chip: "driverCleanup.inUse", reason: "driverCleanup.currentUse", tone: "red" };
    case "no_newer_version":
      return { chip: "driverCleanup.unconfirmed", reason: "driverCleanup.noNewer", tone: "orange" };
    default:
      return { chip: "driverCleanup.incomplete", reason: "driverCleanup.incompleteReason", tone: "muted" };
  }
}

export type ClassTone = "teal" | "purple" | "blue" | "orange" | "muted";

const deviceClasses: Record<string, { key: string; tone: ClassTone }> = {
  bluetooth: { key: "bluetooth", tone: "teal" },
  camera: { key: "camera", tone: "purple" },
  cdrom: { key: "cdrom", tone: "muted" },
  computer: { key: "computer", tone: "muted" },
  display: { key: "display", tone: "blue" },
  extension: { key: "extension", tone: "muted" },
  hidclass: { key: "hidclass", tone: "blue" },
  keyboard: { key: "keyboard", tone: "blue" },
  media: { key: "media", tone: "orange" },
  modem: { key: "modem", tone: "muted" },
  mouse: { key: "mouse", tone: "blue" },
  net: { key: "net", tone: "blue" },
  ports: { key: "ports", tone: "orange" },
  printer: { key: "printer", tone: "teal" },
  processor: { key: "processor", tone: "muted" },
  system: { key: "system", tone: "purple" },
  "system devices": { key: "system", tone: "purple" },
  softwarecomponent: { key: "software", tone: "teal" },
  "software component": { key: "software", tone: "teal" },
  usb: { key: "usb", tone: "blue" },
};

/** The `modules` key of the class label and its colour. */
export function deviceClass(className: string): { key: string; tone: ClassTone } {
  const found = deviceClasses[className.trim().toLowerCase()];
  return found
    ? { key: `driverCleanup.device.${found.key}`, tone: found.tone }
    : { key: "driverCleanup.device.other", tone: "muted" };
}

export function isHighConfidence(pkg: DriverPackage): boolean {
  return pkg.status === "old_confirmed" && pkg.actionable;
}

export function highConfidenceNames(result: DriverScanResult | null): string[] {
  return (result?.packages ?? []).filter(isHighConfidence).map((pkg) => pkg.published_name);
}

export function allHighConfidenceSelected(result: DriverScanResult | null, selection: DriverSelection): boolean {
  const names = highConfidenceNames(result);
  return names.length > 0 && names.every((name) => selection.includes(name));
}

export function selectedHighConfidenceCount(result: DriverScanResult | null, selection: DriverSelection): number {
  return highConfidenceNames(result).filter((name) => selection.includes(name)).length;
}

/** With showAll off only the actionable packages of status old_confirmed or recommended. */
export function visiblePackages(result: DriverScanResult | null, showAll: boolean): DriverPackage[] {
  const packages = result?.packages ?? [];
  if (showAll) return packages;
  return packages.filter((pkg) => pkg.actionable && (pkg.status === "old_confirmed" || pkg.status === "recommended"));
}

export function selectedPackages(result: DriverScanResult | null, selection: DriverSelection): DriverPackage[] {
  return (result?.packages ?? []).filter((pkg) => selection.includes(pkg.published_name));
}

export function toggleName(selection: DriverSelection, name: string): DriverSelection {
  return selection.includes(name) ? selection.filter((item) => item !== name) : [...selection, name];
}

/** Unticks every high-confidence package when all are ticked, else ticks the rest; other ticks stay. */
export function toggleHighConfidence(result: DriverScanResult | null, selection: DriverSelection): DriverSelection {
  const names = highConfidenceNames(result);
  if (allHighConfidenceSelected(result, selection)) return selection.filter((name) => !names.includes(name));
  return [...selection, ...names.filter((name) => !selection.includes(name))];
}

/** The INF name without ".inf", "_" and "-" runs as one blank. */
export function cleanedDriverName(originalName: string): string {
  return originalName
    .replace(/\.inf$/i, "")
    .replace(/[_-]+/g, " ")
    .trim();
}

/** The first dotted version number in the text, or "". */
export function versionNumber(driverVersion: string): string {
  return /\d+(?:\.\d+)+/.exec(driverVersion)?.[0] ?? "";
}

export function searchQuery(pkg: DriverPackage): string {
  return [pkg.provider_name, cleanedDriverName(pkg.original_name), versionNumber(pkg.driver_version), "driver"]
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join(" ");
}

export function askQuestion(pkg: DriverPackage): string {
  const version = versionNumber(pkg.driver_version);
  return [
    `驱动「${cleanedDriverName(pkg.original_name)}」`,
    pkg.provider_name ? `（厂商 ${pkg.provider_name}）` : "",
    version ? `（版本 ${version}）` : "",
    "是什么、有什么用？可以安全删除吗，删除后可能有什么影响？",
  ].join("");
}

/** "oemN.inf: message" for every failed detail with a message, each message as `say` words it, joined with `separator`. */
export function deleteFailureText(result: DriverDeleteResult, say = (message: string) => message, separator = "；"): string {
  return result.details
    .filter((item) => !item.success && item.error_message)
    .map((item) => `${item.published_name}: ${say(item.error_message!)}`)
    .join(separator);
}
