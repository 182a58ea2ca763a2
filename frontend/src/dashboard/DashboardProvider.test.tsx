// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

// The provider asks for the header's data at mount; these tests look at module records only.
vi.mock("../commands", () => ({
  getDiskInfo: () => new Promise(() => undefined),
  getHealthScore: () => new Promise(() => undefined),
}));
import { DashboardProvider, useDashboardSignals, useModuleDashboard, type ModuleStateKey } from "./DashboardProvider";

afterEach(cleanup);

it("a module's update reaches only that module's consumers and the refresh signal counts", () => {
  const renders: Record<string, number> = { junk: 0, social: 0 };
  const seen: Record<string, ReturnType<typeof useModuleDashboard>> = {};
  function Probe({ stateKey }: { stateKey: ModuleStateKey }) {
    seen[stateKey] = useModuleDashboard(stateKey);
    renders[stateKey] += 1;
    return null;
  }
  let trigger = -1;
  function Signal() {
    trigger = useDashboardSignals().healthRefreshTrigger;
    return null;
  }
  render(
    <DashboardProvider>
      <Probe stateKey="junk" />
      <Probe stateKey="social" />
      <Signal />
    </DashboardProvider>,
  );
  expect(seen.junk.moduleState).toMatchObject({ status: "idle", fileCount: 0, error: null, lastUpdated: 0 });
  const socialRenders = renders.social;
  act(() => seen.junk.updateModuleState({ status: "done", fileCount: 7, totalSize: 1024 }));
  expect(seen.junk.moduleState).toMatchObject({ status: "done", fileCount: 7, totalSize: 1024, error: null });
  expect(seen.junk.moduleState.lastUpdated).toBeGreaterThan(0);
  expect(renders.social).toBe(socialRenders);
  act(() => seen.junk.updateModuleState({ status: "error", error: "扫描失败" }));
  expect(seen.junk.moduleState).toMatchObject({ status: "error", fileCount: 7, error: "扫描失败" });
  expect(trigger).toBe(0);
  act(() => seen.social.triggerHealthRefresh());
  expect(trigger).toBe(1);
});

it("the hooks fail outside the provider with their own name", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  function Outside() {
    useModuleDashboard("junk");
    return null;
  }
  expect(() => render(<Outside />)).toThrow("useModuleDashboard 必须在 DashboardProvider 内部使用");
  vi.restoreAllMocks();
});
