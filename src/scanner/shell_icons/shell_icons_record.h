// The descriptor a This PC node had when the program removed it, kept for its restore where only
// administrators can write: the backup description lies in the data folder, which every program
// the user runs unelevated may change, so an elevated restore takes no descriptor from it.
#pragma once
#include "scanner/shell_icons/shell_icons.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! Below HKEY_LOCAL_MACHINE, 64-bit view: one value per node holding the node's SDDL as the
//! removal read it, "<registryView>_<CLSID>" for a machine node and "<user SID>_<registryView>_<CLSID>"
//! for a node of the current user's.
inline constexpr std::string_view kShellIconRecordKey = "SOFTWARE\\tolvaskern\\ShellIcons";

//! Whether the node's and the parent's descriptors are the program's to decide rather than the
//! description's: for a machine node, and for any node in an elevated run. Such a removal records
//! the node's descriptor; such an unlock and restore take away only the program's own deny entries
//! and give the node what was recorded, or what it inherits.
bool descriptors_from_record(platform::Hive hive);

//! Records the node's descriptor, replacing an earlier record of it ("记录外壳图标节点权限失败: {}").
//! Needs an elevated run.
std::expected<void, std::string> record_node_descriptor(const ShellIconTarget& target, std::string_view sddl);

//! The node's recorded descriptor; nothing when the program recorded none. Refused when the
//! record's key is one that someone besides Administrators and SYSTEM may change.
std::expected<std::optional<std::string>, std::string> recorded_node_descriptor(const ShellIconTarget& target);

}  // namespace tolvaskern::scanner
