// The shell-icon scan: third-party nodes of This PC and pinned navigation-pane entries in HKCU and
// both HKLM views, plus This PC nodes this system removed (from their backups), each with its
// application and risk. It only reads; an unreadable key or file only drops that item.
#pragma once
#include "platform/registry.h"
#include "scanner/shell_icons/shell_icons.h"
#include "support/json.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::scanner {

struct ShellIconEntry {
    ShellEntryKind entryKind = ShellEntryKind::MyComputer;
    std::string clsid;
    std::string name;
    std::optional<std::string> applicationName;
    std::string regPath;
    std::string hive;
    std::string registryView;
    std::optional<std::string> sourcePath;
    std::string riskLevel;  //!< "safe", "locked", "protected" or "unknown"
    std::string riskReason;
    bool isSystemProtected = false;
    bool isLocked = false;
};
json to_json(const ShellIconEntry& entry);

//! One This PC node below an open NameSpace key, with every risk level (also protected/unknown).
std::expected<ShellIconEntry, std::string> classify_my_computer_entry(const platform::RegKey& namespace_key,
                                                                      const std::string& clsid, const std::string& hive,
                                                                      const std::string& view,
                                                                      platform::AccessMask view_flag);

//! The whole scan, de-duplicated and sorted by lower-cased name.
std::vector<ShellIconEntry> scan_shell_icon_entries();

}  // namespace tolvaskern::scanner
