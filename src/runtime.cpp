/*
 * Decides whether the running executable is a portable copy or an installed one, and derives the
 * folders for its data from the answer. is_portable_exe asks for the strongest sign first: the
 * manifest, then the marker, then an uninstall.exe nearby, and last the uninstall registration.
 * prepare_webview_data_dir builds on that decision and must keep its order: write back the marker
 * files, make the web view folder, then copy the old data once through a staging folder that is
 * renamed into place. A state file written inside the staging folder tells later starts that the
 * copy is complete.
 */
#include "runtime.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/files.h"
#include "data_dir/stored_json.h"
#include "platform/current_process.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/known_folders.h"
#include "platform/open_folder.h"
#include "platform/system_info.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <fmt/format.h>

#include <limits>

namespace tolvaskern::runtime {

std::string normalize_path_text(std::string_view path)
{
    // Only ASCII letters are folded below, byte by byte: the bytes of a multi-byte UTF-8 character
    // are all 0x80 or above, so the loop leaves them alone.
    std::string text = data_dir::replace_invalid_utf8(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

namespace {

// The normalised text without the verbatim prefix: "\\?\c:\x" is "c:\x", "\\?\unc\s\h" is "\\s\h".
std::string plain_folder_text(std::string_view path)
{
    std::string text = normalize_path_text(path);
    if (text.starts_with("\\\\?\\unc\\")) return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\")) return text.substr(4);
    return text;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b)
{
    // Equal text is enough, so two spellings of a folder that does not exist still count as the
    // same.
    if (plain_folder_text(a) == plain_folder_text(b)) return true;
    // Short names, "." segments and other spellings of one folder: its identity decides.
    auto first = platform::file_metadata(a, platform::FollowLinks::Yes);
    // A file ID of 0 is taken as no identity; two folders without one would otherwise look equal.
    // The volume is compared as well, because an ID is unique only within its volume.
    if (!first || !first->is_folder() || first->file_id == 0) return false;
    auto second = platform::file_metadata(b, platform::FollowLinks::Yes);
    return second && second->is_folder() && second->file_id == first->file_id && second->volume_id == first->volume_id;
}

char drive_letter_from(std::optional<std::string_view> value)
{
    if (!value) return 'C';
    for (char c : *value) {
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return c;
    }
    return 'C';
}

namespace {

bool is_u32(const json& value)
{
    // The type test comes first and keeps out -1 and 1.0, which the JSON library holds as signed
    // and floating numbers. The range is then compared in 64 bits, so 4294967296 is refused
    // instead of wrapping to 0.
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

ManifestReading read_portable_manifest(std::string_view text)
{
    auto parsed = data_dir::parse_stored_json(data_dir::skip_byte_order_marks(text));
    if (!parsed) return ManifestReading::Unreadable;
    const json* version = nullptr;
    const json* mode = nullptr;
    const json* layout = nullptr;
    if (parsed->is_object()) {
        // contains() is asked first because operator[] on a non-const object would insert a null
        // for a missing key.
        auto field = [&](const char* key) { return parsed->contains(key) ? &(*parsed)[key] : nullptr; };
        version = field("schema_version");
        mode = field("mode");
        layout = field("data_layout");
    } else if (parsed->is_array() && parsed->size() == 3) {
        // The sequence form of the same record: the three values in field order.
        version = &(*parsed)[0];
        mode = &(*parsed)[1];
        layout = &(*parsed)[2];
    }
    // Shape comes before values. An object with schema_version 2 and the two right strings passes
    // here and ends as Unsupported, while a version in quotes or an array of two values stops here
    // as Unreadable. Further keys of an object are ignored.
    if (!version || !mode || !layout || !is_u32(*version) || !mode->is_string() || !layout->is_string())
        return ManifestReading::Unreadable;
    if (version->get<std::uint64_t>() == 1 && mode->get<std::string>() == "portable"
        && layout->get<std::string>() == "relative")
        return ManifestReading::Portable;
    return ManifestReading::Unsupported;
}

std::string canonical_manifest_text()
{
    // read_portable_manifest must read this text as Portable, so the keys and values change in
    // both places together.
    json manifest = {{"schema_version", 1}, {"mode", "portable"}, {"data_layout", "relative"}};
    return data_dir::pretty_json(manifest) + "\n";
}

std::string trim_registration_value(std::string_view value)
{
    // The order matters: a trailing space hides the closing quote, and the quote hides a trailing
    // backslash. "C:\Apps\X\" with its quotes and a space after them loses the space, then the
    // quotes, then the backslash, and C:\Apps\X is left. Blanks inside the quotes stay.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.back() == '\\') value.remove_suffix(1);
    return std::string(value);
}

std::string webview_migration_state_text(std::string_view source_directory)
{
    // webview_migration_done demands these three keys with these types. The path has its invalid
    // UTF-8 replaced because JSON text must be UTF-8; the done test does not compare it.
    json state = {{"schema_version", 1},
                  {"completed", true},
                  {"source_directory", data_dir::replace_invalid_utf8(source_directory)}};
    return data_dir::pretty_json(state);
}

bool webview_migration_done(std::string_view state_text)
{
    auto parsed = data_dir::parse_stored_json(data_dir::skip_byte_order_marks(state_text));
    if (!parsed || !parsed->is_object()) return false;
    const json& state = *parsed;
    // Presence and types are checked before any value is read, since the const operator[] must not
    // be given a missing key and get() throws on a wrong type. Damaged text therefore reads as not
    // done, and so does schema 2.
    if (!state.contains("schema_version") || !state.contains("completed") || !state.contains("source_directory"))
        return false;
    if (!is_u32(state["schema_version"]) || !state["completed"].is_boolean() || !state["source_directory"].is_string())
        return false;
    return state["schema_version"].get<std::uint64_t>() == 1 && state["completed"].get<bool>();
}

namespace {

constexpr const char* kTarget = "tolvaskern_lib::runtime";
constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern";

namespace files = data_dir::files;

std::string describe(Win32Error code) { return describe_os_error(code); }

std::optional<std::string> registration_text(const platform::RegKey& key, std::string_view name)
{
    auto value = key.read_string(name);
    if (!value) return std::nullopt;
    return trim_registration_value(*value);
}

// Portable means a registration was found but names another folder; Unknown means no place named a
// folder and none failed for a reason other than absence. is_portable_exe treats the two alike.
enum class Registration { Installed, Portable, Unknown };

// The installer's uninstall registration, in the four places it may be written.
Registration read_registration(const std::string& folder)
{
    struct Place {
        platform::Hive hive;
        platform::AccessMask view;
    };
    // Order counts: the first place that names a folder settles the answer and the later ones are
    // not asked. Both registry views are opened because a 32-bit and a 64-bit installer can write
    // to different branches of the same key path.
    const Place places[] = {{platform::Hive::CurrentUser, platform::access::kKeyWow64_64Key},
                            {platform::Hive::CurrentUser, platform::access::kKeyWow64_32Key},
                            {platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key},
                            {platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key}};
    std::optional<std::string> failure;
    for (const auto& place : places) {
        auto key = platform::open_key(place.hive, kUninstallKey, platform::access::kKeyRead | place.view);
        if (!key) {
            // A missing key is the normal case and no failure. Any other error is kept until the
            // end, since a later place may still settle the question.
            if (key.error() != win32::kFileNotFound && key.error() != win32::kPathNotFound)
                failure = fmt::format("打开安装登记失败: {}", describe(key.error()));
            continue;
        }
        std::optional<std::string> candidate;
        if (auto location = registration_text(*key, "InstallLocation"); location && !location->empty())
            candidate = *location;
        else if (auto uninstaller = registration_text(*key, "UninstallString"))
            candidate = platform::path_parent(*uninstaller);
        if (!candidate) continue;
        if (same_folder(*candidate, folder)) return Registration::Installed;
        // An executable one level below the registered folder still belongs to the installation:
        // C:\Apps\X\bin matches a registration of C:\Apps\X.
        if (auto up = platform::path_parent(folder); up && same_folder(*candidate, *up)) return Registration::Installed;
        return Registration::Portable;
    }
    if (failure) {
        LOG_WARN(kTarget, "读取安装登记失败，暂按安装版处理以避免数据写入程序目录: {}", *failure);
        return Registration::Installed;
    }
    return Registration::Unknown;
}

}  // namespace

std::expected<std::string, std::string> current_exe_path()
{
    auto path = platform::current_exe_path();
    if (!path) return std::unexpected(fmt::format("无法读取当前程序路径: {}", describe(path.error())));
    return *path;
}

bool is_portable_exe(const std::string& exe_path)
{
    auto folder = platform::path_parent(exe_path);
    if (!folder) return false;

    auto manifest = files::join(*folder, kManifestName);
    if (platform::is_regular_file(manifest)) {
        auto text = platform::read_file(manifest, data_dir::files::kSettingsMaxBytes);
        // A failed read and text with invalid UTF-8 both count as Unreadable: the replacement
        // changes the text only when something in it was invalid, so equal text means valid UTF-8.
        auto reading = text && data_dir::replace_invalid_utf8(*text) == *text ? read_portable_manifest(*text)
                                                                               : ManifestReading::Unreadable;
        // Only a Portable reading decides; the other two fall through to the weaker signs below,
        // of which the marker wins over an uninstall.exe in the same folder.
        if (reading == ManifestReading::Portable) return true;
        if (reading == ManifestReading::Unreadable)
            LOG_WARN(kTarget, "读取便携版 manifest 失败，将继续检查旧版 marker: {}", manifest);
        else
            LOG_WARN(kTarget, "便携版 manifest 内容不受支持，将继续检查旧版 marker: {}", manifest);
    }
    if (platform::is_regular_file(files::join(*folder, kMarkerName))) return true;
    if (platform::is_regular_file(files::join(*folder, "uninstall.exe"))) return false;
    // One level up only when that level is not a drive root: D:\X\app.exe never looks at D:\uninstall.exe.
    if (auto up = platform::path_parent(*folder); up && platform::path_parent(*up)
                                                  && platform::is_regular_file(files::join(*up, "uninstall.exe")))
        return false;
    // With no sign in the folders the registry decides, and only a match there, or a registry that
    // could not be read, makes the run an installed one.
    return read_registration(*folder) != Registration::Installed;
}

std::optional<std::string> local_app_data_dir()
{
    auto folder = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    if (!folder) return std::nullopt;
    return *folder;
}

std::optional<std::string> app_root_dir()
{
    auto exe = platform::current_exe_path();
    if (!exe) return std::nullopt;
    if (is_portable_exe(*exe)) return platform::path_parent(*exe);
    auto local = local_app_data_dir();
    if (!local) return std::nullopt;
    return files::join(*local, kAppFolderName);
}

char system_drive_letter()
{
    auto value = platform::get_env("SYSTEMDRIVE");
    return drive_letter_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::optional<std::string> portable_webview_dir()
{
    auto exe = platform::current_exe_path();
    if (!exe || !is_portable_exe(*exe)) return std::nullopt;
    auto root = app_root_dir();
    if (!root) return std::nullopt;
    return files::join(*root, "webview");
}

namespace {

// The copy into a folder the program made: each folder and file made new through the handle of
// the one above (for the user alone), so nothing is written through a link below it.
std::expected<void, std::string> copy_webview_into(const std::string& source, const platform::OpenFolder& target)
{
    auto entries = platform::list_folder(source);
    if (!entries) return std::unexpected(fmt::format("读取旧版 WebView2 目录失败 {}: {}", source, describe(entries.error())));
    for (const auto& entry : *entries) {
        auto from = files::join(source, entry.name);
        auto to = files::join(target.path(), entry.name);
        if (entry.kind == platform::EntryKind::Link) continue;
        if (entry.kind == platform::EntryKind::Folder) {
            auto child = target.open_child(entry.name);
            // Opened first and made only when missing, so a folder already there is filled up
            // rather than refused. Any other error, such as denied access, stops the copy.
            if (!child && (child.error() == win32::kFileNotFound || child.error() == win32::kPathNotFound))
                child = target.create_child_folder(entry.name);
            if (!child) return std::unexpected(fmt::format("创建 WebView2 子目录失败: {}", describe(child.error())));
            if (auto copied = copy_webview_into(from, *child); !copied) return copied;
        } else if (entry.kind == platform::EntryKind::File) {
            if (target.entry(entry.name)) continue;
            // Each file is held whole in memory between reading and writing. A failed read is
            // turned into the error type of the write, so one test below covers both.
            auto bytes = platform::read_file(from);
            auto written = bytes ? target.write_new_child(entry.name, *bytes) : std::expected<void, Win32Error>(std::unexpected(bytes.error()));
            if (!written)
                return std::unexpected(fmt::format("复制 WebView2 数据失败 {} -> {}: {}", from, to, describe(written.error())));
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> copy_legacy_webview_dir(const std::string& source, const std::string& target)
{
    // Copies straight into the target without a staging folder: an error halfway leaves what was
    // copied so far, and a second call keeps it and adds the rest.
    auto opened = cleaner::open_own_folder(target, target, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建 WebView2 子目录失败: {}", describe(opened.error())));
    return copy_webview_into(source, *opened);
}

namespace {

void write_back_portable_files()
{
    auto exe = platform::current_exe_path();
    if (!exe) return;
    auto folder = platform::path_parent(*exe);
    // Goes on only for a copy already judged portable, whatever sign said so. Once the manifest is
    // written, later starts are settled by the first test in is_portable_exe and no longer depend
    // on uninstall.exe or the registry.
    if (!folder || !is_portable_exe(*exe)) return;
    auto marker = files::join(*folder, kMarkerName);
    // Made new: whatever holds a name (a link too, one leading nowhere) is left alone. Not the
    // user's data, and another account starting this copy reads them: made as the folder lets.
    if (!platform::is_regular_file(marker))
        if (auto written = platform::write_new_file(marker, "portable"); !written)
            LOG_DEBUG(kTarget, "补写便携版标记失败（目录可能只读）{}: {}", marker, describe(written.error()));
    auto manifest = files::join(*folder, kManifestName);
    if (!platform::is_regular_file(manifest))
        if (auto written = platform::write_new_file(manifest, canonical_manifest_text()); !written)
            LOG_DEBUG(kTarget, "补写便携版 manifest 失败（目录可能只读）{}: {}", manifest, describe(written.error()));
}

std::expected<void, std::string> migrate_webview(const std::string& folder, const std::string& legacy)
{
    // The caller has just made or opened this folder, so an empty one is the normal start. One
    // with entries counts as success without a copy and without a state file, so later starts come
    // here again.
    auto listed = platform::list_folder(folder);
    if (!listed) return std::unexpected(fmt::format("检查 WebView2 目标目录失败: {}", describe(listed.error())));
    if (!listed->empty()) return {};  // already in use

    // Lies beside the target so that the last step is a mere rename: D:\X\webview with process
    // 4711 gives D:\X\webview.migration-4711. The process ID keeps two running copies apart.
    auto staging = fmt::format("{}.migration-{}", folder, platform::current_process_id());
    // Made new through the handle of the folder holding it, for the user alone: a link at the
    // staging name is a name taken, and everything below is made through the staging's handle.
    auto root = platform::path_parent(folder);
    if (!root) return std::unexpected(fmt::format("创建 WebView2 迁移暂存目录失败: {}", describe(win32::kInvalidName)));
    auto holder = cleaner::open_own_folder(*root, *root);
    auto made = holder ? holder->create_child_folder(platform::path_file_name(staging))
                       : std::expected<platform::OpenFolder, Win32Error>(std::unexpected(holder.error()));
    if (!made) return std::unexpected(fmt::format("创建 WebView2 迁移暂存目录失败: {}", describe(made.error())));

    // A lambda, so that each early return inside it reaches the one clean-up below.
    auto attempt = [&]() -> std::expected<void, std::string> {
        if (auto copied = copy_webview_into(legacy, *made); !copied) return copied;
        auto state = files::join(files::join(staging, ".migration"), "legacy_webview_v1.json");
        auto state_folder = made->create_child_folder(".migration");
        if (!state_folder)
            return std::unexpected(fmt::format("创建 WebView2 迁移状态目录失败: {}", describe(state_folder.error())));
        // Written after the copy and before the rename: the state file appears in the target
        // together with the full data, so a run cut short earlier leaves no state there that would
        // pass a half copy off as finished.
        if (auto written = cleaner::replace_own_file(*state_folder, "legacy_webview_v1.json", webview_migration_state_text(legacy));
            !written)
            return std::unexpected(fmt::format("写入 WebView2 迁移状态失败 {}: {}", state, describe(written.error())));
        // Only an empty folder can be removed: one held open by a running web view stays.
        if (platform::path_exists(folder))
            if (auto removed = cleaner::remove_own_entry(folder, cleaner::OwnEntry::EmptyFolder); !removed)
                return std::unexpected(fmt::format("WebView2 目标目录已被使用，取消迁移: {}", describe(removed.error())));
        // No replacing: if something has taken the name since the folder was removed, the move
        // fails and the staging folder is cleared away.
        if (auto moved = platform::rename_path(staging, folder, platform::ReplaceExisting::No); !moved)
            return std::unexpected(fmt::format("保存 WebView2 迁移目录失败: {}", describe(moved.error())));
        return {};
    };
    auto outcome = attempt();
    // The old folder is only read, so after a failure a later start can try again from the same
    // data. A failed clean-up is logged and leaves the outcome as it was.
    if (!outcome)
        if (auto removed = cleaner::remove_own_entry(staging, cleaner::OwnEntry::Tree); !removed)
            LOG_WARN(kTarget, "清理 WebView2 迁移暂存目录失败: {}", describe(removed.error()));
    return outcome;
}

}  // namespace

std::optional<std::string> prepare_webview_data_dir()
{
    write_back_portable_files();
    auto folder = portable_webview_dir();
    if (!folder) return std::nullopt;
    // The application root is the user's; the web view folder in it is made for the user alone.
    auto root = platform::path_parent(*folder);
    auto made = root ? cleaner::open_own_folder(*root, *folder, cleaner::MissingFolders::Create)
                     : std::expected<platform::OpenFolder, Win32Error>(std::unexpected(win32::kInvalidName));
    if (!made) {
        LOG_WARN(kTarget, "无法创建 WebView2 数据目录 {}: {}", *folder, describe(made.error()));
        return std::nullopt;
    }
    auto state = files::join(files::join(*folder, ".migration"), "legacy_webview_v1.json");
    // From here on each way out returns the folder: a missing old folder or a failed migration
    // does not withhold it.
    if (auto text = platform::read_file(state, data_dir::files::kSettingsMaxBytes); text && webview_migration_done(*text)) return folder;
    auto local = local_app_data_dir();
    if (!local) return folder;
    auto legacy = files::join(*local, kAppIdentifier);
    // The second test keeps the data from being migrated onto itself when both paths lead to one
    // folder.
    if (!platform::is_folder(legacy) || same_folder(legacy, *folder)) return folder;
    if (auto migrated = migrate_webview(*folder, legacy); !migrated)
        LOG_WARN(kTarget, "迁移旧版 WebView2 数据失败: {}", migrated.error());
    return folder;
}

}  // namespace tolvaskern::runtime
