// Orphaned application registrations under HKEY_CLASSES_ROOT\Applications: the scan that finds
// registrations whose program file is gone, and their deletion behind one verified backup in
// Documents\tolvaskern\RegistryBackups. The two sides HKCR merges, the user's classes and the
// machine's, are read, judged, exported and deleted apart: each key by the command it holds.
#pragma once
#include "scanner/registry/registry_backup.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::scanner {

struct RegistryEntry {
    //! The side's own key: "HKEY_CURRENT_USER\Software\Classes\Applications\<name>" or
    //! "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Applications\<name>"
    std::string path;
    std::string name;
    std::string associated_path;
    std::string issue;
    std::vector<std::string> related_paths;  //!< later registrations of the same program, of either side
};
json to_json(const RegistryEntry& entry);
//! Reads all five keys (required); other keys are ignored.
std::expected<RegistryEntry, std::string> decode_registry_entry(const json& value);

struct RegistryScanResult {
    std::vector<RegistryEntry> entries;  //!< at most kMaxRegistryEntries, sorted by name bytes
    std::uint32_t total_count = 0;
    std::uint64_t scan_duration_ms = 0;
    bool truncated = false;
};
json to_json(const RegistryScanResult& result);

inline constexpr std::size_t kMaxRegistryEntries = 200;

//! Run before every scan that reads the registry: a registry that cannot be read at all (locked
//! by another process, damaged) answers "读取注册表失败: …" instead of looking like a clean machine.
std::expected<void, std::string> require_readable_registry();

//! One scan's state: each distinct program path touches the file system once.
class RegistryScanner {
public:
    RegistryScanner();
    RegistryScanResult scan();
    //! True when the program is gone (the system says nothing is there) and not exempt.
    bool is_reportable_orphan(std::string_view path);

    std::uint64_t cache_hits() const { return hits_; }
    std::uint64_t cache_misses() const { return misses_; }

private:
    enum class FileState { Exists, Missing, Unreadable };
    std::unordered_map<std::string, FileState> existence_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

struct RegistryDeleteResult {
    std::string backup_path;
    std::uint32_t deleted_count = 0;
    std::vector<std::string> failed_entries;
    std::vector<std::string> errors;
    std::uint32_t permission_denied_count = 0;
};
json to_json(const RegistryDeleteResult& result);

//! Documents (or "C:\") joined with "tolvaskern\RegistryBackups"; not created.
std::string registry_backup_dir();
//! Exports every entry's path and related paths, in order, into one backup in `folder`.
std::expected<RegistryBackup, std::string> backup_registry_entries(const std::vector<RegistryEntry>& entries,
                                                                   std::string_view folder);
//! Deletes the keys (direct subkeys of either side's Applications key only, each opened on its
//! own side, never through the merged view), each only as it matches its export
//! in `backup` (made by backup_registry_entries() for these entries); never fails as a whole.
RegistryDeleteResult delete_application_keys(const std::vector<RegistryEntry>& entries, const RegistryBackup& backup);
//! Backup, then deletion; nothing is deleted when the backup cannot be made.
std::expected<RegistryDeleteResult, std::string> delete_registry_entries_blocking(
    const std::vector<RegistryEntry>& entries);

}  // namespace tolvaskern::scanner
