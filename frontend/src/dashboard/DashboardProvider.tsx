// The dashboard state the module views share: one scan-state record per
// module, the header's disk usage and health score, and the signal that asks
// the header to refresh after space was freed. Actions, the signal, the
// summary and each module's record sit in separate contexts so a module's
// update re-renders only that module's consumers.

import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { getDiskInfo, getHealthScore } from "../commands";
import type { DiskUsage, HealthScore } from "../commands/types";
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
  refreshDiskInfo: () => Promise<void>;
  /** A drive letter becomes the remembered drive ("" forgets it: the system drive again). */
  refreshHealthScore: (driveLetter?: string) => Promise<void>;
  /** After a module freed space: the usage at once, then score and usage again. */
  triggerHealthRefresh: () => void;
}

export interface DashboardSummary {
  diskInfo: DiskUsage | null;
  healthData: HealthScore | null;
  isLoadingHealth: boolean;
  /** The drive of the last health refresh; "" means the system drive. */
  healthDrive: string;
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

// Answers are drawn as records; anything else from the transport is ignored.
function isRecord<T>(value: T): value is T & object {
  return typeof value === "object" && value !== null;
}

const ActionsContext = createContext<DashboardActions | null>(null);
const SignalsContext = createContext<{ healthRefreshTrigger: number } | null>(null);
const SummaryContext = createContext<DashboardSummary | null>(null);
const RecordsContext = createContext<ModuleRecords | null>(null);

export function DashboardProvider({ children }: { children: ReactNode }) {
  const records = useRef(new ModuleRecords()).current;
  const [healthRefreshTrigger, setTrigger] = useState(0);
  const [diskInfo, setDiskInfo] = useState<DiskUsage | null>(null);
  const [healthData, setHealthData] = useState<HealthScore | null>(null);
  const [isLoadingHealth, setLoadingHealth] = useState(true);
  const [healthDrive, setHealthDrive] = useState("");
  // Read by the actions, which must keep their identity, so kept outside React state.
  const rememberedDrive = useRef("");
  const latestHealthRequest = useRef(0);

  const actions = useMemo<DashboardActions>(() => {
    const refreshDiskInfo = async () => {
      try {
        const answer = await getDiskInfo();
        if (isRecord(answer)) setDiskInfo(answer);
      } catch (error) {
        console.error("获取磁盘信息失败:", error);
      }
    };
    const refreshHealthScore = async (driveLetter?: string) => {
      if (driveLetter !== undefined) {
        rememberedDrive.current = driveLetter;
        setHealthDrive(driveLetter);
      }
      const request = ++latestHealthRequest.current;
      setLoadingHealth(true);
      try {
        const answer = await getHealthScore(rememberedDrive.current || undefined);
        // A fast series of drive changes shows only the last drive's score.
        if (request === latestHealthRequest.current && isRecord(answer)) setHealthData(answer);
      } catch (error) {
        if (request === latestHealthRequest.current) console.error("获取健康评分失败:", error);
      } finally {
        if (request === latestHealthRequest.current) setLoadingHealth(false);
      }
    };
    return {
      updateModuleState: (key, update) => records.update(key, update, Date.now()),
      refreshDiskInfo,
      refreshHealthScore,
      triggerHealthRefresh: () => {
        setTrigger((count) => count + 1);
        getDiskInfo().then(
          (answer) => isRecord(answer) && setDiskInfo(answer),
          (error: unknown) => console.error("刷新磁盘信息失败:", error),
        );
      },
    };
  }, [records]);

  useEffect(() => {
    void actions.refreshDiskInfo();
    void actions.refreshHealthScore();
  }, [actions]);

  useEffect(() => {
    if (healthRefreshTrigger === 0) return;
    void actions.refreshHealthScore();
    void actions.refreshDiskInfo();
  }, [actions, healthRefreshTrigger]);

  const signals = useMemo(() => ({ healthRefreshTrigger }), [healthRefreshTrigger]);
  const summary = useMemo(
    () => ({ diskInfo, healthData, isLoadingHealth, healthDrive }),
    [diskInfo, healthData, isLoadingHealth, healthDrive],
  );
  return (
    <ActionsContext.Provider value={actions}>
      <RecordsContext.Provider value={records}>
        <SignalsContext.Provider value={signals}>
          <SummaryContext.Provider value={summary}>{children}</SummaryContext.Provider>
        </SignalsContext.Provider>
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

export function useDashboardSummary(): DashboardSummary {
  return required(useContext(SummaryContext), "useDashboardSummary");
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
