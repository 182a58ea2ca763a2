#include "platform/env.h"

#include "platform/drive_map.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/log.h"

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::env";

std::optional<std::string> windows_value(std::string_view name, const std::string& raw)
{
    if (!raw.starts_with('/')) return raw;
    auto windows = to_windows_path(raw);
    if (!windows) LOG_DEBUG(kTarget, "{} holds {}, which lies outside every drive", name, raw);
    return windows;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name)
{
    auto profile = machine();
    for (const auto& [n, value] : profile->env)
        if (equals_ignore_case(n, name)) return windows_value(n, value);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> env_variables()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : machine()->env)
        if (auto windows = windows_value(name, value)) out.emplace_back(name, std::move(*windows));
    return out;
}

}  // namespace tolvaskern::platform
