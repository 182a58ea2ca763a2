#include "data_dir/data_dir.h"

#include "cleaner/chosen_folder.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/stale_staging.h"
#include "data_dir/files.h"
#include "data_dir/interface_port.h"
#include "data_dir/folder_in_use.h"
#include "data_dir/stored_json.h"
#include "runtime.h"
#include "scanner/leftovers/leftovers_whitelist.h"
#include "support/json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/try.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

namespace tolvaskern::data_dir {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::data_dir";
constexpr const char* kNewDataDir = "新的数据目录";

// The process-wide value: resolved once, replaced only by a data-directory change.
struct DataDirValue {
    std::shared_mutex mutex;  //!< guards `path`, `left` and `missing`; held only to copy or swap them
    std::mutex resolving;     //!< first callers wait here while the resolution runs once
    std::optional<std::string> path;
    std::optional<std::string> left;     //!< the chosen folder a fallback left for this run
    std::optional<std::string> missing;  //!< the chosen folder the start did not find
};

DataDirValue& data_dir_value()
{
    static DataDirValue* value = new DataDirValue;  // never destroyed: readers may outlive main
    return *value;
}

// Stores kept in the data directory that are replaced through a staging file beside them
// (platform::replace_file()); a run killed in between leaves its staging file there for good.
constexpr std::array<std::string_view, 4> kReplacedStores = {
    "install_history.json", "leftover_whitelist.json", "system_slim_winsxs.json", "system_slim_last_cleanup.json"};
constexpr std::array<std::string_view, 2> kMigrationRecords = {"legacy_appdata_v1.json", "legacy_installed_v1.json"};

template <std::size_t N>
void sweep_staging_of(const std::string& own, const std::string& folder, const std::array<std::string_view, N>& stores)
{
    auto owner = [&](std::string_view entry) -> std::optional<std::uint32_t> {
        for (auto store : stores)
            if (auto process = cleaner::replacement_staging_owner(entry, store)) return process;
        return std::nullopt;
    };
    cleaner::sweep_stale_staging_files(own, folder, owner, [&](std::string_view entry, Win32Error code) {
        LOG_WARN(kTarget, "清理残留的临时文件失败 {}: {}", files::join(folder, entry), describe_os_error(code));
    });
}

void sweep_stale_store_staging(const std::string& dir)
{
    sweep_staging_of(dir, dir, kReplacedStores);
    sweep_staging_of(dir, files::join(dir, ".migration"), kMigrationRecords);
}

// The stored choice the resolution refused; the settings page shows it until the user chooses.
struct StoredRefusalValue {
    std::mutex mutex;
    std::optional<StoredFolderRefusal> refused;
};

StoredRefusalValue& stored_refusal_value()
{
    static StoredRefusalValue* value = new StoredRefusalValue;  // never destroyed, as above
    return *value;
}

void set_stored_refusal(std::optional<StoredFolderRefusal> refused)
{
    auto& value = stored_refusal_value();
    std::lock_guard lock(value.mutex);
    value.refused = std::move(refused);
}

void ensure_resolved()
{
    auto& value = data_dir_value();
    {
        std::shared_lock lock(value.mutex);
        if (value.path) return;
    }
    std::lock_guard resolving(value.resolving);
    {
        std::shared_lock lock(value.mutex);
        if (value.path) return;
    }
    auto dir = init_data_dir();
    // As beside the configuration: what saves of a killed run staged goes at start.
    sweep_stale_store_staging(dir);
    std::unique_lock lock(value.mutex);
    value.path = std::move(dir);
}

// Keeps the folder a fallback left for this run, or forgets it.
void set_left_this_run(std::optional<std::string> folder)
{
    auto& value = data_dir_value();
    std::unique_lock lock(value.mutex);
    value.left = std::move(folder);
}

void set_missing_at_start(std::optional<std::string> folder)
{
    auto& value = data_dir_value();
    std::unique_lock lock(value.mutex);
    value.missing = std::move(folder);
}

// What a run uses when `dir` cannot be: a portable copy the installed edition's folder if that
// can be written, else `dir` itself.
std::string fallback_for_unusable(const std::string& dir, bool portable)
{
    if (portable) {
        auto root = installed_root();
        if (root) {
            auto fallback = files::join(*root, "data");
            if (probe_dir_writable(fallback)) {
                LOG_WARN(kTarget, "便携目录不可写，数据改用 {}（原目录: {}）", fallback, dir);
                return fallback;
            }
        }
        LOG_WARN(kTarget, "便携目录与备用目录均不可写，继续使用: {}", dir);
    }
    return dir;
}

// The folder ensure_writable_data_dir() answered for `chosen`, noting a fallback.
std::string use_writable_data_dir(const std::string& chosen, bool portable)
{
    auto dir = ensure_writable_data_dir(chosen, portable);
    if (dir != chosen) set_left_this_run(chosen);
    return dir;
}

// A chosen folder the start does not find is not made anew: on a stick another took the letter
// of, or once removed, a new empty folder would hold an empty whitelist where the user built one.
// It is unreachable for this run, as a folder on a drive that is not ready.
std::string use_missing_data_dir(const std::string& chosen, bool portable)
{
    LOG_WARN(kTarget,
             "数据目录不存在（所在磁盘未连接、盘符已被其他磁盘占用或文件夹已被移走），不会重新创建；"
             "请在设置中重新选择数据目录或重新创建它: {}",
             chosen);
    set_missing_at_start(chosen);
    auto dir = fallback_for_unusable(chosen, portable);
    if (dir != chosen) set_left_this_run(chosen);
    return dir;
}

bool same_path(std::string_view a, std::string_view b)
{
    return runtime::normalize_path_text(a) == runtime::normalize_path_text(b);
}

std::string describe(Win32Error code) { return describe_os_error(code); }

}  // namespace

