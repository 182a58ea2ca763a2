// The AI model page's records and the pure rules the page derives from a scan:
// the flat model list, types, statistics, filtering, sorting, local removal.

export interface AiModelEntry {
  name: string;
  size: number;
  path: string;
  /** Whether the back end's delete takes this path; it answers this by the rule it deletes by. */
  deletable: boolean;
}

export interface AiModelSource {
  name: string;
  path: string;
  total_size: number;
  model_count: number;
  models: AiModelEntry[];
}

export interface AiModelPhase {
  stage: string;
  label: string;
  duration_ms: number;
}

export interface AiModelScanResult {
  total_size: number;
  total_model_count: number;
  source_count: number;
  sources: AiModelSource[];
  warnings: string[];
  scan_duration_ms: number;
  discovery_mode: string;
  phase_durations: AiModelPhase[];
}

export interface AiModelsProgress {
  stage: string;
  message: string;
  elapsed_ms: number;
  stage_elapsed_ms: number;
  drive_label: string | null;
}

export interface ListedModel extends AiModelEntry {
  source: string;
}

export type SortMode = "size-desc" | "size-asc" | "name-asc" | "name-desc";

export interface ModelFilters {
  platform: string;
  type: string;
  sort: SortMode;
  keyword: string;
}

export const initialFilters: ModelFilters = { platform: "all", type: "all", sort: "size-desc", keyword: "" };

export const UNKNOWN_TYPE = "__unknown__";
export const OTHER_TYPE = "__other__";
export const UNCATEGORIZED = "未归类";
export const LARGE_MODEL_BYTES = 21474836480;

/** Every model tagged with its source, largest first (ties keep source order). */
export function listModels(result: AiModelScanResult | null): ListedModel[] {
  if (!result) return [];
  const models = result.sources.flatMap((source) => source.models.map((model) => ({ ...model, source: source.name })));
  return models.map((model, index) => ({ model, index })).sort((a, b) => b.model.size - a.model.size || a.index - b.index).map(({ model }) => model);
}

// The name the Ollama source gives a blob that no manifest lists.
const OLLAMA_BLOB_NAME = "未记录权重的 blob · ";

/** What a row the back end will not delete says instead: who keeps it and how it is removed there. */
export function keptBy(model: ListedModel): { key: string; name?: string } | null {
  if (model.deletable) return null;
  if (model.source === "Ollama")
    return model.name.startsWith(OLLAMA_BLOB_NAME) ? { key: "aiModels.keptByOllamaBlob" } : { key: "aiModels.keptByOllama", name: model.name };
  if (model.source === "HuggingFace") return { key: "aiModels.keptByHuggingFace" };
  return { key: "aiModels.notDeletableHere" };
}

/** "checkpoints / base.safetensors" reads as the title base.safetensors of type label checkpoints. */
export function parseModelName(name: string): { title: string; typeLabel: string | null } {
  const at = name.indexOf(" / ");
  if (at > 0) {
    const title = name.slice(at + 3).trim();
    return { title: title || name, typeLabel: name.slice(0, at).trim() };
  }
  return { title: name, typeLabel: null };
}

/** The extension of the path's last segment, lower-cased; UNKNOWN_TYPE without one. */
export function modelType(path: string): string {
  const segments = path.split(/[\\/]/);
  const last = segments[segments.length - 1] ?? "";
  const dot = last.lastIndexOf(".");
  if (dot < 0) return UNKNOWN_TYPE;
  const extension = last.slice(dot + 1).trim().toLowerCase();
  return extension || UNKNOWN_TYPE;
}

export function typeOptions(models: ListedModel[]): string[] {
  return [...new Set(models.map((model) => modelType(model.path)))].sort((a, b) => a.localeCompare(b));
}

export interface TypeStat {
  type: string;
  count: number;
  size: number;
}

