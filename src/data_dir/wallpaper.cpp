#include "data_dir/wallpaper.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/folder_in_use.h"
#include "host/asset_protocol.h"
#include "support/log.h"
#include "support/try.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/open_folder.h"

#include <fmt/format.h>

namespace tolvaskern::data_dir {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::data";

std::string describe(Win32Error code) { return describe_os_error(code); }

std::string lower_extension(const std::string& path)
{
    auto name = files::file_name(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace

std::vector<std::string> list_installed_wallpapers()
{
    auto found = list_wallpaper_files(get_data_dir());
    if (!found) {
        LOG_WARN(kTarget, "读取已安装壁纸失败: {}", found.error());
        return {};
    }
    return *found;
}

std::expected<std::string, std::string> install_wallpaper(const std::string& source)
{
    if (!files::is_file(source)) return std::unexpected("选中的文件不存在");
    auto extension = lower_extension(source);
    bool accepted = false;
    for (auto known : kWallpaperExtensions) accepted = accepted || extension == known;
    if (!accepted) return std::unexpected(fmt::format("不支持的图片格式：{}", extension));
    auto info = files::stat_checked(source);
    if (!info) return std::unexpected(fmt::format("读取图片失败：{}", describe(info.error())));
    if (info->size > kWallpaperMaxBytes) return std::unexpected("图片不能超过 20MB");

    // The old wallpapers are removed from it below: judged where it leads now, and everything
    // done through the handle that was judged.
    auto folder = data_dir_for_housekeeping(cleaner::MissingFolders::Create);
    if (!folder && folder.error().code == 0) return std::unexpected(folder.error().sentence);
    if (!folder) return std::unexpected(fmt::format("创建数据目录失败：{}", describe(folder.error().code)));
    const std::string data_dir = folder->path();
    // Read, then written into a file made new: nothing is copied through a name in the data
    // directory, where a link may stand at the staging file's.
    auto bytes = platform::read_file(source, kWallpaperMaxBytes);
    if (!bytes) return std::unexpected(fmt::format("保存壁纸失败：{}", describe(bytes.error())));
    if (bytes->size() > kWallpaperMaxBytes) return std::unexpected("图片不能超过 20MB");

    // The picture goes to a staging file first and is renamed into place; the old wallpapers
    // go only once the new one is there, so a failed copy, or a source that is itself the
    // installed wallpaper, loses nothing.
    const std::string name = "wallpaper." + extension;
    const std::string target = files::join(data_dir, name);
    const std::string staged = fmt::format(".wallpaper-{}.tmp", platform::current_process_id());
    auto drop_staged = [&] {
        if (auto state = folder->entry(staged); state && state->kind == platform::EntryKind::File)
            (void)cleaner::remove_own_child(*folder, staged, cleaner::OwnEntry::File);
    };
    if (auto written = cleaner::write_own_file(*folder, staged, *bytes); !written)
        return std::unexpected(fmt::format("保存壁纸失败：{}", describe(written.error())));
    if (auto moved = folder->rename_child(staged, name, platform::ReplaceExisting::Yes); !moved) {
        drop_staged();
        return std::unexpected(fmt::format("保存壁纸失败：{}", describe(moved.error())));
    }
    if (auto entries = folder->list(); entries) {
        for (const auto& entry : *entries) {
            if (entry.kind != platform::EntryKind::File || !is_wallpaper_file_name(entry.name) || entry.name == name)
                continue;
            if (auto removed = cleaner::remove_own_child(*folder, entry.name, cleaner::OwnEntry::File); !removed)
                LOG_WARN(kTarget, "删除旧壁纸失败 {}: {}", files::join(data_dir, entry.name), describe(removed.error()));
        }
    } else {
        LOG_WARN(kTarget, "读取已安装壁纸失败: {}", describe(entries.error()));
    }
    if (auto allowed = host::asset_scope().allow_file(target); !allowed)
        return std::unexpected(fmt::format("授权壁纸文件失败：{}", allowed.error()));
    return target;
}

std::string get_wallpaper_path()
{
    for (const auto& path : list_installed_wallpapers())
        if (files::entry_info(path).kind == files::Kind::File) return path;
    return "";
}

std::expected<void, std::string> clear_wallpaper()
{
    // Judged where it leads now, and cleared through the handle that was judged; a data
    // directory that cannot be read is no proof that no wallpaper is installed.
    auto folder = data_dir_for_housekeeping();
    if (!folder && folder.error().missing()) return {};
    if (!folder && folder.error().code == 0) return std::unexpected(folder.error().sentence);
    if (!folder) return std::unexpected(fmt::format("删除壁纸失败：{}", describe(folder.error().code)));
    auto entries = folder->list();
    if (!entries) return std::unexpected(fmt::format("删除壁纸失败：{}", describe(entries.error())));
    for (const auto& entry : *entries) {
        if (entry.kind != platform::EntryKind::File || !is_wallpaper_file_name(entry.name)) continue;
        if (auto removed = cleaner::remove_own_child(*folder, entry.name, cleaner::OwnEntry::File); !removed)
            return std::unexpected(fmt::format("删除壁纸失败：{}", describe(removed.error())));
    }
    return {};
}

void restore_wallpaper_scope()
{
    auto path = get_wallpaper_path();
    if (path.empty()) return;
    if (auto allowed = host::asset_scope().allow_file(path); !allowed)
        LOG_WARN(kTarget, "授权壁纸失败 {}: {}", path, allowed.error());
}

}  // namespace tolvaskern::data_dir
