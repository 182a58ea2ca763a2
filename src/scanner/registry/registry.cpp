/*
 * Finds application registrations whose program is gone, and deletes chosen ones once their keys
 * are backed up. RegistryScanner::scan() walks the Applications key of the user's classes, then
 * the machine's, takes the program from a subkey's open command and lets is_reportable_orphan()
 * judge it through a cache kept in the scanner. Keys naming the same program merge into one entry,
 * the later ones as related paths. delete_registry_entries_blocking() exports the keys of the
 * entries it is given and then deletes them; exports are matched to keys by position, so both
 * steps must walk the same entries in the same order.
 */
#include "scanner/registry/registry.h"

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "scanner/registry/context_menu.h"
#include "scanner/registry/registration_variables.h"
#include "scanner/registry/registry_backup.h"
#include "scanner/registry/registry_scoring.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::registry";

//! One side of HKCR: the user's classes or the machine's, each opened on its own. Through the
//! merged view a user's overlay would decide how a machine registration is judged, and a delete
//! through a merged handle can reach the machine's keys below it.
struct ClassesSide {
    // The hive with `applications` and the `prefix` name the same key in two forms, one for
    // opening and one for the paths that entries carry. Change them together, or a scanned path is
    // opened as another key when it is deleted.
    platform::Hive hive;
    std::string_view applications;  //!< the side's Applications key below its hive
    std::string_view prefix;        //!< the long path of that key, with a final "\"
};