std::expected<DataDirConfig, std::string> parse_data_dir_config(std::string_view text)
{
    auto parsed = parse_stored_json(skip_byte_order_marks(text));
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(json_reader::invalid_type(*parsed, "struct DataDirConfig"));
    DataDirConfig config;
    config.data_dir = TRY(json_reader::field(*parsed, "data_dir", json_reader::read_string));
    config.data_dir_mode = TRY(json_reader::optional_field(*parsed, "data_dir_mode", json_reader::read_string));
    return config;
}

std::string data_dir_config_text(std::string_view dir, bool portable_default)
{
    json config = json::object();
    if (portable_default) {
        config["data_dir"] = "data";
        config["data_dir_mode"] = "relative";
    } else {
        config["data_dir"] = replace_invalid_utf8(dir);
        config["data_dir_mode"] = nullptr;
    }
    return pretty_json(config);
}

bool is_same_parent_or_child(std::string_view current, std::string_view candidate)
{
    if (current == candidate) return true;
    auto contains = [](std::string_view outer, std::string_view inner) {
        return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
    };
    return contains(candidate, current) || contains(current, candidate);
}

std::string get_data_dir()
{
    ensure_resolved();
    auto& value = data_dir_value();
    std::shared_lock lock(value.mutex);
    return *value.path;
}

void reset_data_dir_for_tests()
{
    {
        auto& value = data_dir_value();
        std::unique_lock lock(value.mutex);
        value.path.reset();
        value.left.reset();
        value.missing.reset();
    }
    set_stored_refusal(std::nullopt);
}

std::optional<std::string> data_dir_missing_at_start()
{
    ensure_resolved();
    auto& value = data_dir_value();
    std::shared_lock lock(value.mutex);
    return value.missing;
}

bool would_make_missing_data_dir(std::string_view folder) { return is_in_missing_data_dir(folder); }

bool is_in_missing_data_dir(std::string_view folder)
{
    auto& value = data_dir_value();
    std::shared_lock lock(value.mutex);
    if (!value.missing) return false;
    const std::string made = runtime::normalize_path_text(folder);
    const std::string missing = runtime::normalize_path_text(*value.missing);
    return made == missing || (made.size() > missing.size() && made.starts_with(missing) && made[missing.size()] == '\\');
}

std::optional<StoredFolderRefusal> stored_data_dir_refusal()
{
    auto& value = stored_refusal_value();
    std::lock_guard lock(value.mutex);
    return value.refused;
}

