/*
 * Reports where configuration and data lie, whether they can be written, and whether older data
 * waits to be moved in. Each report is put together afresh from the runtime, the data_dir
 * functions and the disk. Migrating and recreating change the data folder first and then answer
 * with a new report, so the caller sees the state after the change. The checks touch the disk:
 * testing a folder writes and removes a file, and the location report also creates the config
 * folder. Paths stay raw in the structs and have invalid UTF-8 replaced on the way to JSON.
 */
#include "data_dir/storage_report.h"

#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/stored_json.h"
#include "runtime.h"
#include "support/log.h"

namespace tolvaskern::data_dir {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::data_dir";

json optional_text(const std::optional<std::string>& text)
{
    return text ? json(replace_invalid_utf8(*text)) : json(nullptr);
}

std::string text(const std::string& path) { return replace_invalid_utf8(path); }

// One known item is enough, and wallpapers are looked for only when none is found. A folder whose
// wallpapers cannot be listed is logged and counts as holding nothing, so the failure does not
// stop the report.
bool holds_legacy_data(const std::string& folder)
{
    for (auto name : DATA_ITEM_NAMES)
        if (files::exists(files::join(folder, name))) return true;
    auto wallpapers = list_wallpaper_files(folder);
    if (!wallpapers) {
        LOG_WARN(kTarget, "检查旧壁纸失败: {}", wallpapers.error());
        return false;
    }
    return !wallpapers->empty();
}

// Writability as the diagnostic tests it: a real file written and removed, so a folder that
// exists but refuses writes (read-only media) reports false.
bool writable(const std::string& folder) { return probe_dir_writable(folder).has_value(); }

}  // namespace

// The two refusals differ in shape: the stored one is written as a whole object, the current one
// only as the name of its kind. Absent values become null, so the set of keys stays the same.
json to_json(const StorageLocationInfo& info)
{
    return {{"distribution_channel", info.distribution_channel},
            {"config_directory", text(info.config_directory)},
            {"config_file", text(info.config_file)},
            {"default_data_directory", text(info.default_data_directory)},
            {"current_data_directory", text(info.current_data_directory)},
            {"data_directory_is_custom", info.data_directory_is_custom},
            {"portable_root", optional_text(info.portable_root)},
            {"webview_data_directory", optional_text(info.webview_data_directory)},
            {"legacy_data_directory", optional_text(info.legacy_data_directory)},
            {"can_write", info.can_write},
            {"migration_available", info.migration_available},
            {"migration_completed", info.migration_completed},
            {"stored_data_directory_refusal",
             info.stored_data_directory_refusal ? to_json(*info.stored_data_directory_refusal) : json(nullptr)},
            {"current_data_directory_refusal", info.current_data_directory_refusal
                                                   ? json(refusal_kind_name(info.current_data_directory_refusal->kind))
                                                   : json(nullptr)},
            {"missing_data_directory", optional_text(info.missing_data_directory)}};
}

json to_json(const StorageWriteDiagnostic& diagnostic)
{
    return {{"portable_root", optional_text(diagnostic.portable_root)},
            {"preferred_data_directory", text(diagnostic.preferred_data_directory)},
            {"preferred_writable", diagnostic.preferred_writable},
            {"fell_back_to_app_data", diagnostic.fell_back_to_app_data},
            {"active_writable", diagnostic.active_writable},
            {"reason", optional_text(diagnostic.reason)}};
}

