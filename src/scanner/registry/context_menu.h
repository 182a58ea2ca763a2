// Explorer context-menu entries of both hives: the scan that tells whether each entry's program
// or handler DLL still exists, and the deletion of chosen entries behind a verified backup.
//
// Verbs are subkeys of a `shell` key (their `command` subkey holds the command line); handlers
// are subkeys of `shellex\ContextMenuHandlers` and name a COM class whose InprocServer32 is the
// program. Eleven scope keys under each hive's classes base are walked.
#pragma once
#include "platform/env.h"
#include "platform/registry.h"
#include "scanner/registry/registration_variables.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

//! Whether an entry's program exists. Sort rank: Missing, Ok, Unknown.
enum class ExeStatus {
    Ok,       //!< the program's metadata could be read
    Missing,  //!< a program path was determined and the system says nothing is there
    Unknown,  //!< no program could be determined, or its state could not be read
};
std::string_view exe_status_name(ExeStatus status);

struct ContextMenuEntry {
    std::string id;             //!< reg_root "||" reg_subpath
    std::string display_name;
    std::string key_name;
    std::string registry_path;  //!< reg_root "\" reg_subpath
    std::string reg_root;       //!< "HKLM" or "HKCU"
    std::string reg_subpath;
    std::string scope;          //!< file, folder, background, drive, library
    std::optional<std::string> icon_path;
    std::optional<std::string> command;
    std::optional<std::string> exe_path;
    ExeStatus exe_status = ExeStatus::Unknown;
    bool needs_admin = false;
    bool is_system_protected = false;
    std::string risk_level;     //!< safe, caution, danger
};
json to_json(const ContextMenuEntry& entry);

struct ContextMenuScanResult {
    std::vector<ContextMenuEntry> entries;
    std::uint32_t invalid_count = 0;
    std::uint64_t scan_duration_ms = 0;
};
json to_json(const ContextMenuScanResult& result);

//! Both hive passes (HKLM first, then HKCU; always both), de-duplication, sort and counts.
ContextMenuScanResult scan_context_menu_entries();

//! Replaces each %NAME% by the variable's value; unset names stay as written, "%%" gives "%".
//! Through the process's environment unless `lookup` names another.
std::string expand_percent_vars(std::string_view text);
std::string expand_percent_vars(std::string_view text, const platform::VariableLookup& lookup);
//! A name with "\" or "/" as given; else the first of System32, SysWOW64 and SystemRoot, then
//! the PATH folders, where the name exists.
std::optional<std::string> find_executable_path(std::string_view name);
//! Whose class registrations name a handler's DLL.
enum class HandlerClasses {
    //! HKCU's classes first, then HKLM's: the merged view the user's Explorer loads from.
    UserThenMachine,
    //! HKLM's alone: a machine-wide handler serves every account, and is judged by the class the
    //! machine registers, never by one a program of the user's can write under HKCU. Expanded
    //! through the user's variables (an unelevated run), a DLL named through them counts only
    //! where it exists: the user's environment (HKCU\Environment) is theirs to change, so a path
    //! it steers elsewhere never makes the handler look orphaned.
    MachineOnly,
};

//! The InprocServer32 DLL of a handler, from the class identifier in its name or default value,
//! looked up in the classes `classes` names and expanded with `variables`. Nothing when it
//! cannot be told, also when the machine's variables leave a name of the path unset.
std::optional<std::string> resolve_handler_dll(const platform::RegKey& handler, std::string_view key_name,
                                               HandlerClasses classes, const RegistrationVariables& variables);

//! The program of a verb's command line expanded with `variables`, before its existence is
//! known; nothing when the machine's variables leave a name of the command unset.
std::optional<std::string> verb_program(std::string_view command, const RegistrationVariables& variables);

//! The file Windows' loader and CreateProcess open for a registered program path: relative paths
//! taken against the process's current folder, then parsed as Win32 parses them (final dots and
//! blanks of each name dropped, "." and ".." resolved); "\\?\" text as written. Nothing when the
//! program cannot tell (no current folder; a share path whose names parsing would change).
std::optional<std::string> program_path_as_run(std::string_view path);

//! What the file system says about the file program_path_as_run() names: the one judgement of
//! whether a registered program is still there. Only "not found" and "invalid name" count as
//! missing; a path the program cannot place is unknown.
ExeStatus program_status(std::string_view path);

// ---- Deletion ----

struct ContextMenuDeleteRequest {
    std::string id;
    std::string reg_root;
    std::string reg_subpath;
};
//! Reads {"id", "reg_root", "reg_subpath"} (all required text; other keys ignored).
std::expected<ContextMenuDeleteRequest, std::string> decode_context_menu_delete_request(const json& value);

struct ContextMenuDeleteDetail {
    std::string id;
    bool success = false;
    std::optional<std::string> error;
};
json to_json(const ContextMenuDeleteDetail& detail);

struct ContextMenuDeleteResult {
    std::uint32_t deleted_count = 0;
    std::uint32_t failed_count = 0;
    std::vector<ContextMenuDeleteDetail> details;
};
json to_json(const ContextMenuDeleteResult& result);

//! "reg_backups" in the current data directory.
std::string context_menu_backup_dir();

//! Checks, backs up and deletes each request in order; one failure does not stop the others.
//! Explorer is told that associations changed after at least one deletion.
ContextMenuDeleteResult delete_context_menu_keys(const std::vector<ContextMenuDeleteRequest>& requests);

}  // namespace tolvaskern::scanner
