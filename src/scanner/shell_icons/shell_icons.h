// Shell icon management: the target record every shell-icon command names a registry node with,
// its checks, and the helpers that turn a target into a root, a view flag, a key path and an
// open key. This PC nodes live under the MyComputer NameSpace key; navigation-pane entries are
// CLSID registrations pinned by "System.IsPinnedToNameSpaceTree".
#pragma once
#include "platform/registry.h"
#include "support/json.h"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

inline constexpr std::string_view kMyComputerNamespaceKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
inline constexpr std::string_view kDesktopNamespaceKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
inline constexpr std::string_view kClassesClsidKey = "Software\\Classes\\CLSID";

enum class ShellEntryKind {
    MyComputer,      //!< a node shown in This PC: a CLSID subkey of the MyComputer NameSpace key
    NavigationPane,  //!< a CLSID registration pinned to Explorer's navigation pane
};
std::string_view shell_entry_kind_name(ShellEntryKind kind);
//! The key the kind's nodes live under, relative to the target's root.
std::string_view kind_key_path(ShellEntryKind kind);

struct ShellIconTarget {
    std::string clsid;
    std::string hive;           //!< "HKCU" or "HKLM"
    std::string registryView;   //!< "default", "64" or "32"
    ShellEntryKind entryKind = ShellEntryKind::MyComputer;
};
json to_json(const ShellIconTarget& target);
//! Reads an object with the four keys (others ignored) or an array of exactly four elements.
//! Values are not checked here: validate_shell_icon_target does that.
std::expected<ShellIconTarget, std::string> decode_shell_icon_target(const json& value);

//! The Windows shell's own folders: never changed, never listed.
extern const std::array<std::string_view, 21> kProtectedShellClsids;
bool is_protected_shell_clsid(std::string_view clsid);

//! "{8-4-4-4-12}" in upper case, from a text with surrounding white space allowed; nothing otherwise.
std::optional<std::string> normalize_clsid(std::string_view text);

//! The check every command that changes or opens a node runs first; the answer carries the
//! canonical CLSID.
std::expected<ShellIconTarget, std::string> validate_shell_icon_target(const ShellIconTarget& target);

struct TargetRoot {
    platform::Hive hive = platform::Hive::LocalMachine;
    platform::AccessMask view_flag = 0;  //!< 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY
};
//! "HKCU" is HKEY_CURRENT_USER, anything else HKEY_LOCAL_MACHINE; the view gives the flag.
std::expected<TargetRoot, std::string> resolve_target_root(const ShellIconTarget& target);
//! hive "\" kind key path "\" clsid (the view is not part of it).
std::string target_reg_path(const ShellIconTarget& target);
//! Opens the target's node below `hive` with exactly `access` (view flag included).
std::expected<platform::RegKey, std::string> open_target_key(const ShellIconTarget& target, platform::Hive hive,
                                                            platform::AccessMask access);
//! The default value of InProcServer32, else LocalServer32, as stored (an empty text counts).
std::optional<std::string> read_server_path(const platform::RegKey& clsid_key);

//! An "@" resource string resolved (SHLoadIndirectString, 512 units); any other text, or a failed
//! lookup, as it is.
std::string resolve_indirect_name(std::string_view name);
//! The known application a node belongs to, by its CLSID, its name or its component's file stem.
std::optional<std::string> match_known_shell_app(std::string_view clsid, std::string_view name,
                                                 const std::optional<std::string>& component);
//! The known application, else the trimmed name unless it is blank or a shell-internal name.
std::optional<std::string> shell_app_name(std::string_view clsid, std::string_view name,
                                          const std::optional<std::string>& component);
//! True for components under the Windows folder or in a Microsoft folder.
bool is_system_component_path(std::string_view path);

}  // namespace tolvaskern::scanner
