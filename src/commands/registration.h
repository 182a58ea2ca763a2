// One registration function per feature file; register_all_commands() calls each once.
// (Static libraries drop unreferenced static initialisers, so nothing registers itself.)
#pragma once

namespace tolvaskern::commands {

//! format_size and the cancel commands of the long scans.
void register_builtin_commands();
//! The scan commands (scan.cpp).
void register_scan_commands();
//! Elevation, relaunch and system information.
void register_system_commands();
//! Launchers of Windows tools.
void register_tools_commands();
//! Data directory, storage report, local data and wallpaper.
void register_data_commands();
//! The cleanup log.
void register_logger_commands();
//! The deep junk scan and its pages (deep_junk.cpp).
void register_deep_junk_commands();
//! The deletion engine's commands.
void register_delete_commands();
//! The directory hotspot commands (hotspot.cpp).
void register_hotspot_commands();
//! The AI model storage commands (ai_models.cpp).
void register_ai_model_commands();
//! Drives and disk usage (disk.cpp).
void register_disk_commands();
//! The physical disk list (disk_health.cpp).
void register_disk_health_commands();
//! System slimming: status, component store clean-up, hibernation, search index, virtual memory.
void register_system_slim_commands();
//! Disk growth: scan_disk_growth and the detail pages (commands/disk_growth.cpp).
void register_disk_growth_commands();
//! The chat-app cache scan (social.cpp).
void register_social_commands();
//! The AI assistant's profiles, history and attachments (ai.cpp).
void register_ai_commands();
//! AI tool caches: scan, delete, list (ai_tools.cpp).
void register_ai_tools_commands();
//! Registry and context-menu cleanup (registry.cpp).
void register_registry_commands();
//! Uninstall leftovers: scan, whitelist, deletion (leftovers.cpp).
void register_leftovers_commands();
//! Driver package cleanup: scan, delete, restore, backup folder (driver.cpp).
void register_driver_commands();
//! Shell icon management: scan, remove, unlock, restore and the launchers (shell_icons.cpp).
void register_shell_icons_commands();

}  // namespace tolvaskern::commands