StorageLocationInfo get_storage_location_info()
{
    StorageLocationInfo info;
    const bool portable = is_portable_mode();
    // Without a known program folder the paths become relative to the working directory, and the
    // report is still filled in.
    const std::string root = runtime::app_root_dir().value_or(".");
    info.distribution_channel = portable ? "portable" : "installer";
    info.config_directory = files::join(root, "config");
    info.config_file = files::join(info.config_directory, "config.json");
    info.default_data_directory = default_data_dir();
    info.current_data_directory = get_data_dir();
    auto legacy_root = installed_root();

    // The marker is looked for below the default data folder, not the current one, because
    // migrate_legacy_portable_data() also moves into the default folder. Choosing a custom folder
    // therefore does not make a finished migration look open.
    info.migration_completed = read_migration_done(
        files::join(files::join(info.default_data_directory, ".migration"), "legacy_appdata_v1.json"));
    // Old data may lie directly in the installed root or in its "data" folder, so both are tried.
    // Once the migration is marked as done neither is examined, and migration_available stays
    // false even if old files remain.
    if (portable && !info.migration_completed && legacy_root)
        info.migration_available = holds_legacy_data(*legacy_root) || holds_legacy_data(files::join(*legacy_root, "data"));
    // Both sides are normalized first, so that two spellings which normalize to the same text do
    // not count as a custom folder.
    info.data_directory_is_custom = runtime::normalize_path_text(info.default_data_directory)
                                    != runtime::normalize_path_text(info.current_data_directory);
    if (portable) info.portable_root = root;
    info.webview_data_directory = runtime::portable_webview_dir();
    if (portable && legacy_root) info.legacy_data_directory = *legacy_root;
    // Both folders must be usable. If the config folder can be neither found nor created, the data
    // folder is not tested at all.
    info.can_write = files::create_directories(info.config_directory).has_value() && writable(info.current_data_directory);
    info.stored_data_directory_refusal = stored_data_dir_refusal();
    info.current_data_directory_refusal = data_dir_in_use_refusal();
    // Said for the whole run: a folder appearing at its name is not used until the user makes it
    // anew or chooses another.
    info.missing_data_directory = data_dir_missing_at_start();
    return info;
}

StorageWriteDiagnostic get_storage_write_diagnostic()
{
    StorageWriteDiagnostic diagnostic;
    diagnostic.preferred_data_directory = default_data_dir();
    const std::string current = get_data_dir();
    // Outside portable mode there is no folder beside the program to prefer, so preferred_writable
    // is set without a test and only the current folder is probed. No fallback or reason is
    // reported here.
    if (!is_portable_mode()) {
        diagnostic.preferred_writable = true;
        diagnostic.active_writable = writable(current);
        return diagnostic;
    }
    auto root = runtime::app_root_dir();
    if (root) diagnostic.portable_root = *root;
    diagnostic.preferred_writable = writable(diagnostic.preferred_data_directory);
    diagnostic.active_writable = writable(current);
    auto legacy_root = installed_root();
    // A fallback is recognized by where the data is now: the preferred folder refuses writes, and
    // the current one is another folder at or below the installed root. A custom folder elsewhere
    // is the user's choice and does not count.
    if (!diagnostic.preferred_writable && legacy_root) {
        auto current_text = runtime::normalize_path_text(current);
        auto root_text = runtime::normalize_path_text(*legacy_root);
        bool is_default = current_text == runtime::normalize_path_text(diagnostic.preferred_data_directory);
        // The separator is added before comparing, so that with the root "c:\app" the folder
        // "c:\app\data" matches but "c:\app2" does not.
        bool under_root = current_text == root_text || current_text.starts_with(root_text + "\\");
        diagnostic.fell_back_to_app_data = !is_default && under_root;
    }
    if (diagnostic.fell_back_to_app_data)
        diagnostic.reason = fmt::format("便携目录不可写，数据已临时保存到 {}", replace_invalid_utf8(current));
    return diagnostic;
}

// Judged from the path of the running program; when that path cannot be had, the answer is
// "installer".
std::string get_distribution_channel()
{
    auto exe = runtime::current_exe_path();
    return exe && runtime::is_portable_exe(*exe) ? "portable" : "installer";
}

std::expected<StorageLocationInfo, std::string> migrate_legacy_portable_data()
{
    if (!is_portable_mode()) return std::unexpected("只有便携版支持迁移旧版 AppData 数据。");
    auto legacy_root = installed_root();
    if (!legacy_root) return std::unexpected("无法确定旧版 AppData 数据目录。");
    // An error ends the call before any report is made, so a returned report means that
    // migrate_legacy_appdata() succeeded.
    if (auto migrated = migrate_legacy_appdata(*legacy_root, default_data_dir()); !migrated)
        return std::unexpected(migrated.error());
    return get_storage_location_info();
}

std::expected<StorageLocationInfo, std::string> recreate_data_directory()
{
    if (auto made = recreate_missing_data_dir(); !made) return std::unexpected(made.error());
    return get_storage_location_info();
}

}  // namespace tolvaskern::data_dir
