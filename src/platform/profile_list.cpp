#include "platform/profile_list.h"

#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/record_key.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"

namespace tolvaskern::platform {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::platform::profile_list";

// ProfileImagePath is REG_EXPAND_SZ, usually "%SystemDrive%\Users\<name>". Only the machine's
// own names are expanded, from the machine's Windows folder; any other reference is not trusted.
std::optional<std::string> expand_machine_names(std::string_view text)
{
    auto windows = known_folder_path(KnownFolder::Windows);
    if (!windows || windows->size() < 2) return std::nullopt;
    const std::pair<std::string_view, std::string> names[] = {
        {"SystemDrive", windows->substr(0, 2)}, {"SystemRoot", *windows}, {"windir", *windows}};
    bool unknown = false;
    auto expanded = expand_env_strings(text, [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [known, value] : names)
            if (equals_ignore_case(name, known)) return value;
        unknown = true;
        return std::nullopt;
    });
    // What is left of a "%" is a reference nobody answered.
    if (unknown || expanded.find('%') != std::string::npos) return std::nullopt;
    return expanded;
}

std::optional<std::string> from_profile_list()
{
    const std::string path = std::string(kProfileListKey) + "\\" + current_user_sid();
    auto key = open_record_key(path, access::kKeyRead);
    if (!key) {
        // Elevated, what stands in for it is no variable: the user's folders then count nowhere.
        if (is_process_elevated())
            LOG_WARN(kLogTarget, "无法读取用户配置文件列表 {}: {}", path, describe_record_key_refusal(key.error()));
        else
            LOG_DEBUG(kLogTarget, "无法读取用户配置文件列表 {}: {}", path, describe_record_key_refusal(key.error()));
        return std::nullopt;
    }
    if (!*key) return std::nullopt;
    auto image = (*key)->read_string("ProfileImagePath");
    if (!image || image->empty()) return std::nullopt;
    auto expanded = expand_machine_names(*image);
    if (!expanded || !parse_path(*expanded).drive) return std::nullopt;
    return expanded;
}

std::optional<std::string> configured_profile()
{
    for (const auto& [name, value] : machine()->known_folders) {
        if (!equals_ignore_case(name, "Profile")) continue;
        if (value.starts_with('/')) return to_windows_path(value);
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> recorded_user_profile()
{
    if (auto recorded = from_profile_list()) return recorded;
    if (auto configured = configured_profile()) return configured;
    if (is_process_elevated()) return std::nullopt;
    // Unelevated the user's own variables decide nothing the user could not do anyway.
    auto profile = known_folder_path(KnownFolder::Profile);
    return profile ? std::optional(*profile) : std::nullopt;
}

}  // namespace tolvaskern::platform
