// The verified .reg backup that every registry deletion writes first: each key is exported by
// reg.exe into a folder made for the tool alone and read back through its handle, decoded strictly, checked line by line to hold the whole key and
// nothing outside it, and the exports are joined into one UTF-16LE file that is written under a
// pending name, flushed, read back, compared and only then renamed to its final name.
//
// A caller that gets a sentence instead of a path deletes nothing.
#pragma once
#include "platform/registry.h"
#include "platform/security.h"
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

//! Creates a backup folder with its parents. With `own`, the program's own folder it lies in (the
//! data directory), it is made for its user alone and entered from there without following a
//! link; `own` is empty for a folder of the user's (Documents).
std::expected<void, Win32Error> create_backup_folder(std::string_view folder, std::string_view own = {});

//! Exports `keys` (each "<root>\<subpath>"; HKCU, HKLM and HKCR in short or long form) into one
//! new backup file "<prefix>_<ns>_<pid>_<seq>.reg" in `backup_folder` (created when missing).
//! `own` is the program's own folder `backup_folder` lies in (the data directory): the folder is
//! then made for its user alone and entered from there without following a link. Empty for a
//! folder of the user's (Documents). Answers the file's path, or the sentence saying why nothing
//! can be deleted.
std::expected<std::string, std::string> export_registry_backup(const std::vector<std::string>& keys,
                                                               std::string_view backup_folder,
                                                               std::string_view prefix, std::string_view own = {});

//! A backup file and, for each key in the order asked, its export as it was checked against the key.
struct RegistryBackup {
    std::string path;
    std::vector<std::string> exports;  //!< decoded text, as check_key_export() answers it
};
//! export_registry_backup(), answering each key's checked export beside the file's path: a key
//! is deleted only as delete_key_as_exported() finds it matching its export.
std::expected<RegistryBackup, std::string> export_checked_registry_backup(const std::vector<std::string>& keys,
                                                                          std::string_view backup_folder,
                                                                          std::string_view prefix,
                                                                          std::string_view own = {});

//! Deletes the opened `key` (KEY_READ, KEY_SET_VALUE and DELETE) with everything below it when it
//! still holds exactly what `export_text` holds, an export of `key_path` that check_key_export()
//! passed. The tree is read through that handle and deleted through it in one step (one
//! transaction on the SQLite store; see RegKey::delete_tree_if()). Answers false, deleting
//! nothing, when the key differs from the export (the difference goes to the log); a road words
//! that refusal with export_lacks_key().
std::expected<bool, Win32Error> delete_key_as_exported(const platform::RegKey& key, std::string_view export_text,
                                                       std::string_view key_path);
//! "注册表导出缺少待删键的完整内容: <key in long form>".
std::string export_lacks_key(std::string_view key);

namespace detail {
//! Test seam: called with a key's long path when its backup is made and the key is about to be
//! compared with it a last time and deleted.
extern void (*before_final_comparison_hook)(std::string_view key);
}  // namespace detail

//! Checks one decoded export of `canonical_key` ("HKEY_...\sub\path"): the 5.00 header, then the
//! key's own section and only sections below it, every value line in a form regedit writes, and
//! no hex value left open. A key without values has none.
std::expected<void, std::string> check_registry_export(std::string_view text, std::string_view canonical_key);

//! One export of `key` (written as export_registry_backup() takes it) as reg.exe left it: decoded
//! strictly, checked by check_registry_export(), then read back and compared with the key as the
//! registry holds it in the view `view_flag` names (KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0 for the
//! default, the view reg.exe was asked for): every key below it and every value's name, type and
//! data. Answers the decoded text, or the sentence refusing it. Every road that deletes a key on
//! the strength of an export checks it here: a tool that ends with success may still have written
//! nothing, half, or more or other than the key, each line of it well formed.
std::expected<std::string, std::string> check_key_export(std::string_view bytes, std::string_view key,
                                                         platform::AccessMask view_flag = 0);

//! One piece of hex data ("01,02" or "01,02,\" when the value goes on); true when it goes on.
std::expected<bool, std::string> check_hex_bytes(std::string_view text, bool allow_empty);

//! For a text starting with a double quote: the index just past the closing quote (a backslash
//! escapes the next character); nothing without an opening or closing quote.
std::optional<std::size_t> scan_quoted_reg_string(std::string_view text);

//! Decodes an export file's bytes: UTF-16LE after FF FE (strictly), else UTF-8 (strictly, an
//! EF BB BF mark skipped).
std::expected<std::string, std::string> decode_registry_export(std::string_view bytes);

//! The next value of the process-wide sequence number used in every temporary and backup name.
std::uint64_t next_backup_sequence();

}  // namespace tolvaskern::scanner
