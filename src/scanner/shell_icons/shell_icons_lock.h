// The anti-respawn lock: one deny entry for Everyone (DELETE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY)
// on the MyComputer NameSpace key, so that software cannot write a removed This PC node back.
// The same entry on a node's own key is the older kind of lock. Whether a key is locked is read
// from its SDDL each time; nothing else remembers it.
#pragma once
#include "platform/registry.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! DELETE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY: "DCLCSD" in SDDL.
inline constexpr platform::AccessMask kAntiRevivalMask = 0x10006;

//! The key's owner, group and DACL as SDDL ("读取注册表 ACL 失败: {code}").
std::expected<std::string, std::string> read_key_sddl(const platform::RegKey& key);
//! Writes owner, group and DACL from SDDL text (no DACL when the text has none).
std::expected<void, std::string> apply_key_sddl(const platform::RegKey& key, std::string_view sddl);

//! "DCLCSD" (trimmed, any case) or a hex mask "0x..." holding every bit of 0x10006.
bool is_anti_revival_rights(std::string_view rights);
//! True when an ACE string of the text is "D" for "WD" with anti-revival rights.
bool has_anti_revival_ace(std::string_view sddl);
//! The text without the system's deny entries; nothing when a "(" has no ")".
//! `dropped` tells how many entries went.
std::optional<std::string> strip_anti_revival_aces(std::string_view sddl, int* dropped = nullptr);

//! Merges the deny entry into the key's DACL and checks that it shows afterwards.
std::expected<void, std::string> add_anti_revival_ace(const platform::RegKey& parent);
//! Removes only the system's deny entries; fails when the key holds none.
std::expected<void, std::string> remove_anti_revival_aces(const platform::RegKey& key);

//! The MyComputer NameSpace key of a hive and view ("打开 Namespace 父键失败: {}").
std::expected<platform::RegKey, std::string> open_namespace_parent(platform::Hive hive, platform::AccessMask view_flag,
                                                                   platform::AccessMask access);

}  // namespace tolvaskern::scanner