// The user's classes first, as the merged view ranks them.
constexpr std::array<ClassesSide, 2> kSides = {{
    {platform::Hive::CurrentUser, "Software\\Classes\\Applications",
     "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\"},
    {platform::Hive::LocalMachine, "SOFTWARE\\Classes\\Applications",
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\"},
}};

// Matched as substrings of lower-cased paths, so on whatever drive, and entries must stay in lower
// case. The final "\" of the third keeps it from covering other folders whose names merely begin
// with "system".
constexpr std::array<std::string_view, 6> kExemptFolders = {
    "\\windows\\system32", "\\windows\\syswow64", "\\windows\\system\\",
    "\\windows\\winsxs",   "\\windows\\servicing", "\\windows\\assembly",
};

// Compared with the whole lower-cased file name, in whatever folder the program is registered.
constexpr std::array<std::string_view, 15> kExemptNames = {
    "cmd.exe",      "csrss.exe",    "lsass.exe",   "smss.exe",     "svchost.exe",
    "regedit.exe",  "taskmgr.exe",  "conhost.exe", "spoolsv.exe",  "dllhost.exe",
    "rundll32.exe", "explorer.exe", "services.exe", "winlogon.exe", "powershell.exe",
};

struct ApplicationKey {
    // Points into kSides, which lives as long as the program, so the key may be passed around
    // freely.
    const ClassesSide* side;
    std::string name;
};

//! The side and subkey name of a path directly below one side's Applications key, or the path's
//! failure text.
std::expected<ApplicationKey, std::string> application_key(std::string_view path)
{
    // The prefix is compared with case, in the spelling scan() writes.
    // "HKEY_CURRENT_USER\Software\Classes\Applications\foo.exe" gives the user's side and
    // "foo.exe".
    const auto side = std::ranges::find_if(kSides, [&](const ClassesSide& s) { return path.starts_with(s.prefix); });
    if (side == kSides.end())
        return std::unexpected(fmt::format("路径不在 HKCU 或 HKLM 的 Software\\Classes\\Applications 下: {}", path));
    auto name = path.substr(side->prefix.size());
    // An empty rest would mean the Applications key itself, and a "\" something deeper, as in
    // "foo.exe\shell". Refusing both limits a deletion to one direct subkey of Applications.
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return std::unexpected(fmt::format("非法的应用键路径: {}", path));
    return ApplicationKey{&*side, std::string(name)};
}

}  // namespace

// The five names are the ones decode_registry_entry() reads, so an entry sent out can come back
// for deletion; rename them in both places.
json to_json(const RegistryEntry& entry)
{
    json out = json::object();
    out["path"] = entry.path;
    out["name"] = entry.name;
    out["associated_path"] = entry.associated_path;
    out["issue"] = entry.issue;
    out["related_paths"] = entry.related_paths;
    return out;
}

// TRY leaves at the first field that fails, so the error text speaks of that one alone. Backup and
// deletion use just `path` and `related_paths`; the other fields are descriptive.
std::expected<RegistryEntry, std::string> decode_registry_entry(const json& value)
{
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct RegistryEntry"));
    RegistryEntry entry;
    entry.path = TRY(json_reader::field(value, "path", json_reader::read_string));
    entry.name = TRY(json_reader::field(value, "name", json_reader::read_string));
    entry.associated_path = TRY(json_reader::field(value, "associated_path", json_reader::read_string));
    entry.issue = TRY(json_reader::field(value, "issue", json_reader::read_string));
    entry.related_paths = TRY(json_reader::field(value, "related_paths", json_reader::read_string_array));
    return entry;
}

json to_json(const RegistryScanResult& result)
{
    json entries = json::array();
    for (const auto& entry : result.entries) entries.push_back(to_json(entry));
    json out = json::object();
    out["entries"] = std::move(entries);
    out["total_count"] = result.total_count;
    out["scan_duration_ms"] = result.scan_duration_ms;
    out["truncated"] = result.truncated;
    return out;
}

// `failed_entries` and `errors` run in parallel: item i of one belongs to item i of the other, as
// delete_application_keys() adds to both at once.
json to_json(const RegistryDeleteResult& result)
{
    json out = json::object();
    out["backup_path"] = result.backup_path;
    out["deleted_count"] = result.deleted_count;
    out["failed_entries"] = result.failed_entries;
    out["errors"] = result.errors;
    out["permission_denied_count"] = result.permission_denied_count;
    return out;
}

RegistryScanner::RegistryScanner()
{
    existence_.reserve(448);  // several hundred distinct programs before the table grows
    LOG_INFO(kTarget, "注册表残留扫描器已初始化");
}

// True only for a program known to be missing and not exempt; an empty path or an unknown state
// gives false. The file system is asked once per lower-cased path for the scanner's lifetime, and
// an unknown answer is cached like the others.
bool RegistryScanner::is_reportable_orphan(std::string_view path)
{
    if (path.empty()) return false;
    const std::string key = text::to_lower(path);
    FileState state = FileState::Unreadable;
    if (auto found = existence_.find(key); found != existence_.end()) {
        ++hits_;
        state = found->second;
    } else {
        ++misses_;
        // Denied, in use, a failing disk, a path that cannot be placed: the program may well be there.
        switch (program_status(path)) {
        case ExeStatus::Ok: state = FileState::Exists; break;
        case ExeStatus::Missing: state = FileState::Missing; break;
        case ExeStatus::Unknown: break;
        }
        existence_.emplace(key, state);
    }
    if (state != FileState::Missing) return false;
    // The exemptions go by the file Windows would have run.
    const std::string run = text::to_lower(program_path_as_run(path).value_or(std::string(path)));
    // Both spellings are tested, since either may reveal an exempt file. "C:\Tools\cmd.exe." ends
    // in "cmd.exe." as written, which is not in the list, but runs as "C:\Tools\cmd.exe", which is
    // exempt.
    for (auto folder : kExemptFolders)
        if (key.find(folder) != std::string::npos || run.find(folder) != std::string::npos) return false;
    for (const auto& written : {key, run})
        if (std::ranges::find(kExemptNames, text::to_lower(platform::path_file_name(written))) != kExemptNames.end())
            return false;
    return true;
}

RegistryScanResult RegistryScanner::scan()
{
    const auto start = platform::steady_now();
    LOG_INFO(kTarget, "开始扫描注册表残留 (HKCR\\Applications)");
    RegistryScanResult result;
    auto elapsed = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(platform::steady_now() - start).count());
    };
    // Lower-cased program to its index in result.entries. The indexes hold because entries are
    // only appended until the loop ends; sorting or cutting must wait until then.
    std::unordered_map<std::string, std::size_t> by_program;
    for (const auto& side : kSides) {
        auto applications = platform::open_key(side.hive, side.applications, platform::access::kKeyRead);
        if (!applications) {
            // A side without an Applications key is normal and passes silently; other failures are
            // logged. Either way the other side is still scanned.
            if (applications.error() != win32::kFileNotFound)
                LOG_WARN(kTarget, "无法打开 {}: {}", side.prefix, describe_os_error(applications.error()));
            continue;
        }
        // Built once per side, so the machine's variables are not read again for each subkey.
        const RegistrationVariables variables(side.hive);
        auto names = applications->enum_subkeys();
        for (const auto& name : names.value_or(std::vector<std::string>{})) {
            // The side's own command: an overlay without one leaves the other side to be judged.
            auto command_key =
                applications->open(fmt::format("{}\\shell\\open\\command", name), platform::access::kKeyRead);
            if (!command_key) continue;
            auto command = command_key->read_string("");
            if (!command) continue;
            // Fresh for each subkey, because the lookup sets the flag and never clears it.
            bool unresolved = false;
            auto program = extract_command_executable(*command, variables.lookup(unresolved));
            // Without the machine's variables, a program named through one is not known to be gone.
            if (unresolved && variables.unreadable()) continue;
            if (!program || !is_reportable_orphan(*program)) continue;
            const std::string path = fmt::format("{}{}", side.prefix, name);
            const std::string key = text::to_lower(*program);
            // If a user's key and a machine's key both name C:\Gone\a.exe, the user's, found
            // first, becomes the entry and the machine's path joins its related_paths, to be
            // backed up and deleted with it.
            if (auto found = by_program.find(key); found != by_program.end()) {
                result.entries[found->second].related_paths.push_back(path);
                continue;
            }
            by_program.emplace(key, result.entries.size());
            result.entries.push_back({path, name, *program, fmt::format("关联的可执行文件不存在: {}", *program), {}});
        }
    }
    // Cut before sorting, so the entries kept are the first found, the user's side ahead of the
    // machine's. total_count below is then the number kept, not the number found.
    if (result.entries.size() > kMaxRegistryEntries) {
        result.entries.resize(kMaxRegistryEntries);
        result.truncated = true;
    }
    // The sort is stable: entries with equal names stay in the order found.
    std::ranges::stable_sort(result.entries, {}, &RegistryEntry::name);
    result.total_count = static_cast<std::uint32_t>(result.entries.size());
    result.scan_duration_ms = elapsed();
    // Both counters run on over repeated scans by the same scanner. Three hits and one miss log
    // 75.0%; with no lookups the rate is given as 0 instead of dividing by zero.
    const auto lookups = hits_ + misses_;
    LOG_INFO(kTarget, "扫描完成: {} 个残留条目, 耗时 {}ms, 缓存命中率 {:.1f}%", result.total_count,
             result.scan_duration_ms, lookups == 0 ? 0.0 : static_cast<double>(hits_) * 100.0 / lookups);
    return result;
}

