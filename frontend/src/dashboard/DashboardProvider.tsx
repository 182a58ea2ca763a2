// The dashboard state the module views share: one scan-state record per
// module and the signal that asks the header to refresh after space was
// freed. Actions, the signal and each module's record sit in separate
// contexts so a module's update re-renders only that module's consumers.

import { createContext, useContext, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ModuleCardStatus } from "../components/ModuleCard";

export const moduleStateKeys = [
  "junk",
  "bigFiles",
  "social",
  "system",
  "driverCleanup",
  "leftovers",
  "registry",
  "hotspot",
  "contextMenu",
  "diskGrowth",
  "aiModels",
  "shellIcons",
] as const;

export type ModuleStateKey = (typeof moduleStateKeys)[number];

export interface ModuleState {
  status: ModuleCardStatus;
  progress: number;
  fileCount: number;
  totalSize: number;
  error: string | null;
  /** Milliseconds since 1970 of the last update; 0 before the first. */
  lastUpdated: number;
}

export const initialModuleState: ModuleState = {
  status: "idle",
  progress: 0,
  fileCount: 0,
  totalSize: 0,
  error: null,
  lastUpdated: 0,
};

export interface DashboardActions {
  updateModuleState: (key: ModuleStateKey, update: Partial<ModuleState>) => void;
  triggerHealthRefresh: () => void;
}

/** The module records as a small store, so each consumer subscribes to its own key only. */
class ModuleRecords {
  private records = new Map<string, ModuleState>();
  private listeners = new Map<string, Set<() => void>>();

  get(key: string): ModuleState {
    return this.records.get(key) ?? initialModuleState;
  }

  update(key: string, update: Partial<ModuleState>, now: number): void {
    this.records.set(key, { ...this.get(key), ...update, lastUpdated: now });
    for (const listener of this.listeners.get(key) ?? []) listener();
  }

  subscribe(key: string, listener: () => void): () => void {
    let set = this.listeners.get(key);
    if (!set) {
      set = new Set();
      this.listeners.set(key, set);
    }
    set.add(listener);
    return () => set.delete(listener);
  }
}

const ActionsContext = createContext<DashboardActions | null>(null);
const SignalsContext = createContext<{ healthRefreshTrigger: number } | null>(null);
const RecordsContext = createContext<ModuleRecords | null>(null);

export function DashboardProvider({ children }: { children: ReactNode }) {
  const records = useRef(new ModuleRecords()).current;
  const [healthRefreshTrigger, setTrigger] = useState(0);
  const actions = useMemo<DashboardActions>(
    () => ({
      updateModuleState: (key, update) => records.update(key, update, Date.now()),
      triggerHealthRefresh: () => setTrigger((count) => count + 1),
    }),
    [records],
  );
  const signals = useMemo(() => ({ healthRefreshTrigger }), [healthRefreshTrigger]);
  return (
    <ActionsContext.Provider value={actions}>
      <RecordsContext.Provider value={records}>
        <SignalsContext.Provider value={signals}>{children}</SignalsContext.Provider>
      </RecordsContext.Provider>
    </ActionsContext.Provider>
  );
}

function required<T>(value: T | null, name: string): T {
  if (value === null) throw new Error(`${name} 必须在 DashboardProvider 内部使用`);
  return value;
}

export function useDashboardActions(): DashboardActions {
  return required(useContext(ActionsContext), "useDashboardActions");
}

export function useDashboardSignals(): { healthRefreshTrigger: number } {
  return required(useContext(SignalsContext), "useDashboardSignals");
}

export function useDashboardModuleState(key: ModuleStateKey): ModuleState {
  const records = required(useContext(RecordsContext), "useDashboardModuleState");
  return useSyncExternalStore(
    (listener) => records.subscribe(key, listener),
    () => records.get(key),
  );
}

export function useModuleDashboard(key: ModuleStateKey) {
  const records = required(useContext(RecordsContext), "useModuleDashboard");
  const actions = required(useContext(ActionsContext), "useModuleDashboard");
  const moduleState = useSyncExternalStore(
    (listener) => records.subscribe(key, listener),
    () => records.get(key),
  );
  const updateModuleState = useMemo(
    () => (update: Partial<ModuleState>) => actions.updateModuleState(key, update),
    [actions, key],
  );
  return { moduleState, updateModuleState, triggerHealthRefresh: actions.triggerHealthRefresh };
}
