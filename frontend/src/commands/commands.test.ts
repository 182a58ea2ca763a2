// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";
import * as commands from "./index";

// Every command the back end offers, in byte order of the names.
const commandTable = `add_leftover_whitelist_entry ai_chat ai_chat_stream append_ai_session_message
cancel_deep_junk_scan cancel_disk_growth_scan cancel_hotspot_scan cancel_large_file_scan check_admin_for_path
check_admin_privilege check_leftover_safety cleanup_directory_contents cleanup_winsxs cleanup_winsxs_resetbase
clear_ai_module_session clear_ai_profile_key clear_ai_session clear_local_data clear_selected_local_data
clear_wallpaper delete_ai_model delete_ai_profile delete_ai_tool_caches delete_context_menu_entries
delete_deep_junk_files delete_files delete_leftover_folders delete_leftovers_permanent delete_old_drivers
delete_registry_entries disable_hibernation enable_hibernation enhanced_delete_files format_size get_ai_config
get_categories get_cleanup_history get_data_directory get_deep_junk_category_page get_disk_growth_directory_details
get_disk_growth_export_tree get_disk_growth_file_details get_disk_health get_disk_info get_distribution_channel
get_health_score get_local_drives get_physical_size get_storage_location_info get_storage_write_diagnostic
get_system_info get_system_slim_status get_wallpaper_path install_wallpaper list_ai_cache_files list_ai_providers
list_clearable_data_items list_leftover_whitelist load_ai_session load_ai_session_range migrate_legacy_portable_data
open_context_menu_backup_dir open_disk_cleanup open_driver_backup_dir open_file open_in_folder open_logs_folder
open_recycle_bin open_registry_backup_dir open_shell_icon_backup_dir open_shell_icon_log open_shell_icon_registry
open_startup_manager open_storage_settings open_virtual_memory_settings pick_folder_dialog pick_wallpaper_dialog
read_ai_attachment rebuild_search_index record_cleanup_action recreate_data_directory relaunch_as_admin remove_leftover_whitelist_entry
remove_shell_icon restart_explorer restore_all_driver_backups restore_shell_icon save_ai_attachment save_ai_profile
save_disk_growth_html scan_ai_model_assets scan_ai_tool_caches scan_category scan_context_menu scan_deep_junk_files
scan_disk_growth scan_hotspot scan_junk_files scan_large_files scan_old_drivers scan_path_direct
scan_registry_redundancy scan_shell_icons scan_social_cache scan_uninstall_leftovers set_active_ai_profile
set_ai_data_dir set_data_directory test_ai_connection unlock_shell_icon`.split(/\s+/);

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let answer: (cmd: string) => Promise<unknown>;

beforeEach(() => {
  calls = [];
  answer = async () => null;
  const transport: Transport = {
    kind: "bridge",
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return (await answer(cmd)) as T;
    },
    listen: async () => () => undefined,
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
  localStorage.clear();
});

afterEach(() => setTransportForTesting(null));

type AnyWrapper = (...args: unknown[]) => Promise<unknown>;

function lastCall(): Call {
  return calls[calls.length - 1];
}

describe("command wrappers", () => {
  it("cover every command of the back end and no other", async () => {
    expect(commandTable).toHaveLength(110);
    for (const [name, wrapper] of Object.entries(commands)) {
      if (name === "invokeCommand" || typeof wrapper !== "function") continue;
      await (wrapper as AnyWrapper)([]);
    }
    expect([...new Set(calls.map((call) => call.cmd))].sort()).toEqual(commandTable);
  });

  it("hand a rejection on unchanged", async () => {
    answer = async (cmd) => {
      throw `command ${cmd} not found`;
    };
    await expect(commands.scanSocialCache()).rejects.toBe("command scan_social_cache not found");
  });

  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["health score without a drive", () => commands.getHealthScore(), {}],
    ["health score for a drive", () => commands.getHealthScore("D:"), { driveLetter: "D:" }],
    ["slim status", () => commands.getSystemSlimStatus(), { forceRefresh: false }],
    ["deep junk page", () => commands.getDeepJunkCategoryPage("s1", "日志", 0), {
      scanId: "s1", categoryName: "日志", offset: 0, limit: 500,
    }],
    ["delete files", () => commands.deleteFiles(["C:\\a"]), { request: { paths: ["C:\\a"] } }],
    ["deep junk delete without options", () => commands.deleteDeepJunkFiles(["C:\\a"]), { paths: ["C:\\a"] }],
    ["deep junk delete with a session", () => commands.deleteDeepJunkFiles([], { scanId: "s", categoryNames: ["x"] }), {
      paths: [], scanId: "s", categoryNames: ["x"],
    }],
    ["leftovers", () => commands.deleteLeftoversPermanent(["C:\\x"]), { paths: ["C:\\x"], allowExecutables: false }],
    ["large files without options", () => commands.scanLargeFiles(), {}],
    ["junk scan without a request", () => commands.scanJunkFiles(), {}],
    ["hotspot", () => commands.scanHotspot({ topN: 5, driveLetter: "C:" }), { topN: 5, driveLetter: "C:" }],
  ])("%s sends exactly its keys", async (_name, call, args) => {
    await call();
    expect(lastCall().args).toStrictEqual(args);
  });

  it("adds the stored log retention to every cleanup record", async () => {
    localStorage.setItem("kelvoria-settings", JSON.stringify({ cleanupLogRetention: 250 }));
    const entries = [{ success: true, category: "垃圾清理", path: "C:\\t", size: 1 }];
    await commands.recordCleanupAction(entries);
    expect(lastCall()).toStrictEqual({ cmd: "record_cleanup_action", args: { entries, maxLogFiles: 100 } });
  });
});
