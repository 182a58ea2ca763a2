// Provider presets and the profile operations behind the settings dialog's commands.
#include "ai/config.h"

#include "data_dir/folder_in_use.h"
#include "platform/clock.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <chrono>

namespace tolvaskern::ai {

namespace {

// A clock set before 1970 gives 0, so neither a profile id nor a timestamp is ever negative.
std::int64_t unix_seconds_now()
{
    auto since = platform::system_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// The pointer leads into config.profiles, so it holds only until that vector grows or shrinks. Ids
// are compared exactly, and the first match wins.
AiProfile* find_profile(AiStoredConfig& config, std::string_view id)
{
    for (auto& profile : config.profiles)
        if (profile.id == id) return &profile;
    return nullptr;
}

// Builds the id from the current second and adds a counter, starting at 2, when that is taken:
// p_1700000000, then p_1700000000_2, then p_1700000000_3. The result is unique only against the
// config passed in, so the caller must hold the lock from load to save.
std::string new_profile_id(const AiStoredConfig& config)
{
    auto taken = [&](const std::string& id) {
        for (const auto& profile : config.profiles)
            if (profile.id == id) return true;
        return false;
    };
    const std::string base = fmt::format("p_{}", unix_seconds_now());
    if (!taken(base)) return base;
    for (unsigned counter = 2;; ++counter) {
        std::string candidate = fmt::format("{}_{}", base, counter);
        if (!taken(candidate)) return candidate;
    }
}

// The form of a profile that leaves for the dialog: the key goes out only through mask_api_key. A
// key of nothing but white space counts as absent in both fields, giving an empty mask and
// hasApiKey false.
json profile_view(const AiProfile& profile)
{
    return {{"id", profile.id},
            {"name", profile.name},
            {"providerId", profile.provider_id},
            {"baseUrl", profile.base_url},
            {"model", profile.model},
            {"apiKeyMasked", mask_api_key(profile.api_key)},
            {"hasApiKey", !is_blank(profile.api_key)},
            {"models", profile.models},
            {"modelsFetchedAt", profile.models_fetched_at},
            {"reasoningEffort", profile.reasoning_effort}};
}

}  // namespace

std::string_view protocol_name(AiProtocol protocol)
{
    return protocol == AiProtocol::Anthropic ? "anthropic" : "openAi";
}

json to_json(const ProviderPreset& preset)
{
    return {{"id", preset.id},
            {"name", preset.name},
            {"protocol", protocol_name(preset.protocol)},
            {"baseUrl", preset.base_url},
            {"defaultModel", preset.default_model},
            {"local", preset.local}};
}

const std::vector<ProviderPreset>& provider_presets()
{
    // Built once and kept for the whole run, so references to its entries stay valid. "custom"
    // must stay last, because provider_preset falls back to the last entry.
    static const std::vector<ProviderPreset> presets = {
        {"deepseek", "DeepSeek", AiProtocol::OpenAi, "https://api.deepseek.com/v1", "", false},
        {"openai", "OpenAI", AiProtocol::OpenAi, "https://api.openai.com/v1", "", false},
        {"moonshot", "Kimi（月之暗面）", AiProtocol::OpenAi, "https://api.moonshot.cn/v1", "", false},
        {"dashscope", "通义千问（Qwen）", AiProtocol::OpenAi, "https://dashscope.aliyuncs.com/compatible-mode/v1", "", false},
        {"zhipu", "智谱 GLM", AiProtocol::OpenAi, "https://open.bigmodel.cn/api/paas/v4", "", false},
        {"anthropic", "Anthropic Claude", AiProtocol::Anthropic, "https://api.anthropic.com", "", false},
        {"ollama", "本地 Ollama", AiProtocol::OpenAi, "http://127.0.0.1:11434/v1", "", true},
        {"custom", "自定义（OpenAI 兼容）", AiProtocol::OpenAi, "", "", false},
    };
    return presets;
}

const ProviderPreset& provider_preset(std::string_view id)
{
    const auto& presets = provider_presets();
    for (const auto& preset : presets)
        if (preset.id == id) return preset;
    return presets.back();
}

std::string mask_api_key(std::string_view key)
{
    auto trimmed = text::trim_unicode_white_space(key);
    if (trimmed.empty()) return {};
    // Scalar boundaries: every byte that is not a UTF-8 continuation byte starts one.
    std::vector<std::size_t> starts;
    // Continuation bytes have the form 10xxxxxx. Recording the other positions lets the cuts below
    // fall between characters, never inside one.
    for (std::size_t i = 0; i < trimmed.size(); ++i)
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) != 0x80) starts.push_back(i);
    // With 11 or fewer characters, the three first and four last would reveal most of the key, so
    // nothing of it is shown.
    if (starts.size() <= 11) return "****";
    // For the 15 characters of "sk-abcdefghijkl", starts[3] is 3 and starts[11] is 11, which gives
    // "sk-****ijkl".
    return std::string(trimmed.substr(0, starts[3])) + "****" + std::string(trimmed.substr(starts[starts.size() - 4]));
}

