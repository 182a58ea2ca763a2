#include "driver_cleanup/backup.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "data_dir/data_dir.h"
#include "driver_cleanup/pnputil.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tolvaskern::driver_cleanup {

namespace {

//! Written last into a backup folder, once the tool's whole export is carried over: the files it
//! wrote, each with its size. Only a folder holding it, with every file it lists at that size,
//! is a backup that may be reused: a carry cut short (a full disk, a killed run) or an INF put
//! there by hand never is, whatever INF it holds.
constexpr std::string_view kCompletionRecord = "tolvaskern_backup_complete.json";
//! Far more than the list of any package's files; a larger one is not ours.
constexpr std::uint64_t kMaxCompletionRecordBytes = 4 << 20;

bool is_inf_named(std::string_view file_name, std::string_view wanted)
{
    const auto name = text::to_lower_ascii(file_name);
    return name.size() > 4 && name.ends_with(".inf") && name == text::to_lower_ascii(wanted);
}

//! Every regular file below the folder that is named like the package's INF.
std::vector<std::string> matching_infs(std::string_view folder, std::string_view original_name)
{
    std::vector<std::string> found;
    const auto wanted = text::trim_unicode_white_space(original_name);
    if (wanted.empty() || !platform::is_folder(folder)) return found;
    (void)platform::walk(folder, {}, [&](const platform::WalkEntry& entry) {
        if (!entry.error && entry.kind == platform::EntryKind::File && is_inf_named(entry.name, wanted))
            found.push_back(entry.path);
        return platform::WalkControl::Continue;
    });
    return found;
}

//! The INF as the store holds it now, when it can be read.
std::optional<std::string> store_inf(const DriverPackage& package)
{
    const auto name = text::trim_unicode_white_space(package.original_name);
    if (package.driver_store_path.empty() || name.empty()) return std::nullopt;
    auto bytes = platform::read_file(platform::join_path(package.driver_store_path, name));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

//! A sub-folder of the package folder that does not exist yet.
std::string fresh_sub_folder(const std::string& package_folder, const DriverPackage& package)
{
    auto base = platform::path_file_name(package.driver_store_path);
    if (base.empty()) base = "export";
    auto candidate = platform::join_path(package_folder, base);
    // Any entry takes a name, a link leading nowhere included: the folder is made new.
    for (int n = 2; platform::file_metadata(candidate, platform::FollowLinks::No); ++n)
        candidate = platform::join_path(package_folder, fmt::format("{} ({})", base, n));
    return candidate;
}

// The backup root lies in the data directory, which it is entered from: the folders are made for
// the user alone, through the handle of the one above, never through a link.
std::expected<platform::OpenFolder, Win32Error> make_backup_folder(const std::string& root, const std::string& folder)
{
    auto own = platform::path_parent(root);
    if (!own) return std::unexpected(win32::kInvalidName);
    return cleaner::open_own_folder(*own, folder, cleaner::MissingFolders::Create);
}

//! A file of an export as it was carried: its path below the backup folder ("a\b.sys") and size.
struct CarriedFile {
    std::string path;
    std::uint64_t size = 0;
};

//! What one carry made in the backup folder, paths below it: what a failed carry takes back.
struct Carried {
    std::vector<CarriedFile> files;
    std::vector<std::string> folders_made;
};

//! What the tool exported, carried from its folder into the backup folder through both handles:
//! a link or a file with a second name there is refused (never read through), and each file is
//! made new at its place in the backup folder, replacing one an earlier export left.
std::expected<void, Win32Error> carry_export(const platform::OpenFolder& from, const platform::OpenFolder& to,
                                             const std::string& below, Carried& carried)
{
    auto entries = TRY(from.list());
    for (const auto& entry : entries) {
        const auto path = below.empty() ? entry.name : platform::join_path(below, entry.name);
        if (entry.kind == platform::EntryKind::Folder) {
            auto source = TRY(from.open_child(entry.name));
            auto made = to.create_child_folder(entry.name);
            if (made) carried.folders_made.push_back(path);
            else if (made.error() == win32::kAlreadyExists) made = to.open_child(entry.name);
            if (!made) return std::unexpected(made.error());
            TRY(carry_export(source, *made, path, carried));
            continue;
        }
        auto file = TRY(from.read_child(entry.name));
        // A package's files are read whole to be carried; none comes near the ceiling.
        auto bytes = TRY(platform::read_whole(file, platform::kReadFileCeiling));
        TRY(cleaner::replace_own_file(to, entry.name, bytes));
        carried.files.push_back({path, bytes.size()});
    }
    return {};
}

//! Takes back what a failed carry made, through the backup folder's handle, so that no INF of a
//! package that cannot be restored from it stays for a later run or the restore; then the folder
//! itself when this run made it. Failures are left: the folder then holds no completion record.
void remove_carried(const platform::OpenFolder& folder, const Carried& carried)
{
    for (auto file = carried.files.rbegin(); file != carried.files.rend(); ++file)
        (void)cleaner::remove_own_entry(folder, platform::join_path(folder.path(), file->path), cleaner::OwnEntry::File);
    for (auto made = carried.folders_made.rbegin(); made != carried.folders_made.rend(); ++made)
        (void)cleaner::remove_own_entry(folder, platform::join_path(folder.path(), *made), cleaner::OwnEntry::EmptyFolder);
}

//! The completion record: every file the export wrote, with its size.
std::string completion_record(const Carried& carried)
{
    json files = json::array();
    for (const auto& file : carried.files) files.push_back(json{{"path", file.path}, {"size", file.size}});
    return dump_pretty(json{{"files", files}});
}

//! The files a completion record lists, or nothing when it is not one this program writes.
std::optional<std::vector<CarriedFile>> read_completion_record(std::string_view text)
{
    auto document = json_reader::parse(text);
    if (!document || !document->is_object()) return std::nullopt;
    auto files = document->find("files");
    if (files == document->end() || !files->is_array() || files->empty()) return std::nullopt;
    std::vector<CarriedFile> listed;
    for (const auto& item : *files) {
        if (!item.is_object()) return std::nullopt;
        auto path = json_reader::field(item, "path", json_reader::read_string);
        auto size = json_reader::field(item, "size", json_reader::read_u64);
        if (!path || !size || path->empty()) return std::nullopt;
        listed.push_back({std::move(*path), *size});
    }
    return listed;
}

//! What lies below a package folder, walked without following a link: its regular files by
//! their path below it, and the folders (paths below it, "" for itself) holding a completion record.
struct PackageFolder {
    std::map<std::string, std::uint64_t> files;
    std::vector<std::string> completed;
};

PackageFolder read_package_folder(const std::string& package_folder)
{
    PackageFolder found;
    if (!platform::is_folder(package_folder)) return found;
    (void)platform::walk(package_folder, {.metadata = true}, [&](const platform::WalkEntry& entry) {
        if (entry.error || entry.depth == 0 || entry.kind != platform::EntryKind::File || !entry.metadata)
            return platform::WalkControl::Continue;
        const auto below = entry.path.substr(package_folder.size() + 1);
        if (entry.name == kCompletionRecord) {
            if (entry.metadata->size <= kMaxCompletionRecordBytes)
                found.completed.push_back(below.size() > entry.name.size()
                                              ? below.substr(0, below.size() - entry.name.size() - 1)
                                              : std::string());
        } else {
            found.files.emplace(below, entry.metadata->size);
        }
        return platform::WalkControl::Continue;
    });
    return found;
}

//! The INF of a backup that holds the whole package: in a folder whose completion record lists
//! it, every file listed there at its size. Nothing when no such backup is below the folder.
std::vector<std::string> complete_backup_infs(const std::string& package_folder, const PackageFolder& found,
                                              std::string_view original_name)
{
    std::vector<std::string> infs;
    const auto wanted = text::trim_unicode_white_space(original_name);
    if (wanted.empty()) return infs;
    for (const auto& folder : found.completed) {
        const auto at = folder.empty() ? package_folder : platform::join_path(package_folder, folder);
        auto text = platform::read_file(platform::join_path(at, kCompletionRecord), kMaxCompletionRecordBytes);
        if (!text) continue;
        auto listed = read_completion_record(*text);
        if (!listed) continue;
        std::vector<std::string> here;
        bool whole = true;
        for (const auto& file : *listed) {
            const auto below = folder.empty() ? file.path : platform::join_path(folder, file.path);
            auto held = found.files.find(below);
            if (held == found.files.end() || held->second != file.size) {
                whole = false;
                break;
            }
            if (is_inf_named(platform::path_file_name(below), wanted))
                here.push_back(platform::join_path(package_folder, below));
        }
        if (whole) infs.insert(infs.end(), here.begin(), here.end());
    }
    return infs;
}

}  // namespace

std::string driver_backup_root()
{
    return platform::join_path(data_dir::get_data_dir(), "driver_backups");
}

std::expected<void, std::string> prepare_backup_root(const std::string& root)
{
    if (auto made = make_backup_folder(root, root); !made)
        return std::unexpected(fmt::format("创建驱动备份目录失败 {}: {}", root, describe_os_error(made.error())));
    return {};
}

bool driver_backup_present(std::string_view package_folder, std::string_view original_name)
{
    return !matching_infs(package_folder, original_name).empty();
}

std::expected<void, std::string> backup_driver_package(const std::string& root, const DriverPackage& package)
{
    const auto package_folder = platform::join_path(root, package.published_name);
    const auto found = read_package_folder(package_folder);
    auto target = package_folder;
    if (const auto current = store_inf(package)) {
        for (const auto& path : complete_backup_infs(package_folder, found, package.original_name)) {
            auto bytes = platform::read_file(path);
            if (bytes && *bytes == *current) {
                LOG_INFO(kLogTarget, "复用已有驱动备份: {} -> {}", package.published_name, package_folder);
                return {};
            }
        }
    }
    // Another backup here (another version's, or one not carried whole) is never exported over.
    const bool completed_here = std::ranges::find(found.completed, std::string()) != found.completed.end();
    if (completed_here || !matching_infs(package_folder, package.original_name).empty())
        target = fresh_sub_folder(package_folder, package);

    const bool made_here = !platform::file_metadata(target, platform::FollowLinks::No);
    auto folder = make_backup_folder(root, target);
    if (!folder)
        return std::unexpected(fmt::format("创建驱动 {} 的备份目录失败 {}: {}", package.published_name, target,
                                           describe_os_error(folder.error())));
    // The tool writes by path: only into a folder made for it, whose files are then carried over.
    auto tool = cleaner::ToolFolder::make();
    if (!tool)
        return std::unexpected(fmt::format("创建驱动 {} 的备份目录失败 {}: {}", package.published_name, target,
                                           describe_os_error(tool.error())));
    auto ran = run_pnputil({"/export-driver", package.published_name, tool->path()});
    if (!ran) return std::unexpected(ran.error());
    if (!ran->success)
        return std::unexpected(
            fmt::format("备份驱动包 {} 失败或备份文件不完整: {}", package.published_name, pnputil_error_text(*ran)));

    Carried carried;
    auto saved = carry_export(tool->folder(), *folder, {}, carried);
    const bool holds_inf = std::ranges::any_of(carried.files, [&](const CarriedFile& file) {
        return is_inf_named(platform::path_file_name(file.path), text::trim_unicode_white_space(package.original_name));
    });
    // The record goes last: whatever stops before it leaves no folder that counts as a backup.
    if (saved && holds_inf) saved = cleaner::replace_own_file(*folder, kCompletionRecord, completion_record(carried));
    if (!saved || !holds_inf) {
        remove_carried(*folder, carried);
        if (made_here) (void)cleaner::remove_own_entry(*platform::path_parent(root), target, cleaner::OwnEntry::EmptyFolder);
        if (!saved)
            return std::unexpected(fmt::format("保存驱动 {} 的备份失败 {}: {}", package.published_name, target,
                                               describe_os_error(saved.error())));
        return std::unexpected(
            fmt::format("备份驱动包 {} 失败或备份文件不完整: {}", package.published_name, pnputil_error_text(*ran)));
    }
    if (auto removed = tool->discard(); !removed)
        return std::unexpected(fmt::format("清理驱动 {} 的导出临时目录失败 {}: {}", package.published_name,
                                           tool->path(), describe_os_error(removed.error())));
    return {};
}

}  // namespace tolvaskern::driver_cleanup
