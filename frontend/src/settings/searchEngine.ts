import { readStorage, writeStorage } from "../utils/storage";
import { storageKeys } from "./storageKeys";

export type SearchEngine = "bing" | "google" | "baidu";

export const searchEngineChangedEvent = "tolvaskern:search-engine-changed";

export function getSearchEngine(): SearchEngine {
  const stored = readStorage(storageKeys.searchEngine);
  return stored === "google" || stored === "baidu" ? stored : "bing";
}

/** Stores the engine and tells every open engine picker to follow. */
export function setSearchEngine(engine: SearchEngine): void {
  writeStorage(storageKeys.searchEngine, engine);
  window.dispatchEvent(new CustomEvent<SearchEngine>(searchEngineChangedEvent, { detail: engine }));
}
