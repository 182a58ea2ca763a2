// The AI settings file: records, strict reading, legacy migration, key protection and the
// replace-through-a-temporary-file save.
#include "ai/config.h"

#include "cleaner/chosen_folder.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/stale_staging.h"
#include "data_dir/data_dir.h"
#include "data_dir/folder_in_use.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/open_folder.h"
#include "platform/protect.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tolvaskern::ai {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::ai::config";
constexpr std::string_view kProtectedPrefix = "dpapi:";
constexpr std::size_t kProfileFields = 9;

using json_reader::read_i64;
using json_reader::read_string;
using json_reader::read_string_array;

// Reads `name` into `out` when the object has it; a present value of another type (null
// included) is an error.
template <typename T, typename Reader>
std::expected<void, std::string> read_if_present(const json& object, std::string_view name, T& out, Reader reader)
{
    auto it = object.find(name);
    if (it == object.end()) return {};
    out = TRY(reader(*it));
    return {};
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> from_hex(std::string_view text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

// A stored key as the program uses it: "dpapi:" keys opened, anything else as it is.
std::string unprotect_key(const std::string& stored)
{
    if (!stored.starts_with(kProtectedPrefix)) return stored;
    auto sealed = from_hex(std::string_view(stored).substr(kProtectedPrefix.size()));
    if (!sealed) {
        LOG_WARN(kTarget, "API Key 密文格式非法，按未配置处理");
        return {};
    }
    auto plain = platform::unprotect_data(*sealed);
    if (!plain) {
        LOG_WARN(kTarget, "DPAPI 解密 API Key 失败（可能换了用户或机器），按未配置处理");
        return {};
    }
    return text::lossy_utf8(*plain);
}

std::int64_t unix_seconds_now()
{
    auto since = platform::system_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// Where the settings live in the data directory.
constexpr std::string_view kSettingsFolder = "ai";
constexpr std::string_view kSettingsFile = "ai_settings.json";
// Profiles and the model lists a connection test fetched: a larger file is not one it wrote.
constexpr std::uint64_t kAiSettingsMaxBytes = 16u << 20;

std::string ai_settings_folder() { return platform::join_path(data_dir::get_data_dir(), kSettingsFolder); }

// The older single-provider layout, or nullopt when it holds neither a key nor a provider.
std::optional<AiStoredConfig> migrate_legacy(const json& value)
{
    auto string_of = [&](std::string_view name) -> std::string {
        if (!value.is_object()) return {};
        auto it = value.find(name);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    AiProfile profile;
    profile.id = "p_migrated";
    profile.api_key = string_of("apiKey");
    profile.provider_id = string_of("providerId");
    profile.base_url = string_of("baseUrl");
    profile.model = string_of("model");
    if (text::trim_unicode_white_space(profile.api_key).empty() &&
        text::trim_unicode_white_space(profile.provider_id).empty())
        return std::nullopt;
    if (auto it = value.find("models"); it != value.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_string()) profile.models.push_back(element.get<std::string>());
    if (auto it = value.find("modelsFetchedAt"); it != value.end())
        if (auto at = read_i64(*it)) profile.models_fetched_at = *at;
    AiStoredConfig config;
    config.active_profile_id = profile.id;
    config.profiles.push_back(std::move(profile));
    config.data_dir = string_of("dataDir");
    return config;
}

// Writes a migration back. A caller without the lock writes only when it can take it at once
// and the file still holds the text it migrated; otherwise a locked change may be under way,
// which the write must not overwrite, and the migration stays in memory.
void write_back_migration(const AiStoredConfig& config, LockState lock, const std::string& path,
                          const std::string& migrated_text)
{
    std::unique_lock<std::mutex> guard;
    if (lock == LockState::NotHeld) {
        guard = std::unique_lock(ai_config_lock(), std::try_to_lock);
        if (!guard.owns_lock()) {
            LOG_DEBUG(kTarget, "AI 配置正被修改，迁移结果本次只在内存中使用");
            return;
        }
        auto current = platform::read_file(path, kAiSettingsMaxBytes);
        if (!current || *current != migrated_text) {
            LOG_DEBUG(kTarget, "AI 配置已被修改，迁移结果本次只在内存中使用");
            return;
        }
    }
    if (auto saved = save_ai_config(config); !saved)
        LOG_WARN(kTarget, "迁移后的配置写回失败（本次仍按迁移结果使用）: {}", saved.error());
}

}  // namespace

json to_json(const AiProfile& profile)
{
    return {{"id", profile.id},
            {"name", profile.name},
            {"providerId", profile.provider_id},
            {"baseUrl", profile.base_url},
            {"model", profile.model},
            {"apiKey", profile.api_key},
            {"models", profile.models},
            {"modelsFetchedAt", profile.models_fetched_at},
            {"reasoningEffort", profile.reasoning_effort}};
}

std::expected<AiProfile, std::string> decode_ai_profile(const json& value)
{
    AiProfile profile;
    if (value.is_array()) {
        if (value.empty())
            return std::unexpected("invalid length 0, expected struct AiProfile with 9 elements");
        if (value.size() > kProfileFields)
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        const std::size_t n = value.size();
        profile.id = TRY(read_string(value[0]));
        if (n > 1) profile.name = TRY(read_string(value[1]));
        if (n > 2) profile.provider_id = TRY(read_string(value[2]));
        if (n > 3) profile.base_url = TRY(read_string(value[3]));
        if (n > 4) profile.model = TRY(read_string(value[4]));
        if (n > 5) profile.api_key = TRY(read_string(value[5]));
        if (n > 6) profile.models = TRY(read_string_array(value[6]));
        if (n > 7) profile.models_fetched_at = TRY(read_i64(value[7]));
        if (n > 8) profile.reasoning_effort = TRY(read_string(value[8]));
        return profile;
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct AiProfile"));
    profile.id = TRY(json_reader::field(value, "id", read_string));
    TRY(read_if_present(value, "name", profile.name, read_string));
    TRY(read_if_present(value, "providerId", profile.provider_id, read_string));
    TRY(read_if_present(value, "baseUrl", profile.base_url, read_string));
    TRY(read_if_present(value, "model", profile.model, read_string));
    TRY(read_if_present(value, "apiKey", profile.api_key, read_string));
    TRY(read_if_present(value, "models", profile.models, read_string_array));
    TRY(read_if_present(value, "modelsFetchedAt", profile.models_fetched_at, read_i64));
    TRY(read_if_present(value, "reasoningEffort", profile.reasoning_effort, read_string));
    return profile;
}

json to_json(const AiStoredConfig& config)
{
    json profiles = json::array();
    for (const auto& profile : config.profiles) profiles.push_back(to_json(profile));
    return {{"activeProfileId", config.active_profile_id},
            {"profiles", std::move(profiles)},
            {"dataDir", config.data_dir}};
}

std::expected<AiStoredConfig, std::string> decode_ai_stored_config(const json& value)
{
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct AiStoredConfig"));
    AiStoredConfig config;
    TRY(read_if_present(value, "activeProfileId", config.active_profile_id, read_string));
    if (auto it = value.find("profiles"); it != value.end()) {
        if (!it->is_array()) return std::unexpected(json_reader::invalid_type(*it, "a sequence"));
        for (const auto& element : *it) config.profiles.push_back(TRY(decode_ai_profile(element)));
    }
    TRY(read_if_present(value, "dataDir", config.data_dir, read_string));
    return config;
}

const AiProfile* active_profile(const AiStoredConfig& config)
{
    for (const auto& profile : config.profiles)
        if (profile.id == config.active_profile_id) return &profile;
    return config.profiles.empty() ? nullptr : &config.profiles.front();
}

std::mutex& ai_config_lock()
{
    static std::mutex lock;
    return lock;
}

std::string ai_settings_path() { return platform::join_path(ai_settings_folder(), kSettingsFile); }

namespace {

enum class Keys { Unprotect, Leave };

// A save killed between writing its staging file and renaming it leaves "ai_settings.<pid>.tmp"
// (with a sealed key in it) behind. Files of processes that no longer run are swept; a running
// one may be saving right now.
void sweep_stale_settings_staging(const std::string& own, const std::string& folder)
{
    constexpr std::string_view kPrefix = "ai_settings.";
    constexpr std::string_view kSuffix = ".tmp";
    auto owner = [&](std::string_view name) -> std::optional<std::uint32_t> {
        if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
            return std::nullopt;
        return cleaner::parse_process_id(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    };
    cleaner::sweep_stale_staging_files(own, folder, owner, [](std::string_view name, Win32Error code) {
        LOG_WARN(kTarget, "清理残留的 AI 配置临时文件失败 {}: {}", name, describe_os_error(code));
    });
}

}  // namespace

void sweep_stale_ai_settings_staging()
{
    // A folder that is missing, or a link, is left alone by the sweep itself.
    const std::string own = data_dir::get_data_dir();
    sweep_stale_settings_staging(own, platform::join_path(own, kSettingsFolder));
}

namespace {

AiStoredConfig load_config(LockState lock, Keys keys)
{
    // A run without a set-up step (--stdio) sweeps at its first use of the settings.
    static std::once_flag swept;
    std::call_once(swept, [] { sweep_stale_ai_settings_staging(); });
    const std::string path = ai_settings_path();
    auto bytes = platform::read_file(path, kAiSettingsMaxBytes);
    if (!bytes) {
        if (bytes.error() != win32::kFileNotFound && bytes.error() != win32::kPathNotFound)
            LOG_WARN(kTarget, "读取 AI 配置失败，已回退默认值 {}: {}", path, describe_os_error(bytes.error()));
        return {};
    }
    if (!text::is_valid_utf8(*bytes)) {
        LOG_WARN(kTarget, "读取 AI 配置失败，已回退默认值 {}: {}", path, "stream did not contain valid UTF-8");
        return {};
    }
    auto document = json_reader::parse(*bytes);
    if (!document) {
        LOG_WARN(kTarget, "AI 配置不是合法 JSON，已回退默认值: {}", path);
        return {};
    }

    AiStoredConfig config;
    if (document->is_object() && document->contains("profiles")) {
        auto decoded = decode_ai_stored_config(*document);
        if (!decoded) {
            LOG_WARN(kTarget, "AI 配置解析失败，已回退默认值: {} ({})", path, decoded.error());
            return {};
        }
        config = std::move(*decoded);
    } else {
        auto migrated = migrate_legacy(*document);
        if (!migrated) return {};
        LOG_INFO(kTarget, "检测到旧版 AI 配置，已迁移为单档案结构");
        write_back_migration(*migrated, lock, path, *bytes);
        config = std::move(*migrated);
    }
    if (keys == Keys::Unprotect)
        for (auto& profile : config.profiles) profile.api_key = unprotect_key(profile.api_key);
    return config;
}

}  // namespace

AiStoredConfig load_ai_config(LockState lock) { return load_config(lock, Keys::Unprotect); }

std::expected<void, std::string> save_ai_config(AiStoredConfig config)
{
    for (auto& profile : config.profiles) {
        const std::string& key = profile.api_key;
        if (text::trim_unicode_white_space(key).empty() || key.starts_with(kProtectedPrefix)) continue;
        auto sealed = platform::protect_data(key);
        // Never fall back to the plain key: the previous file stays as it was.
        if (!sealed) return std::unexpected(fmt::format("DPAPI 加密 API Key 失败，未保存: {}", describe_os_error(sealed.error())));
        profile.api_key = std::string(kProtectedPrefix) + to_hex(*sealed);
    }

    // Made and entered from the data directory by handle: a link at "ai" is not gone through.
    const std::string own = data_dir::get_data_dir();
    const std::string folder = platform::join_path(own, kSettingsFolder);
    auto opened = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建 AI 配置目录失败 {}: {}", folder, describe_os_error(opened.error())));

    std::string text;
    try {
        text = dump_pretty(to_json(config));
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("序列化 AI 配置失败: {}", error.what()));
    }
    // Past the read bound the settings would be written and then never read: the file stays.
    if (text.size() > kAiSettingsMaxBytes)
        return std::unexpected(fmt::format("写入 AI 配置失败 {}: {}", platform::join_path(folder, kSettingsFile),
                                           describe_os_error(win32::kFileTooLarge)));

    sweep_stale_settings_staging(own, folder);
    const std::string path = platform::join_path(folder, kSettingsFile);
    const std::string temp_name = fmt::format("ai_settings.{}.tmp", platform::current_process_id());
    const std::string temp = platform::join_path(folder, temp_name);
    auto drop_temp = [&] {
        if (auto state = opened->entry(temp_name); state && state->kind == platform::EntryKind::File)
            if (auto removed = cleaner::remove_own_child(*opened, temp_name, cleaner::OwnEntry::File); !removed)
                LOG_WARN(kTarget, "删除 AI 配置临时文件失败 {}: {}", temp, describe_os_error(removed.error()));
    };
    // Made new for the user alone (a failure leaves nothing behind), then renamed over the file
    // within the folder's handle: a link at either name is never written through.
    if (auto written = cleaner::write_own_file(*opened, temp_name, text); !written)
        return std::unexpected(fmt::format("写入 AI 配置失败 {}: {}", temp, describe_os_error(written.error())));
    if (auto renamed = opened->rename_child(temp_name, kSettingsFile, platform::ReplaceExisting::Yes); !renamed) {
        drop_temp();
        return std::unexpected(fmt::format("替换 AI 配置失败 {}: {}", path, describe_os_error(renamed.error())));
    }
    return {};
}

namespace {

// A refused stored folder is said once per folder and reason, not at every read of the setting.
void report_refused_ai_data_dir(std::string_view folder, const cleaner::FolderRefusal& refusal)
{
    static std::mutex mutex;
    static std::string last;
    std::string sentence = data_dir::own_folder_refusal_text(folder, data_dir::OwnFolder::AiData, refusal);
    std::lock_guard lock(mutex);
    if (sentence == last) return;
    LOG_WARN(kTarget, "AI 配置中的数据目录不能使用，已改用默认目录（{} 保持不变）: {}", ai_settings_path(), sentence);
    last = std::move(sentence);
}

// The stored folder, judged where it leads now as the setter judges a new one.
AiDataDirChoice choose_ai_data_dir(const AiStoredConfig& config)
{
    auto trimmed = text::trim_unicode_white_space(config.data_dir);
    if (trimmed.empty()) return {ai_settings_folder(), std::nullopt};
    // Written by an earlier version that accepted it, by hand, or a folder made a link to a
    // protected place since: not used, and the file is left for the user to correct.
    if (auto refused = data_dir::own_folder_refusal(trimmed, data_dir::OwnFolder::AiData)) {
        report_refused_ai_data_dir(trimmed, *refused);
        return {ai_settings_folder(), *refused};
    }
    return {std::string(trimmed), std::nullopt};
}

}  // namespace

std::string ai_data_dir()
{
    // The keys are not needed here; leaving them sealed spares a key-file read per call.
    return choose_ai_data_dir(load_config(LockState::NotHeld, Keys::Leave)).folder;
}

AiDataDirChoice ai_data_dir_choice() { return choose_ai_data_dir(load_config(LockState::NotHeld, Keys::Leave)); }

namespace {

// The history is written into the AI data folder and cleared from it again: a place the
// deletion guard protects (a drive root, a profile, Documents, the system's folders, the
// folders holding them) is no home for it, however it is spelled or where a link leads.
std::expected<void, std::string> check_ai_data_dir(std::string_view data_dir)
{
    auto folder = text::trim_unicode_white_space(data_dir);
    if (folder.empty()) return {};
    if (auto refused = data_dir::own_folder_refusal(folder, data_dir::OwnFolder::AiData))
        return std::unexpected(cleaner::chosen_folder_refusal_text("AI 数据目录", folder, *refused));
    return {};
}

}  // namespace

std::expected<AiStoredConfig, std::string> update_ai_data_dir(std::string data_dir)
{
    TRY(check_ai_data_dir(data_dir));
    std::lock_guard guard(ai_config_lock());
    auto config = load_ai_config(LockState::Held);
    config.data_dir = std::move(data_dir);
    TRY(save_ai_config(config));
    return config;
}

std::expected<void, std::string> store_fetched_models(std::vector<std::string> models)
{
    std::lock_guard guard(ai_config_lock());
    auto config = load_ai_config(LockState::Held);
    if (config.profiles.empty()) return {};
    auto* profile = const_cast<AiProfile*>(active_profile(config));
    profile->models = std::move(models);
    profile->models_fetched_at = unix_seconds_now();
    return save_ai_config(std::move(config));
}

}  // namespace tolvaskern::ai
