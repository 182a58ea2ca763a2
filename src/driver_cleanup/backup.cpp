#include "driver_cleanup/backup.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "data_dir/data_dir.h"
#include "driver_cleanup/pnputil.h"
#include "platform/digest.h"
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

//! Written last into a backup folder, once the tool's whole export is carried over and found to
//! hold the store's package: the files it wrote, each with its size and SHA-256. Only a folder
//! holding it, with every file it lists as listed, and listing every file of the package as the
//! store holds it, is a backup that may be reused: a carry cut short (a full disk, a killed run),
//! a record written by hand or a file changed since never is, whatever INF it holds.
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

//! Every file of the package as the driver store holds it now, paths below its store folder:
//! what a backup must hold. Anything there that is not a plain file or folder, or cannot be
//! read, leaves nothing to compare with.
std::expected<std::vector<BackupFile>, std::string> store_files(const DriverPackage& package)
{
    const auto& folder = package.driver_store_path;
    if (folder.empty()) return std::unexpected(std::string("驱动库没有给出该驱动包的文件夹"));
    std::vector<BackupFile> files;
    std::optional<std::string> failed;
    auto walked = platform::walk(folder, {}, [&](const platform::WalkEntry& entry) {
        if (entry.error) {
            failed = fmt::format("无法读取驱动库中的 {}: {}", entry.path, describe_os_error(*entry.error));
            return platform::WalkControl::Stop;
        }
        if (entry.depth == 0 || entry.kind == platform::EntryKind::Folder) return platform::WalkControl::Continue;
        if (entry.kind != platform::EntryKind::File) {
            failed = fmt::format("驱动库中的 {} 不是文件", entry.path);
            return platform::WalkControl::Stop;
        }
        auto file = platform::ReadFile::open(entry.path);
        if (!file) {
            failed = fmt::format("无法读取驱动库中的 {}: {}", entry.path, describe_os_error(file.error()));
            return platform::WalkControl::Stop;
        }
        auto digest = platform::sha256_of(*file);
        if (!digest) {
            failed = fmt::format("无法读取驱动库中的 {}: {}", entry.path, describe_os_error(digest.error()));
            return platform::WalkControl::Stop;
        }
        files.push_back({entry.path.substr(folder.size() + 1), digest->size, std::move(digest->sha256)});
        return platform::WalkControl::Continue;
    });
    if (!walked)
        return std::unexpected(fmt::format("无法读取驱动库中的 {}: {}", folder, describe_os_error(walked.error())));
    if (failed) return std::unexpected(std::move(*failed));
    if (files.empty()) return std::unexpected(fmt::format("驱动库中的 {} 没有文件", folder));
    return files;
}

//! Why `held` (paths below a backup folder) does not hold the package as the store holds it, or
//! nothing when it holds every file of it, each with the store's size and content. The package
//! lies in the folder of its INF; more files beside it do no harm. Names compare as NTFS does.
//! The package's INF among the files held: the one named like it nearest the top.
const BackupFile* package_inf(const std::vector<BackupFile>& held, std::string_view original_name)
{
    const auto wanted = text::trim_unicode_white_space(original_name);
    const BackupFile* inf = nullptr;
    auto depth = [](std::string_view path) { return std::ranges::count(path, '\\'); };
    for (const auto& file : held)
        if (is_inf_named(platform::path_file_name(file.path), wanted) && (!inf || depth(file.path) < depth(inf->path)))
            inf = &file;
    return inf;
}

