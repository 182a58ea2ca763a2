import type { SlimItem, SystemSlimStatus } from "./model";

export function slimItem(id: string, overrides: Partial<SlimItem> = {}): SlimItem {
  return {
    id,
    name: `name of ${id}`,
    description: `description of ${id}`,
    warning: `warning of ${id}`,
    statusText: `status of ${id}`,
    enabled: false,
    size: 0,
    actionable: true,
    actionText: "开始清理",
    analyzing: false,
    ...overrides,
  };
}

/** Five items as an elevated machine with hibernation on and 2 GiB in the component store reports them. */
export function slimStatus(overrides: Partial<SystemSlimStatus> = {}): SystemSlimStatus {
  const items = [
    slimItem("hibernation", { enabled: true, size: 8 * 2 ** 30, actionText: "关闭休眠" }),
    slimItem("winsxs", { enabled: true, size: 2 * 2 ** 30, actionText: "开始清理" }),
    slimItem("winsxs_resetbase", { actionText: "深度清理" }),
    slimItem("pagefile", { enabled: true, size: 2 ** 30, actionText: "打开系统设置" }),
    slimItem("search_index", { size: 3 * 2 ** 20, actionText: "重建索引" }),
  ];
  return { isAdmin: true, items, totalReclaimable: 11 * 2 ** 30, ...overrides };
}