// Replaces the profile with the same id in place, or appends a new one and makes it active. Input
// is checked before the settings are loaded, so a refused profile changes nothing.
std::expected<AiStoredConfig, std::string> upsert_ai_profile(AiProfile profile)
{
    std::lock_guard guard(ai_config_lock());
    // Searched here rather than through provider_preset, whose fallback to "custom" would let an
    // unknown provider id pass.
    const ProviderPreset* preset = nullptr;
    for (const auto& candidate : provider_presets())
        if (candidate.id == profile.provider_id) preset = &candidate;
    if (!preset) return std::unexpected(fmt::format("未知的服务商: {}", profile.provider_id));
    if (is_blank(profile.name)) profile.name = std::string(preset->name);
    // An empty address is accepted. Trimming serves only this check; the text is stored as given.
    auto base_url = text::trim_unicode_white_space(profile.base_url);
    if (!base_url.empty() && !base_url.starts_with("http://") && !base_url.starts_with("https://"))
        return std::unexpected(fmt::format("接口地址必须以 http:// 或 https:// 开头: {}", base_url));

    // Held tells the loader that this thread already owns the lock, which is not re-entrant.
    auto config = load_ai_config(LockState::Held);
    if (AiProfile* stored = find_profile(config, profile.id)) {
        // The dialog only ever receives a masked key, so a blank one here means "keep the stored
        // key", not "remove it".
        const bool key_unchanged = is_blank(profile.api_key) || profile.api_key == stored->api_key;
        // A fetched model list belongs to one provider, address and key. The address is compared
        // exactly, so even an added trailing slash drops the list.
        const bool models_carry_over =
            stored->provider_id == profile.provider_id && stored->base_url == profile.base_url && key_unchanged;
        if (is_blank(profile.api_key)) profile.api_key = stored->api_key;
        // For an existing profile, the caller's own models and fetch time are ignored in both
        // branches.
        if (models_carry_over) {
            profile.models = std::move(stored->models);
            profile.models_fetched_at = stored->models_fetched_at;
        } else {
            profile.models.clear();
            profile.models_fetched_at = 0;
        }
        *stored = std::move(profile);
    } else {
        if (is_blank(profile.id)) profile.id = new_profile_id(config);
        // The id must be copied before the profile is moved into the list.
        config.active_profile_id = profile.id;
        config.profiles.push_back(std::move(profile));
    }
    TRY(save_ai_config(config));
    return config;
}

std::expected<AiStoredConfig, std::string> remove_ai_profile(std::string_view profile_id)
{
    std::lock_guard guard(ai_config_lock());
    auto config = load_ai_config(LockState::Held);
    // An id that matches nothing is no error here, unlike in clear_profile_key and
    // activate_profile.
    std::erase_if(config.profiles, [&](const AiProfile& profile) { return profile.id == profile_id; });
    // The first remaining profile takes over; after the last one is removed, the active id is
    // empty.
    if (config.active_profile_id == profile_id)
        config.active_profile_id = config.profiles.empty() ? std::string() : config.profiles.front().id;
    TRY(save_ai_config(config));
    return config;
}

std::expected<AiStoredConfig, std::string> clear_profile_key(std::string_view profile_id)
{
    std::lock_guard guard(ai_config_lock());
    auto config = load_ai_config(LockState::Held);
    AiProfile* profile = find_profile(config, profile_id);
    if (!profile) return std::unexpected(fmt::format("要清除密钥的服务商配置不存在: {}", profile_id));
    // Emptied directly, since upsert_ai_profile would read a blank key as unchanged. The model
    // list stays.
    profile->api_key.clear();
    TRY(save_ai_config(config));
    return config;
}

std::expected<AiStoredConfig, std::string> activate_profile(std::string_view profile_id)
{
    std::lock_guard guard(ai_config_lock());
    auto config = load_ai_config(LockState::Held);
    // Refused up front, because active_profile would quietly use the first profile for an unknown
    // id.
    if (!find_profile(config, profile_id))
        return std::unexpected(fmt::format("要切换的服务商配置不存在: {}", profile_id));
    config.active_profile_id = std::string(profile_id);
    TRY(save_ai_config(config));
    return config;
}

json ai_config_view()
{
    auto config = load_ai_config();
    const auto chosen = ai_data_dir_choice();
    json profiles = json::array();
    for (const auto& profile : config.profiles) profiles.push_back(profile_view(profile));
    // dataDir is the text as stored, while resolvedDataDir is the folder really in use;
    // dataDirRefusal is null unless the stored folder is refused.
    return {{"activeProfileId", config.active_profile_id},
            {"profiles", std::move(profiles)},
            {"dataDir", config.data_dir},
            {"resolvedDataDir", text::lossy_utf8(chosen.folder)},
            {"dataDirRefusal", chosen.refused ? json(data_dir::refusal_kind_name(chosen.refused->kind)) : json(nullptr)}};
}

}  // namespace tolvaskern::ai