export function typeStatistics(models: ListedModel[]): TypeStat[] {
  const groups = new Map<string, TypeStat>();
  for (const model of models) {
    const type = parseModelName(model.name).typeLabel ?? modelType(model.path);
    const group = groups.get(type) ?? { type, count: 0, size: 0 };
    group.count += 1;
    group.size += model.size;
    groups.set(type, group);
  }
  return [...groups.values()].sort((a, b) => b.size - a.size);
}

/** At most eight bars: with more groups, the first seven and one for the rest. */
export function typeBars(stats: TypeStat[]): TypeStat[] {
  if (stats.length <= 8) return stats;
  const rest = stats.slice(7);
  return [
    ...stats.slice(0, 7),
    { type: OTHER_TYPE, count: rest.reduce((sum, s) => sum + s.count, 0), size: rest.reduce((sum, s) => sum + s.size, 0) },
  ];
}

export function largeModelCount(models: ListedModel[]): number {
  return models.filter((model) => model.size >= LARGE_MODEL_BYTES).length;
}

export function filterAndSortModels(models: ListedModel[], filters: ModelFilters): ListedModel[] {
  const keyword = filters.keyword.trim().toLowerCase();
  const listed = models.filter((model) => {
    if (filters.platform !== "all" && model.source !== filters.platform) return false;
    const type = modelType(model.path);
    if (filters.type !== "all" && type !== filters.type) return false;
    if (!keyword) return true;
    const { title } = parseModelName(model.name);
    return [title, model.name, model.path, model.source, type].some((text) => text.toLowerCase().includes(keyword));
  });
  const byTitle = (a: ListedModel, b: ListedModel) => parseModelName(a.name).title.localeCompare(parseModelName(b.name).title);
  switch (filters.sort) {
    case "name-asc":
      return listed.sort(byTitle);
    case "name-desc":
      return listed.sort((a, b) => byTitle(b, a));
    case "size-asc":
      return listed.sort((a, b) => a.size - b.size);
    default:
      return listed.sort((a, b) => b.size - a.size);
  }
}

/** A sort button's click: its descending mode, or its ascending one when descending is current. */
export function nextSort(current: SortMode, key: "name" | "size"): SortMode {
  return current === `${key}-desc` ? `${key}-asc` : `${key}-desc`;
}

/** The result without the model at `path`, totals reduced, emptied sources dropped. */
export function removeModel(result: AiModelScanResult, path: string): AiModelScanResult {
  const first = result.sources.flatMap((source) => source.models).find((model) => model.path === path);
  if (!first) return result;
  const size = first.size;
  const sources = result.sources
    .map((source) => {
      const models = source.models.filter((model) => model.path !== path);
      if (models.length === source.models.length) return source;
      return { ...source, models, model_count: models.length, total_size: Math.max(0, source.total_size - size) };
    })
    .filter((source) => source.models.length > 0);
  return {
    ...result,
    sources,
    source_count: sources.length,
    total_model_count: sources.reduce((sum, source) => sum + source.model_count, 0),
    total_size: Math.max(0, result.total_size - size),
  };
}

/** The path for display: whole up to 86 characters, else shortened around the file name. */
export function shortenModelPath(path: string): string {
  const text = path.trim();
  if (text.length <= 86) return text;
  const n = Math.max(text.lastIndexOf("\\"), text.lastIndexOf("/"));
  if (n <= 0) return `${text.slice(0, 36)}...${text.slice(-38)}`;
  const folder = text.slice(0, n);
  const name = text.slice(n + 1);
  if (name.length >= 48) return `${folder.slice(0, 34)}...\\${name.slice(0, 24)}...${name.slice(-22)}`;
  return `${folder.slice(0, 48)}...\\${name}`;
}

/** Milliseconds below one second, else seconds with one decimal. */
export function formatStageDuration(ms: number): string {
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`;
}

/** The stored switch is on only when the stored JSON is exactly true. */
export function parseDeepSwitch(stored: string | null): boolean {
  if (stored === null) return false;
  try {
    return JSON.parse(stored) === true;
  } catch {
    return false;
  }
}