std::optional<std::string> data_dir_left_this_run()
{
    ensure_resolved();
    auto& value = data_dir_value();
    std::shared_lock lock(value.mutex);
    return value.left;
}

bool is_portable_mode()
{
    auto exe = runtime::current_exe_path();
    return exe && runtime::is_portable_exe(*exe);
}

std::optional<std::string> installed_root()
{
    auto local = runtime::local_app_data_dir();
    if (!local) return std::nullopt;
    return files::join(*local, runtime::kAppFolderName);
}

std::string default_data_dir()
{
    auto root = runtime::app_root_dir();
    return root ? files::join(*root, "data") : std::string(".");
}

std::optional<std::string> config_file_path()
{
    auto root = runtime::app_root_dir();
    if (!root) return std::nullopt;
    return files::join(files::join(*root, "config"), "config.json");
}

std::string config_backup_path(std::string_view config_path) { return std::string(config_path) + ".bak"; }

void sweep_stale_config_staging()
{
    auto path = config_file_path();
    if (!path) return;
    const std::string name = files::file_name(*path);
    const std::string backup = files::file_name(config_backup_path(*path));
    // The interface's port is saved the same way into the same folder.
    const std::string interface_port = files::file_name(interface_port_path().value_or(""));
    auto owner = [&](std::string_view entry) {
        if (auto process = cleaner::replacement_staging_owner(entry, name)) return process;
        if (auto process = cleaner::replacement_staging_owner(entry, interface_port)) return process;
        return cleaner::replacement_staging_owner(entry, backup);
    };
    const std::string folder = files::parent(*path);
    cleaner::sweep_stale_staging_files(folder, folder, owner, [](std::string_view entry, Win32Error code) {
        LOG_WARN(kTarget, "清理残留的配置临时文件失败 {}: {}", entry, describe(code));
    });
}

std::optional<DataDirConfig> read_data_dir_config(const std::string& path)
{
    auto text = files::read(path, files::kSettingsMaxBytes);
    if (!text || replace_invalid_utf8(*text) != *text) return std::nullopt;
    auto config = parse_data_dir_config(*text);
    if (!config) {
        LOG_WARN(kTarget, "读取配置文件失败 {}: {}", path, config.error());
        return std::nullopt;
    }
    return *config;
}