std::optional<std::string> package_difference(const std::vector<BackupFile>& held, const std::vector<BackupFile>& store,
                                              std::string_view original_name)
{
    const auto* inf = package_inf(held, original_name);
    if (!inf) return fmt::format("备份中没有 {}", text::trim_unicode_white_space(original_name));
    const auto base = platform::path_parent(inf->path).value_or("");
    for (const auto& in_store : store) {
        const auto key = platform::name_key(base.empty() ? in_store.path : platform::join_path(base, in_store.path));
        auto found =
            std::ranges::find_if(held, [&](const BackupFile& file) { return platform::name_key(file.path) == key; });
        if (found == held.end()) return fmt::format("备份中没有 {}", in_store.path);
        if (found->size != in_store.size || found->sha256 != in_store.sha256)
            return fmt::format("备份中的 {} 与驱动库中的不同", in_store.path);
    }
    return std::nullopt;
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

//! What one carry made in the backup folder, paths below it: what a failed carry takes back.
struct Carried {
    std::vector<BackupFile> files;  //!< paths below the backup folder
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
        carried.files.push_back({path, bytes.size(), platform::sha256_hex(bytes)});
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

//! The completion record: every file the export wrote, with its size and SHA-256.
std::string completion_record(const Carried& carried)
{
    return dump_pretty(json{{"files", backup_files_json(carried.files)}});
}

//! The files a completion record lists, or nothing when it is not one this program writes. A
//! record of an earlier version, without digests, proves nothing about the files' content.
std::optional<std::vector<BackupFile>> read_completion_record(std::string_view text)
{
    auto document = json_reader::parse(text);
    if (!document || !document->is_object()) return std::nullopt;
    auto files = document->find("files");
    if (files == document->end()) return std::nullopt;
    return read_backup_files(*files);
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

//! Whether the files `listed` (paths below `at`) lie there as listed, read through the folders'
//! handles (a link or a file with a second name never counts) and hashed anew.
bool holds_as_listed(std::string_view own, const std::string& at, const std::vector<BackupFile>& listed)
{
    for (const auto& file : listed) {
        const auto parent = platform::path_parent(file.path).value_or("");
        auto folder = cleaner::open_own_folder(own, parent.empty() ? at : platform::join_path(at, parent));
        if (!folder) return false;
        auto opened = folder->read_child(platform::path_file_name(file.path));
        if (!opened) return false;
        auto digest = platform::sha256_of(*opened);
        if (!digest || digest->size != file.size || digest->sha256 != file.sha256) return false;
    }
    return true;
}

//! The backup below the package folder that holds the package as the store holds it now: in a
//! folder whose completion record lists every file of it, each file there as listed.
std::optional<DriverBackup> complete_backup_present(const std::string& root, const std::string& package_folder,
                                                    const PackageFolder& found, const DriverPackage& package,
                                                    const std::vector<BackupFile>& store)
{
    const auto own = platform::path_parent(root);
    if (!own) return std::nullopt;
    for (const auto& folder : found.completed) {
        const auto at = folder.empty() ? package_folder : platform::join_path(package_folder, folder);
        auto text = platform::read_file(platform::join_path(at, kCompletionRecord), kMaxCompletionRecordBytes);
        if (!text) continue;
        auto listed = read_completion_record(*text);
        if (!listed || package_difference(*listed, store, package.original_name)) continue;
        // The sizes the walk saw first: a file cut short is told without reading anything.
        const bool sizes = std::ranges::all_of(*listed, [&](const BackupFile& file) {
            auto held = found.files.find(folder.empty() ? file.path : platform::join_path(folder, file.path));
            return held != found.files.end() && held->second == file.size;
        });
        if (sizes && holds_as_listed(*own, at, *listed)) {
            const auto* inf = package_inf(*listed, package.original_name);
            return DriverBackup{folder.empty() ? package.published_name : platform::join_path(package.published_name, folder),
                                inf->path, std::move(*listed)};
        }
    }
    return std::nullopt;
}

}  // namespace

json backup_files_json(const std::vector<BackupFile>& files)
{
    json listed = json::array();
    for (const auto& file : files)
        listed.push_back(json{{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    return listed;
}

std::optional<std::vector<BackupFile>> read_backup_files(const json& files)
{
    if (!files.is_array() || files.empty()) return std::nullopt;
    std::vector<BackupFile> listed;
    for (const auto& item : files) {
        if (!item.is_object()) return std::nullopt;
        auto path = json_reader::field(item, "path", json_reader::read_string);
        auto size = json_reader::field(item, "size", json_reader::read_u64);
        auto sha256 = json_reader::field(item, "sha256", json_reader::read_string);
        if (!path || !size || !sha256 || path->empty() || sha256->size() != 64) return std::nullopt;
        listed.push_back({std::move(*path), *size, std::move(*sha256)});
    }
    return listed;
}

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

std::expected<DriverBackup, std::string> backup_driver_package(const std::string& root, const DriverPackage& package)
{
    const auto incomplete = [&](std::string_view why) {
        return std::unexpected(fmt::format("备份驱动包 {} 失败或备份文件不完整: {}", package.published_name, why));
    };
    // What a backup must hold; without it no backup can be told complete.
    auto store = store_files(package);
    if (!store) return incomplete(store.error());
    const auto package_folder = platform::join_path(root, package.published_name);
    const auto found = read_package_folder(package_folder);
    if (auto reused = complete_backup_present(root, package_folder, found, package, *store)) {
        LOG_INFO(kLogTarget, "复用已有驱动备份: {} -> {}", package.published_name, package_folder);
        return std::move(*reused);
    }
    // Another backup here (another version's, or one not carried whole) is never exported over.
    auto target = package_folder;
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
    if (!ran->success) return incomplete(pnputil_error_text(*ran));

    Carried carried;
    auto saved = carry_export(tool->folder(), *folder, {}, carried);
    // The export holds the package only when it holds every file of it as the store does. Without
    // the INF at all the tool's own words say most.
    std::optional<std::string> lacking;
    if (saved) lacking = package_difference(carried.files, *store, package.original_name);
    const auto wanted = text::trim_unicode_white_space(package.original_name);
    if (lacking && std::ranges::none_of(carried.files, [&](const BackupFile& file) {
            return is_inf_named(platform::path_file_name(file.path), wanted);
        }))
        lacking = pnputil_error_text(*ran);
    // The record goes last: whatever stops before it leaves no folder that counts as a backup.
    if (saved && !lacking) saved = cleaner::replace_own_file(*folder, kCompletionRecord, completion_record(carried));
    if (!saved || lacking) {
        remove_carried(*folder, carried);
        if (made_here) (void)cleaner::remove_own_entry(*platform::path_parent(root), target, cleaner::OwnEntry::EmptyFolder);
        if (!saved)
            return std::unexpected(fmt::format("保存驱动 {} 的备份失败 {}: {}", package.published_name, target,
                                               describe_os_error(saved.error())));
        return incomplete(*lacking);
    }
    if (auto removed = tool->discard(); !removed)
        return std::unexpected(fmt::format("清理驱动 {} 的导出临时目录失败 {}: {}", package.published_name,
                                           tool->path(), describe_os_error(removed.error())));
    return DriverBackup{target.substr(root.size() + 1), package_inf(carried.files, package.original_name)->path,
                        std::move(carried.files)};
}

}  // namespace tolvaskern::driver_cleanup
