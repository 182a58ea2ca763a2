/*
 * Lists the commands the interface can call, with the kind of each one and the key, type and
 * presence of its arguments, and hands the list out as a read-only view. Records and record arrays
 * also carry the name of their record type. The table does not read arguments itself; the command
 * bodies do that with their own keys, so a row and its body have to be changed together. For
 * example, `scan_ai_model_assets` marks `enableDeepDiscovery` as optional here, and its body reads
 * it with the optional reader. Rows stand in ascending order of name.
 */
#include "commands/command_table.h"

namespace tolvaskern::commands {
namespace {

using enum ArgumentType;
using enum CommandKind;
using enum Presence;

// Argument keys are camelCase as the interface sends them; their order is the reading order,
// which decides which error a call with several bad arguments gets.
constexpr std::array kTable = std::to_array<CommandEntry>({
    {"add_leftover_whitelist_entry", Async, {{"path", String}}},
    {"ai_chat", Async, {{"request", Record, Required, "AiChatRequest"}}},
    {"ai_chat_stream", Async, {{"request", Record, Required, "AiChatRequest"}, {"streamId", String}}},
    {"append_ai_session_message", Sync, {{"moduleId", String}, {"date", String}, {"message", Record, Required, "AiSessionMessage"}}},
    {"cancel_deep_junk_scan", Sync, {}},
    {"cancel_disk_growth_scan", Sync, {}},
    {"cancel_hotspot_scan", Sync, {}},
    {"cancel_large_file_scan", Sync, {}},
    {"check_admin_for_path", Async, {{"path", String}}},
    {"check_admin_privilege", Sync, {}},
    {"check_leftover_safety", Async, {{"path", String}}},
    {"cleanup_directory_contents", Async, {{"path", String}}},
    {"cleanup_winsxs", Async, {}},
    {"cleanup_winsxs_resetbase", Async, {}},
    {"clear_ai_module_session", Sync, {{"moduleId", String}}},
    {"clear_ai_profile_key", Sync, {{"profileId", String}}},
    {"clear_ai_session", Sync, {{"moduleId", String}, {"date", String}}},
    {"clear_local_data", Sync, {}},
    {"clear_selected_local_data", Sync, {{"itemIds", StringArray}}},
    {"clear_wallpaper", Sync, {}},
    {"delete_ai_model", Async, {{"path", String}}},
    {"delete_ai_profile", Sync, {{"profileId", String}}},
    {"delete_ai_tool_caches", Async, {{"paths", StringArray}}},
    {"delete_context_menu_entries", Async, {{"entries", RecordArray, Required, "ContextMenuDeleteRequest"}}},
    {"delete_deep_junk_files", Async, {{"paths", StringArray}, {"scanId", String, Optional}, {"categoryNames", StringArray, Optional}, {"excludedPaths", StringArray, Optional}}},
    {"delete_files", Async, {{"request", Record, Required, "DeleteRequest"}}},
    {"delete_leftover_folders", Async, {{"paths", StringArray}}},
    {"delete_leftovers_permanent", Async, {{"paths", StringArray}, {"allowExecutables", Bool, Optional}}},
    {"delete_old_drivers", Async, {{"publishedNames", StringArray}}},
    {"delete_registry_entries", Async, {{"entries", RecordArray, Required, "RegistryEntry"}}},
    {"disable_hibernation", Async, {}},
    {"enable_hibernation", Async, {}},
    {"enhanced_delete_files", Async, {{"paths", StringArray}}},
    {"format_size", Sync, {{"bytes", U64}}},
    {"get_ai_config", Sync, {}},
    {"get_categories", Sync, {}},
    {"get_cleanup_history", Async, {}},
    {"get_data_directory", Sync, {}},
    {"get_deep_junk_category_page", Sync, {{"scanId", String}, {"categoryName", String}, {"offset", U64}, {"limit", U64, Optional}}},
    {"get_disk_growth_directory_details", Async, {{"path", String}, {"offset", U64, Optional}, {"limit", U64, Optional}, {"driveLetter", String, Optional}}},
    {"get_disk_growth_export_tree", Async, {{"paths", StringArray}, {"maxDepth", U64, Optional}, {"driveLetter", String, Optional}}},
    {"get_disk_growth_file_details", Async, {{"path", String}, {"offset", U64, Optional}, {"limit", U64, Optional}, {"driveLetter", String, Optional}}},
    {"get_disk_health", Async, {}},
    {"get_disk_info", Sync, {}},
    {"get_distribution_channel", Sync, {}},
    {"get_health_score", Sync, {{"driveLetter", String, Optional}}},
    {"get_local_drives", Sync, {}},
    {"get_physical_size", Async, {{"logicalSize", U64}}},
    {"get_storage_location_info", Sync, {}},
    {"get_storage_write_diagnostic", Sync, {}},
    {"get_system_info", Async, {}},
    {"get_system_slim_status", Async, {{"forceRefresh", Bool, Optional}}},
    {"get_wallpaper_path", Sync, {}},
    {"install_wallpaper", Sync, {{"source", String}}},
    {"list_ai_cache_files", Async, {{"path", String}}},
    {"list_ai_providers", Sync, {}},
    {"list_clearable_data_items", Sync, {}},
    {"list_leftover_whitelist", Async, {}},
    {"load_ai_session", Sync, {{"moduleId", String}, {"date", String}}},
    {"load_ai_session_range", Sync, {{"moduleId", String}, {"endDate", String}, {"maxMessages", U64}}},
    {"migrate_legacy_portable_data", Sync, {}},
    {"open_context_menu_backup_dir", Async, {}},
    {"open_disk_cleanup", Sync, {}},
    {"open_driver_backup_dir", Sync, {}},
    {"open_file", Sync, {{"path", String}}},
    {"open_in_folder", Sync, {{"path", String}}},
    {"open_logs_folder", Async, {}},
    {"open_recycle_bin", Sync, {}},
    {"open_registry_backup_dir", Async, {}},
    {"open_shell_icon_backup_dir", Sync, {}},
    {"open_shell_icon_log", Sync, {}},
    {"open_shell_icon_registry", Sync, {{"target", Record, Required, "ShellIconTarget"}}},
    {"open_startup_manager", Sync, {}},
    {"open_storage_settings", Sync, {}},
    {"open_virtual_memory_settings", Sync, {}},
    {"pick_folder_dialog", Async, {}},
    {"pick_wallpaper_dialog", Async, {}},
    {"read_ai_attachment", Sync, {{"name", String}}},
    {"rebuild_search_index", Async, {}},
    {"record_cleanup_action", Async, {{"entries", RecordArray, Required, "CleanupLogEntryInput"}, {"maxLogFiles", U64, Optional}}},
    {"recreate_data_directory", Sync, {}},
    {"relaunch_as_admin", Sync, {}},
    {"remove_leftover_whitelist_entry", Async, {{"path", String}}},
    {"remove_shell_icon", Async, {{"target", Record, Required, "ShellIconTarget"}, {"mode", U8}}},
    {"restart_explorer", Sync, {}},
    {"restore_all_driver_backups", Async, {}},
    {"restore_shell_icon", Async, {{"target", Record, Required, "ShellIconTarget"}}},
    {"save_ai_attachment", Sync, {{"dataBase64", String}, {"mediaType", String}}},
    {"save_ai_profile", Sync, {{"profile", Record, Required, "AiProfile"}}},
    {"save_disk_growth_html", Async, {{"content", String}, {"defaultFileName", String}, {"dialogTitle", String}}},
    {"scan_ai_model_assets", Async, {{"enableDeepDiscovery", Bool, Optional}}},
    {"scan_ai_tool_caches", Async, {}},
    {"scan_category", Async, {{"categoryName", String}}},
    {"scan_context_menu", Async, {}},
    {"scan_deep_junk_files", Async, {{"maxDepth", U32, Optional}}},
    {"scan_disk_growth", Async, {{"maxChangeEntries", U64, Optional}, {"driveLetter", String, Optional}}},
    {"scan_hotspot", Async, {{"topN", U64, Optional}, {"fullScan", Bool, Optional}, {"maxDepth", U64, Optional}, {"sizeThresholdMb", U64, Optional}, {"ignoreSystemDirs", Bool, Optional}, {"driveLetter", String, Optional}}},
    {"scan_junk_files", Async, {{"request", Record, Optional, "ScanRequest"}}},
    {"scan_large_files", Async, {{"topN", U64, Optional}, {"driveLetter", String, Optional}}},
    {"scan_old_drivers", Async, {}},
    {"scan_path_direct", Async, {{"path", String}}},
    {"scan_registry_redundancy", Async, {}},
    {"scan_shell_icons", Async, {}},
    {"scan_social_cache", Async, {}},
    {"scan_uninstall_leftovers", Async, {{"deepScan", Bool, Optional}}},
    {"set_active_ai_profile", Sync, {{"profileId", String}}},
    {"set_ai_data_dir", Sync, {{"dataDir", String}}},
    {"set_data_directory", Sync, {{"path", String}}},
    {"test_ai_connection", Async, {}},
    {"unlock_shell_icon", Async, {{"target", Record, Required, "ShellIconTarget"}}},
});

// The array takes its size from the rows, so adding or removing a command stops the build until
// this number is changed as well. Going from 110 rows to 111 fails here, which makes a row lost in
// a merge show up at once. The check only counts: replacing one row with another, or misspelling a
// name, still gives 110 and passes.
static_assert(kTable.size() == 110);

}  // namespace

// Gives access to the rows without exposing the array, whose name is private to this source.
// Callers get constant entries and a length, so the number of commands can change without touching
// this signature.
std::span<const CommandEntry> command_table()
{
    // The span points at the table and copies nothing. The table is a constant with static
    // storage, so the view and the entries reached through it stay valid for as long as the
    // program runs.
    return kTable;
}

// Names the member of a record type that holds a plain list of strings, the same `member` that
// `ListKey` and `Arguments::set_list` work with. For `delete_files`, the argument `request` has
// the type `DeleteRequest`, so the answer is `paths` and the list's place is `request` and `paths`
// together. One name is returned, so a record type can have at most one such list.
std::string_view record_string_list(std::string_view record_type)
{
    // Every other type, `ScanRequest` for instance, gets an empty text, meaning that the record
    // has no such list. This differs from an empty `member` in `ListKey`, which says that the
    // argument itself is the list, so a caller must test for empty before using the answer as a
    // member. The type is matched by its exact spelling, which has to stay the same as in the
    // `delete_files` row. Both answers are literals, so the returned view never dangles.
    return record_type == "DeleteRequest" ? "paths" : "";
}

}  // namespace tolvaskern::commands
