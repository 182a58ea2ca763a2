#include "driver_cleanup/backup.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "data_dir/data_dir.h"
#include "driver_cleanup/pnputil.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace tolvaskern::driver_cleanup {

namespace {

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

//! What the tool exported, carried from its folder into the backup folder through both handles:
//! a link or a file with a second name there is refused (never read through), and each file is
//! made new at its place in the backup folder, replacing one an earlier export left.
std::expected<void, Win32Error> carry_export(const platform::OpenFolder& from, const platform::OpenFolder& to)
{
    auto entries = TRY(from.list());
    for (const auto& entry : entries) {
        if (entry.kind == platform::EntryKind::Folder) {
            auto source = TRY(from.open_child(entry.name));
            auto made = to.create_child_folder(entry.name);
            if (!made && made.error() == win32::kAlreadyExists) made = to.open_child(entry.name);
            if (!made) return std::unexpected(made.error());
            TRY(carry_export(source, *made));
            continue;
        }
        auto file = TRY(from.read_child(entry.name));
        // A package's files are read whole to be carried; none comes near the ceiling.
        auto bytes = TRY(platform::read_whole(file, platform::kReadFileCeiling));
        TRY(cleaner::replace_own_file(to, entry.name, bytes));
    }
    return {};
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
    auto target = package_folder;
    if (const auto existing = matching_infs(package_folder, package.original_name); !existing.empty()) {
        if (const auto current = store_inf(package)) {
            for (const auto& path : existing) {
                auto bytes = platform::read_file(path);
                if (bytes && *bytes == *current) {
                    LOG_INFO(kLogTarget, "复用已有驱动备份: {} -> {}", package.published_name, package_folder);
                    return {};
                }
            }
        }
        target = fresh_sub_folder(package_folder, package);
    }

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
    if (ran->success) {
        if (auto carried = carry_export(tool->folder(), *folder); !carried)
            return std::unexpected(fmt::format("保存驱动 {} 的备份失败 {}: {}", package.published_name, target,
                                               describe_os_error(carried.error())));
        if (auto removed = tool->discard(); !removed)
            return std::unexpected(fmt::format("清理驱动 {} 的导出临时目录失败 {}: {}", package.published_name,
                                               tool->path(), describe_os_error(removed.error())));
        if (driver_backup_present(target, package.original_name)) return {};
    }
    return std::unexpected(
        fmt::format("备份驱动包 {} 失败或备份文件不完整: {}", package.published_name, pnputil_error_text(*ran)));
}

}  // namespace tolvaskern::driver_cleanup