std::string registry_backup_dir()
{
    auto documents = platform::known_folder_path(platform::KnownFolder::Documents);
    return platform::join_path(platform::join_path(documents.value_or("C:\\"), "tolvaskern"), "RegistryBackups");
}

// Flattens the entries to one key list: an entry's own path, then its related paths, then the next
// entry. delete_application_keys() counts through the exports in this order, so neither may change
// alone.
std::expected<RegistryBackup, std::string> backup_registry_entries(const std::vector<RegistryEntry>& entries,
                                                                   std::string_view folder)
{
    std::vector<std::string> keys;
    for (const auto& entry : entries) {
        keys.push_back(entry.path);
        keys.insert(keys.end(), entry.related_paths.begin(), entry.related_paths.end());
    }
    auto backup = TRY(export_checked_registry_backup(keys, folder, "tolvaskern_registry_backup"));
    LOG_INFO(kTarget, "注册表备份已完整保存: {}", backup.path);
    return backup;
}

// `backup` must come from backup_registry_entries() with the same entries. An entry counts as
// deleted only if its own key and its related ones all went; at the first failure its remaining
// paths are left, those already deleted stay deleted, and the next entry follows.
RegistryDeleteResult delete_application_keys(const std::vector<RegistryEntry>& entries, const RegistryBackup& backup)
{
    RegistryDeleteResult result;
    std::size_t exported = 0;  // the backup's exports follow the keys in this order
    for (const auto& entry : entries) {
        std::vector<std::string_view> paths{entry.path};
        paths.insert(paths.end(), entry.related_paths.begin(), entry.related_paths.end());
        const std::size_t first_export = exported;
        // Advanced by the whole entry before its first deletion, so that stopping early cannot
        // shift later entries onto the wrong exports. An entry with two related paths uses exports
        // 0 to 2, and the next starts at 3 even if the first failed at 0.
        exported += paths.size();
        bool failed = false;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string_view path = paths[i];
            auto target = application_key(path);
            std::string failure;
            if (!target) {
                failure = target.error();
            } else if (first_export + i >= backup.exports.size()) {
                failure = export_lacks_key(path);
            } else {
                // Opened once on its own side, compared with its export through the handle and
                // deleted through it.
                auto key = platform::open_key(
                    target->side->hive, fmt::format("{}\\{}", target->side->applications, target->name),
                    platform::access::kKeyRead | platform::access::kKeySetValue | platform::access::kDelete);
                auto deleted = key ? delete_key_as_exported(*key, backup.exports[first_export + i], path)
                                   : std::expected<bool, Win32Error>(std::unexpected(key.error()));
                // Three outcomes: true means deleted, false is reported with the same text as a
                // key that has no export, and an error carries the system's reason.
                if (deleted && *deleted) continue;
                if (deleted) {
                    failure = export_lacks_key(path);
                } else {
                    failure = describe_os_error(deleted.error());
                    if (deleted.error() == win32::kAccessDenied) ++result.permission_denied_count;
                }
            }
            result.failed_entries.push_back(entry.path);
            result.errors.push_back(fmt::format("删除 {} 失败: {}", path, failure));
            failed = true;
            break;
        }
        if (!failed) ++result.deleted_count;
    }
    return result;
}

// A failed backup returns before any key is touched. Failed deletions are not an error of this
// function: they are listed in the result, along with the path of the backup.
std::expected<RegistryDeleteResult, std::string> delete_registry_entries_blocking(
    const std::vector<RegistryEntry>& entries)
{
    const std::string folder = registry_backup_dir();
    auto backup = backup_registry_entries(entries, folder);
    if (!backup) return std::unexpected(fmt::format("创建备份失败: {}", backup.error()));
    LOG_INFO("tolvaskern_lib::commands::registry", "注册表备份已保存到: {}", backup->path);
    auto result = delete_application_keys(entries, *backup);
    result.backup_path = backup->path;
    LOG_INFO("tolvaskern_lib::commands::registry", "注册表删除完成: 成功 {}, 失败 {}（其中权限不足 {}）",
             result.deleted_count, result.failed_entries.size(), result.permission_denied_count);
    return result;
}

// Turns the platform's check into the text error used here; success carries no value.
std::expected<void, std::string> require_readable_registry()
{
    if (auto readable = platform::check_machine_registry(); !readable)
        return std::unexpected(fmt::format("读取注册表失败: {}", describe_os_error(readable.error())));
    return {};
}

}  // namespace tolvaskern::scanner
