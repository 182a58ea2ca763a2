// The thirteen module ids in registry order. Kept apart from the icons so
// the settings normalisation can check ids without loading the icon set.

export const moduleIds = [
  "junk-clean",
  "big-files",
  "social-clean",
  "ai-tool-cleanup",
  "system-slim",
  "driver-cleanup",
  "leftovers",
  "registry",
  "context-menu",
  "hotspot",
  "disk-growth",
  "shell-icons",
  "ai-models",
] as const;

export type ModuleId = (typeof moduleIds)[number];

export function isModuleId(value: unknown): value is ModuleId {
  return typeof value === "string" && (moduleIds as readonly string[]).includes(value);
}
