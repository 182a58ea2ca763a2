import type { HotspotNode } from "./model";

export function node(overrides: Partial<HotspotNode> = {}): HotspotNode {
  return {
    path: "C:\\Users\\u\\AppData\\Local\\App\\Cache",
    name: "Cache",
    total_size: 100,
    file_count: 2,
    last_modified: 0,
    parent_type: "Local",
    is_cache: true,
    is_program: false,
    is_safe_to_clean: true,
    is_protected: false,
    children: [],
    depth: 3,
    ...overrides,
  };
}
