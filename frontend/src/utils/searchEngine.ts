import { openUrl } from "../host";
import { getSearchEngine, type SearchEngine } from "../settings/searchEngine";

const searchPages: Record<SearchEngine, { page: string; parameter: string }> = {
  bing: { page: "https://www.bing.com/search", parameter: "q" },
  google: { page: "https://www.google.com/search", parameter: "q" },
  baidu: { page: "https://www.baidu.com/s", parameter: "wd" },
};

export const searchEngineLabels: Record<SearchEngine, string> = { bing: "Bing", google: "Google", baidu: "百度" };

/** Extended-length paths back to their plain form: \\?\UNC\ to \\, then \\?\ removed. */
export function normalizeDisplayPath(text: string): string {
  return text.split("\\\\?\\UNC\\").join("\\\\").split("\\\\?\\").join("");
}

export function searchUrl(engine: SearchEngine, text: string): string {
  const { page, parameter } = searchPages[engine];
  return `${page}?${parameter}=${encodeURIComponent(normalizeDisplayPath(text))}`;
}

/** Opens the chosen engine's results for the text in the default browser. */
export function openInSearchEngine(text: string): Promise<void> {
  return openUrl(searchUrl(getSearchEngine(), text));
}

export { openUrl };