std::expected<void, std::string> save_data_dir_config(const std::string& dir)
{
    auto path = config_file_path();
    if (!path) return std::unexpected("无法确定配置文件路径");
    auto folder = files::parent(*path);
    if (folder.empty()) return std::unexpected(fmt::format("配置文件路径无效: {}", *path));
    // Made for the user alone, and its files replaced through its handle: a link at the name of
    // the configuration or of its copy is replaced itself, never written through.
    auto opened = cleaner::open_own_folder(folder, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建配置目录失败 {}: {}", folder, describe(opened.error())));
    auto root = runtime::app_root_dir();
    bool portable_default = is_portable_mode() && root && same_path(dir, files::join(*root, "data"));
    auto text = data_dir_config_text(dir, portable_default);
    // Replaced through a temporary file: a crash mid-write must not leave half a configuration.
    if (auto written = cleaner::replace_own_file(*opened, files::file_name(*path), text); !written)
        return std::unexpected(fmt::format("写入配置文件失败 {}: {}", *path, describe(written.error())));
    // The last good copy, which a start that finds the configuration damaged recovers from.
    // Written from the text just saved, never copied from a file that may be damaged since.
    // A copy that already holds the text is left as it is: every start saves, mostly unchanged.
    const std::string backup = config_backup_path(*path);
    if (auto current = files::read(backup, files::kSettingsMaxBytes); current && *current == text) return {};
    if (auto copied = cleaner::replace_own_file(*opened, files::file_name(backup), text); !copied)
        LOG_WARN(kTarget, "写入配置备份失败 {}: {}", backup, describe(copied.error()));
    return {};
}

std::expected<void, std::string> probe_dir_writable(const std::string& dir)
{
    // Made for the user alone when missing: it will hold their history, logs and backups. The
    // chosen folder the start did not find is only tested where it stands.
    if (!would_make_missing_data_dir(dir))
        if (auto made = platform::create_folders(dir, platform::FolderAccess::OwnerOnly); !made)
            return std::unexpected(fmt::format("无法创建目录 {}: {}", dir, describe(made.error())));
    auto folder = cleaner::open_own_folder(dir, dir);
    if (!folder) return std::unexpected(fmt::format("无法创建目录 {}: {}", dir, describe(folder.error())));
    // Made new through the folder's handle: a link planted at the name is removed, never written through.
    const std::string probe = fmt::format(".tolvaskern-write-probe-{}", platform::current_process_id());
    if (auto written = cleaner::write_own_file(*folder, probe, ""); !written)
        return std::unexpected(fmt::format("目录不可写 {}: {}", dir, describe(written.error())));
    if (folder->entry(probe)) (void)cleaner::remove_own_child(*folder, probe, cleaner::OwnEntry::File);
    return {};
}

std::string ensure_writable_data_dir(const std::string& dir, bool portable)
{
    if (probe_dir_writable(dir)) return dir;
    if (!portable) LOG_WARN(kTarget, "数据目录不可写: {}", dir);
    return fallback_for_unusable(dir, portable);
}

void migrate_legacy_default_dir(const std::string& default_dir, bool portable)
{
    auto root = installed_root();
    if (!root) return;
    if (portable) {
        if (auto migrated = migrate_legacy_appdata(*root, default_dir); !migrated)
            LOG_WARN(kTarget, "迁移旧版便携数据失败 {} -> {}: {}", *root, default_dir, migrated.error());
        return;
    }
    if (same_path(*root, default_dir)) return;
    if (auto copied = migrate_legacy_installed_items(*root, default_dir); !copied)
        LOG_WARN(kTarget, "迁移旧版默认数据目录失败 {}: {}", *root, copied.error());
}

namespace {

// A portable copy started without its own configuration takes over the installed edition's.
void take_over_installed_config(const std::string& config_path)
{
    auto root = installed_root();
    if (!root) return;
    const std::string candidates[] = {files::join(files::join(*root, "config"), "config.json"),
                                      files::join(*root, "config.json")};
    for (const auto& candidate : candidates) {
        if (!files::is_file(candidate) || !read_data_dir_config(candidate)) continue;
        auto folder = files::parent(config_path);
        auto opened = cleaner::open_own_folder(folder, folder, cleaner::MissingFolders::Create);
        if (!opened) {
            LOG_WARN(kTarget, "创建便携版配置目录失败 {}: {}", folder, describe(opened.error()));
            return;
        }
        // Read, then made new through the folder's handle: a link at "config.json" (one leading
        // nowhere is not seen as a configuration) is a name taken, never written through.
        auto text = files::read(candidate, files::kSettingsMaxBytes);
        auto copied = text ? opened->write_new_child(files::file_name(config_path), *text)
                           : std::expected<void, Win32Error>(std::unexpect, text.error());
        if (copied)
            LOG_INFO(kTarget, "已复制旧版便携配置 {} -> {}", candidate, config_path);
        else
            LOG_WARN(kTarget, "复制旧版配置失败 {} -> {}: {}", candidate, config_path, describe(copied.error()));
        return;
    }
}

// A configuration that is there but cannot be used (truncated, not UTF-8, unreadable) may still
// name the user's own data folder, and with it the whitelist: it is moved aside before the
// default is written, so it can be recovered by hand. False when it could not be moved.
bool set_damaged_config_aside(const std::string& config_path)
{
    const std::string stem =
        fmt::format("{}.damaged-{}", config_path, platform::format_local_time(platform::system_now(), "%Y%m%d-%H%M%S"));
    std::string aside = stem;
    for (int n = 2; files::entry_info(aside).kind != files::Kind::Missing; ++n) aside = fmt::format("{}-{}", stem, n);
    if (auto moved = files::move_replacing(config_path, aside); !moved) {
        LOG_WARN(kTarget, "无法移走损坏的配置文件 {}: {}", config_path, describe(moved.error()));
        return false;
    }
    LOG_WARN(kTarget, "配置文件无法读取，已移至 {}", aside);
    return true;
}

// The last good copy of a configuration found damaged: it names the user's own data folder
// (and with it the whitelist) where the default would silently take its place.
std::optional<DataDirConfig> recover_config_from_backup(const std::string& config_path)
{
    const std::string backup = config_backup_path(config_path);
    if (!files::is_file(backup)) {
        LOG_WARN(kTarget, "没有可用的配置备份，将使用默认数据目录: {}", backup);
        return std::nullopt;
    }
    auto config = read_data_dir_config(backup);
    if (!config) {
        LOG_WARN(kTarget, "配置备份无法读取，将使用默认数据目录: {}", backup);
        return std::nullopt;
    }
    LOG_WARN(kTarget, "已从配置备份 {} 恢复数据目录: {}", backup, config->data_dir);
    return config;
}

// The stored text as a full path, as this process opens it: "\??\C:\x" is "C:\x" to Windows; a
// text marked relative to the application root is joined to it; any other relative text (".\x",
// "\x", "C:x") to the current folder as Windows joins it. Nothing when that folder cannot be told.
std::optional<std::string> stored_folder_full_form(const DataDirConfig& config)
{
    std::string text = config.data_dir;
    if (text.starts_with("\\??\\")) {
        text.erase(0, 4);
        if (text.size() > 4 && platform::equals_ignore_case(text.substr(0, 4), "UNC\\")) text.replace(0, 4, "\\\\");
        if (!files::is_absolute(text)) return std::nullopt;
    }
    if (files::is_absolute(text)) return text;
    const auto parsed = platform::parse_path(text);
    if (parsed.prefix == platform::PathPrefix::None && !parsed.has_root && config.data_dir_mode == "relative") {
        auto root = runtime::app_root_dir();
        if (!root) return std::nullopt;
        return files::join(*root, text);
    }
    auto current = files::current_directory();
    if (!current) return std::nullopt;
    if (parsed.prefix == platform::PathPrefix::Disk) {
        // "C:x": below the current folder when it is on that drive, else below the drive's root.
        const std::string rest = text.substr(2);
        if (platform::path_drive_letter(*current) == parsed.drive) return files::join(*current, rest);
        return files::join(fmt::format("{}:\\", *parsed.drive), rest);
    }
    // "\x" keeps only the current folder's drive or share; "x" goes below the folder.
    return platform::join_path(*current, text);
}

}  // namespace

std::string init_data_dir()
{
    const std::string default_dir = default_data_dir();
    const bool portable = is_portable_mode();
    auto config_path = config_file_path();
    // Saves of a killed run leave their staging files beside the configuration for good.
    sweep_stale_config_staging();

    if (portable && config_path && !files::stat_checked(*config_path)) take_over_installed_config(*config_path);

    set_stored_refusal(std::nullopt);
    set_left_this_run(std::nullopt);
    set_missing_at_start(std::nullopt);
    std::optional<DataDirConfig> config;
    std::string source = "配置";
    std::string source_file = config_path.value_or("");
    bool may_save = true;
    if (config_path) config = read_data_dir_config(*config_path);
    if (config_path && !config && files::stat_checked(*config_path)) {
        may_save = set_damaged_config_aside(*config_path);
        config = recover_config_from_backup(*config_path);
        if (config) {
            source = "配置备份";
            source_file = config_backup_path(*config_path);
        }
    }
    if (!config && !portable) {
        if (auto root = installed_root()) {
            source_file = files::join(*root, "config.json");
            config = read_data_dir_config(source_file);
            source = "旧配置迁移";
        }
    }

    if (!config) {
        migrate_legacy_default_dir(default_dir, portable);
        auto dir = use_writable_data_dir(default_dir, portable);
        // A fallback holds for this run only (see below).
        if (may_save)
            if (auto saved = save_data_dir_config(default_dir); !saved)
                LOG_WARN(kTarget, "保存默认数据目录配置失败: {}", saved.error());
        LOG_INFO(kTarget, "数据目录 (默认): {}", dir);
        return dir;
    }

    std::string candidate;
    bool is_default = true;
    if (portable && config->data_dir_mode == "relative" && config->data_dir == "data") {
        candidate = default_dir;
    } else if (!files::is_absolute(config->data_dir)) {
        // Refused as any other stored folder the program may not use: the file stays for the user
        // to correct, and the whitelist where the text leads goes on protecting until then.
        LOG_WARN(kTarget, "配置中的数据目录不是绝对路径，将回退到默认目录: {}", config->data_dir);
        set_stored_refusal(StoredFolderRefusal{config->data_dir, source_file,
                                               cleaner::FolderRefusal{cleaner::FolderRefusal::Kind::NotFull, {}},
                                               stored_folder_full_form(*config)});
        candidate = default_dir;
        may_save = false;
    } else if (auto root = installed_root();
               root && (same_path(config->data_dir, *root) || same_path(config->data_dir, files::join(*root, "data")))) {
        // A configuration copied from the installed edition, or an older version's, naming the old default.
        candidate = default_dir;
    } else if (auto refused = own_folder_refusal(config->data_dir, OwnFolder::Data)) {
        // Written by an earlier version that accepted it, by hand, or on another machine: the
        // program would clear what it keeps there by name. The file stays for the user to correct.
        LOG_WARN(kTarget,
                 "配置中的数据目录不能使用，已改用默认目录（{} 保持不变）: {}；该目录中的卸载残留白名单仍然生效（只读取、不修改），"
                 "直到重新选择数据目录",
                 source_file, own_folder_refusal_text(config->data_dir, OwnFolder::Data, *refused));
        set_stored_refusal(StoredFolderRefusal{config->data_dir, source_file, *refused, stored_folder_full_form(*config)});
        candidate = default_dir;
        may_save = false;
    } else {
        candidate = config->data_dir;
        is_default = false;
    }
    if (is_default) migrate_legacy_default_dir(default_dir, portable);

    // Only the default folder is made at start; a folder of the user's choice must be there.
    auto dir = !is_default && files::follow_info(candidate).kind == files::Kind::Missing
                   ? use_missing_data_dir(candidate, portable)
                   : use_writable_data_dir(candidate, portable);
    // A fallback taken because the chosen folder could not be written (an unplugged stick)
    // holds for this run only: the configuration keeps naming the chosen folder.
    if (may_save)
        if (auto saved = save_data_dir_config(candidate); !saved)
            LOG_WARN(kTarget, "保存数据目录配置失败: {}", saved.error());
    LOG_INFO(kTarget, "数据目录 ({}): {}", source, dir);
    return dir;
}

std::expected<std::string, std::string> resolve_data_dir_path(const std::string& path)
{
    if (files::stat_checked(path)) {
        auto resolved = files::canonical(path);
        if (!resolved) return std::unexpected(fmt::format("解析路径 {} 失败: {}", path, describe(resolved.error())));
        return *resolved;
    }
    if (files::is_absolute(path)) return path;
    auto current = files::current_directory();
    if (!current) return std::unexpected(fmt::format("解析当前目录失败: {}", describe(current.error())));
    return files::join(*current, path);
}

namespace {

// Brings the refused stored folder's whitelist into `folder`. One that cannot be read (damaged,
// on a missing drive) must not keep the user from choosing a folder: what was not brought along
// is said instead, and the file stays where it is for the user to look at.
std::optional<std::string> carry_refused_whitelist_into(const std::string& folder)
{
    auto carried = scanner::carry_refused_whitelist(folder);
    if (carried) return std::nullopt;
    LOG_WARN(kTarget, "未能带入未使用的数据目录中的卸载残留白名单: {}", carried.error());
    return fmt::format("未使用的数据目录中的卸载残留白名单未能带到所选目录，其中的条目不再受保护，请重新添加: {}",
                       carried.error());
}

}  // namespace

std::expected<std::optional<std::string>, std::string> change_data_dir(const std::string& new_dir)
{
    // Only a full path names one folder: a relative one would be saved as typed and then read
    // against whatever folder a later start runs in (a start falls back to the default for it).
    auto chosen = cleaner::resolve_chosen_folder(new_dir);
    if (!chosen) return std::unexpected(cleaner::chosen_folder_refusal_text(kNewDataDir, new_dir, chosen.error()));

    const std::string current = get_data_dir();
    auto current_resolved = TRY(resolve_data_dir_path(current));
    auto new_resolved = TRY(resolve_data_dir_path(chosen->path));
    if (files::components_equal(current_resolved, new_resolved)) {
        // The stored choice was refused at start: choosing the folder in use corrects the file,
        // and the whitelist kept in the refused folder comes along.
        std::optional<std::string> not_carried;
        if (stored_data_dir_refusal()) {
            not_carried = carry_refused_whitelist_into(current);
            TRY(save_data_dir_config(current));
            set_stored_refusal(std::nullopt);
        }
        return not_carried;
    }

    if (is_same_parent_or_child(runtime::normalize_path_text(current_resolved), runtime::normalize_path_text(new_resolved)))
        return std::unexpected(
            "新的数据目录不能选择当前数据目录本身、其子目录或父目录，请选择一个独立的空文件夹。");
    // Clearing local data and the wallpaper later removes what lies there under the data items'
    // names: a protected place itself (an empty Desktop, Music, AppData\Roaming) is no home for it.
    const auto table = cleaner::ProtectedTable::for_this_machine(cleaner::OwnFolders::DataHomes);
    if (auto place = cleaner::chosen_folder_hit(*chosen, table))
        return std::unexpected(cleaner::chosen_folder_refusal_text(
            kNewDataDir, new_dir, cleaner::FolderRefusal{cleaner::FolderRefusal::Kind::Protected, *place}));
    auto info = files::follow_info(new_dir);
    if (info.kind != files::Kind::Missing && info.kind != files::Kind::Directory)
        return std::unexpected(fmt::format("新的数据目录不是文件夹: {}", new_dir));
    if (info.kind == files::Kind::Directory) {
        auto entries = files::list(new_dir);
        if (!entries) return std::unexpected(fmt::format("读取目标目录失败 {}: {}", new_dir, describe(entries.error())));
        if (!entries->empty())
            return std::unexpected("新的数据目录必须是空文件夹，避免把非 tolvaskern 数据混入迁移流程。");
    }
    if (auto made = files::create_directories(new_dir); !made)
        return std::unexpected(fmt::format("无法创建数据目录 {}: {}", new_dir, describe(made.error())));
    if (files::is_directory(current)) {
        LOG_INFO(kTarget, "正在迁移数据: {} -> {}", current, new_dir);
        TRY(copy_data_items(current, new_dir));
        LOG_INFO(kTarget, "数据迁移完成");
    }
    // The whitelist of a refused stored folder protects until now: the new folder keeps it.
    auto not_carried = carry_refused_whitelist_into(new_dir);
    TRY(save_data_dir_config(new_dir));
    {
        auto& value = data_dir_value();
        std::unique_lock lock(value.mutex);
        value.path = new_dir;
        value.left.reset();
        value.missing.reset();
    }
    set_stored_refusal(std::nullopt);
    LOG_INFO(kTarget, "数据目录已更改为: {}", new_dir);
    return not_carried;
}

std::expected<void, std::string> recreate_missing_data_dir()
{
    auto missing = data_dir_missing_at_start();
    if (!missing) return std::unexpected("数据目录没有缺失，无需重新创建。");
    // Judged again as a new choice is: its drive may lead elsewhere since the start.
    if (auto refused = own_folder_refusal(*missing, OwnFolder::Data))
        return std::unexpected(own_folder_refusal_text(*missing, OwnFolder::Data, *refused));
    // Made for the user alone, as every data folder is.
    if (auto made = platform::create_folders(*missing, platform::FolderAccess::OwnerOnly); !made)
        return std::unexpected(fmt::format("无法创建数据目录 {}: {}", *missing, describe(made.error())));
    {
        auto& value = data_dir_value();
        std::unique_lock lock(value.mutex);
        value.path = *missing;
        value.left.reset();
        value.missing.reset();
    }
    LOG_INFO(kTarget, "已按用户要求重新创建数据目录: {}", *missing);
    return {};
}

}  // namespace tolvaskern::data_dir
