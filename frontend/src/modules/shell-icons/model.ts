// The shell-icon page's rules as plain functions: which operations an entry offers, its risk chip,
// the tile counts, the two sections and the confirmation texts of each operation.

import type { ShellIconEntry, ShellIconTarget } from "../../commands/types";

export type ShellIconOperation = "remove" | "lock" | "restore" | "unlock";

export interface PendingShellIconAction {
  target: ShellIconTarget;
  operation: ShellIconOperation;
}

export const isNavigationPane = (entry: ShellIconEntry) => entry.entryKind === "navigationPane";
export const isProtected = (entry: ShellIconEntry) => entry.isSystemProtected || entry.riskLevel === "protected";
export const isOperable = (entry: ShellIconEntry) => !entry.isSystemProtected && entry.riskLevel !== "unknown";
export const isRemovable = (entry: ShellIconEntry) => isOperable(entry) && !entry.isLocked;

/** The operations offered on an entry, in button order. */
export function operationsFor(entry: ShellIconEntry): ShellIconOperation[] {
  const offered: ShellIconOperation[] = [];
  if (isRemovable(entry)) {
    offered.push("remove");
    if (!isNavigationPane(entry)) offered.push("lock");
  }
  if (entry.isLocked) {
    offered.push("restore");
    if (!isNavigationPane(entry)) offered.push("unlock");
  }
  return offered;
}

export type RiskChip = "protected" | "unknown" | "locked" | "thirdParty";

export function riskChip(entry: ShellIconEntry): RiskChip {
  if (isProtected(entry)) return "protected";
  if (entry.riskLevel === "unknown") return "unknown";
  if (entry.isLocked || entry.riskLevel === "locked") return "locked";
  return "thirdParty";
}

export function tileCounts(entries: ShellIconEntry[]) {
  return {
    scanned: entries.length,
    operable: entries.filter(isOperable).length,
    locked: entries.filter((entry) => entry.isLocked).length,
  };
}

/** This PC entries, then navigation-pane entries, each in the scan's order. */
export function sections(entries: ShellIconEntry[]) {
  return {
    myComputer: entries.filter((entry) => !isNavigationPane(entry)),
    navigationPane: entries.filter(isNavigationPane),
  };
}

export function targetOf(entry: ShellIconEntry): ShellIconTarget {
  return { clsid: entry.clsid, hive: entry.hive, registryView: entry.registryView, entryKind: entry.entryKind };
}

export const entryKey = (entry: ShellIconEntry) =>
  `${entry.entryKind}:${entry.hive}:${entry.registryView}:${entry.clsid}`;

/** Translation keys (namespace modules) of the confirmation: title, description, confirm button. */
export function confirmationKeys(action: PendingShellIconAction) {
  switch (action.operation) {
    case "remove":
      return {
        title: "shellIcons.confirmRemove",
        description:
          action.target.entryKind === "navigationPane"
            ? "shellIcons.confirmNavigationRemoveDesc"
            : "shellIcons.confirmRemoveDesc",
        confirm: "shellIcons.remove",
      };
    case "lock":
      return { title: "shellIcons.confirmLock", description: "shellIcons.confirmLockDesc", confirm: "shellIcons.lock" };
    case "restore":
      return {
        title: "shellIcons.confirmRestore",
        description: "shellIcons.confirmRestoreDesc",
        confirm: "shellIcons.restore",
      };
    case "unlock":
      return {
        title: "shellIcons.confirmUnlock",
        description: "shellIcons.confirmUnlockDesc",
        confirm: "shellIcons.unlock",
      };
  }
}
