// The data items that move with the data directory, their copy (which never overwrites and
// never follows a link), the wallpaper files, and the one-time migrations of older data.
#include "data_dir/data_dir.h"
#include "cleaner/guarded_delete.h"
#include "data_dir/files.h"
#include "data_dir/stored_json.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "runtime.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::data_dir {

namespace {

constexpr std::size_t kCopyBufferBytes = 64 * 1024;

std::string describe(Win32Error code) { return describe_os_error(code); }

bool same_path(std::string_view a, std::string_view b)
{
    return runtime::normalize_path_text(a) == runtime::normalize_path_text(b);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Writes a completion record into "<target>\.migration", replaced through the folder's handle: a
// link at ".migration" or at the record's name is never written through.
std::expected<void, std::string> write_state(const std::string& target, std::string_view name, std::string_view source)
{
    const std::string folder = files::join(target, ".migration");
    const std::string state_path = files::join(folder, name);
    auto opened = cleaner::open_own_folder(target, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建迁移状态目录失败 {}: {}", folder, describe(opened.error())));
    if (auto written = cleaner::replace_own_file(*opened, name, migration_state_text(source)); !written)
        return std::unexpected(fmt::format("写入迁移状态失败 {}: {}", state_path, describe(written.error())));
    return {};
}

std::string state_path_in(const std::string& target, std::string_view name)
{
    return files::join(files::join(target, ".migration"), name);
}

// The file `source` copied into a new file `name` of `folder`, made through the folder's handle
// (for its user alone): a link at the name is a name taken, never written through. False when
// a file already stands there: copies never overwrite. The copy keeps the source's last-write
// time and attributes, as a file copy does. A half-written copy is removed again.
std::expected<bool, Win32Error> copy_file_into(const std::string& source, const platform::OpenFolder& folder,
                                               std::string_view name)
{
    auto input = platform::ReadFile::open(source);
    if (!input) return std::unexpected(input.error());
    auto kept = platform::file_metadata(source, platform::FollowLinks::Yes);
    if (!kept) return std::unexpected(kept.error());
    auto output = folder.create_new_child(name, kCopyBufferBytes);
    if (!output) {
        if (output.error() != win32::kFileExists) return std::unexpected(output.error());
        auto taken = folder.entry(name);
        if (taken && taken->kind == platform::EntryKind::File) return false;
        return std::unexpected(output.error());
    }
    std::expected<void, Win32Error> copied;
    std::string buffer(kCopyBufferBytes, '\0');
    for (;;) {
        auto got = input->read(buffer.data(), buffer.size());
        if (!got) {
            copied = std::unexpected(got.error());
            break;
        }
        if (*got == 0) break;
        if (copied = output->write(std::string_view(buffer.data(), *got)); !copied) break;
    }
    if (copied) copied = output->sync();
    // Read-only comes last: a copy that fails before it can still be removed.
    if (copied) copied = output->set_times_and_attributes(kept->last_write_time, kept->attributes);
    if (auto closed = output->close(); copied && !closed) copied = closed;
    if (!copied) {
        (void)cleaner::remove_own_child(folder, name, cleaner::OwnEntry::File);
        return std::unexpected(copied.error());
    }
    return true;
}

// The folder `folder` of the data directory `own` (or `own` itself), made for its user alone when
// missing and entered without following a link.
std::expected<platform::OpenFolder, std::string> own_target_folder(const std::string& own, const std::string& folder)
{
    auto opened = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建目标目录失败: {}", describe(opened.error())));
    return std::move(*opened);
}

std::expected<void, std::string> copy_folder_into(const std::string& src, const std::string& own, const std::string& dst)
{
    auto target = TRY(own_target_folder(own, dst));
    auto entries = files::list(src);
    if (!entries) return std::unexpected(fmt::format("读取源目录失败: {}", describe(entries.error())));
    for (const auto& entry : *entries) {
        // Links are skipped, never entered: a link to a parent would copy forever, and a
        // link out of the data directory would carry foreign data along.
        if (entry.info.kind == files::Kind::Directory) {
            TRY(copy_folder_into(entry.path, own, files::join(dst, entry.name)));
        } else if (entry.info.kind == files::Kind::File) {
            if (auto copied = copy_file_into(entry.path, target, entry.name); !copied)
                return std::unexpected(fmt::format("复制文件 {} 失败: {}", entry.path, describe(copied.error())));
        }
    }
    return {};
}

}  // namespace

bool is_wallpaper_file_name(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    if (ascii_lower(name.substr(0, dot)) != "wallpaper") return false;
    auto extension = ascii_lower(name.substr(dot + 1));
    for (auto accepted : kWallpaperExtensions)
        if (extension == accepted) return true;
    return false;
}

std::expected<std::vector<std::string>, std::string> list_wallpaper_files(const std::string& folder)
{
    auto entries = files::list(folder);
    if (!entries) {
        if (entries.error() == win32::kFileNotFound || entries.error() == win32::kPathNotFound) return {};
        return std::unexpected(fmt::format("读取壁纸目录失败 {}: {}", folder, describe(entries.error())));
    }
    std::vector<std::string> found;
    for (const auto& entry : *entries)
        if (entry.info.kind == files::Kind::File && is_wallpaper_file_name(entry.name)) found.push_back(entry.path);
    return found;
}

std::expected<void, std::string> copy_data_items(const std::string& src, const std::string& dst)
{
    // The data directory is made for its user alone, and everything below it is made through
    // the handles of the folders above, never following a link.
    auto target = TRY(own_target_folder(dst, dst));
    for (auto name : DATA_ITEM_NAMES) {
        auto source = files::join(src, name);
        auto kind = files::entry_info(source).kind;
        if (kind == files::Kind::Directory) {
            TRY(copy_folder_into(source, dst, files::join(dst, name)));
        } else if (kind == files::Kind::File) {
            if (auto copied = copy_file_into(source, target, name); !copied)
                return std::unexpected(fmt::format("复制文件 {} 失败: {}", source, describe(copied.error())));
        }
    }
    auto existing = list_wallpaper_files(dst);
    if (!existing) return std::unexpected(existing.error());
    if (!existing->empty()) return {};
    auto wallpapers = list_wallpaper_files(src);
    if (!wallpapers) return std::unexpected(wallpapers.error());
    for (const auto& wallpaper : *wallpapers) {
        auto name = files::file_name(wallpaper);
        if (name.empty()) return std::unexpected(fmt::format("旧壁纸路径无效: {}", wallpaper));
        // No wallpaper file stands in the data directory: whatever holds the name is not one.
        auto copied = copy_file_into(wallpaper, target, name);
        if (!copied || !*copied)
            return std::unexpected(fmt::format("迁移壁纸失败 {}: {}", wallpaper,
                                               describe(copied ? win32::kFileExists : copied.error())));
    }
    return {};
}

std::expected<void, std::string> copy_legacy_data_items(const std::string& src_root, const std::string& dst)
{
    for (const auto& candidate : {files::join(src_root, "data"), src_root}) {
        if (!files::is_directory(candidate) || same_path(candidate, dst)) continue;
        if (auto copied = copy_data_items(candidate, dst); !copied) return copied;
    }
    return {};
}

std::string migration_state_text(std::string_view source_directory)
{
    json state = {{"schema_version", 1}, {"completed", true}, {"source_directory", replace_invalid_utf8(source_directory)}};
    return pretty_json(state);
}

bool migration_state_done(std::string_view text)
{
    auto parsed = parse_stored_json(text);
    if (!parsed || !parsed->is_object()) return false;
    const json& state = *parsed;
    for (const char* key : {"schema_version", "completed", "source_directory"})
        if (!state.contains(key)) return false;
    const json& version = state["schema_version"];
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xFFFFFFFFull) return false;
    if (!state["completed"].is_boolean() || !state["source_directory"].is_string()) return false;
    return version.get<std::uint64_t>() == 1 && state["completed"].get<bool>();
}

bool read_migration_done(const std::string& path)
{
    auto text = files::read(path, files::kSettingsMaxBytes);
    return text && replace_invalid_utf8(*text) == *text && migration_state_done(*text);
}

std::expected<void, std::string> migrate_legacy_appdata(const std::string& installed_root, const std::string& target)
{
    auto state = state_path_in(target, "legacy_appdata_v1.json");
    if (read_migration_done(state)) return {};
    if (!files::is_directory(installed_root)) return {};
    if (auto copied = copy_legacy_data_items(installed_root, target); !copied) return copied;
    return write_state(target, "legacy_appdata_v1.json", installed_root);
}

std::expected<void, std::string> migrate_legacy_installed_items(const std::string& installed_root,
                                                                const std::string& target)
{
    // Recorded like the portable migration: without the record, items the user cleared in
    // the data directory would be copied back from the old location at every start.
    auto state = state_path_in(target, "legacy_installed_v1.json");
    if (read_migration_done(state)) return {};
    if (!files::is_directory(installed_root)) return {};
    if (auto copied = copy_legacy_data_items(installed_root, target); !copied) return copied;
    return write_state(target, "legacy_installed_v1.json", installed_root);
}

}  // namespace tolvaskern::data_dir
