/*
 * Serves environment variables from the machine profile, not from the environment of this process.
 * Values that look like host paths are turned into Windows paths on the way out.
 * machine_environment() builds a separate block from the known folders and the registry, without
 * reading the profile's variables itself.
 */
#include "platform/env.h"

#include "platform/drive_map.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "support/log.h"

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::env";

// Only a value starting with a slash is translated: with /mnt/c as drive C, "/mnt/c/Tools" reads
// as C:\Tools. A path outside the drives gives nullopt, so the variable counts as unset.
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
    // The first name that matches decides, even when its value cannot be translated.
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

// As Windows builds the system's block: the fixed folders, then the Session Manager's values,
// plain strings first, then the expandable ones expanded against what is set so far. A missing
// key gives the fixed variables alone.
std::expected<std::vector<std::pair<std::string, std::string>>, Win32Error> machine_environment()
{
    std::vector<std::pair<std::string, std::string>> variables;
    // Looks at the list as it stands at the moment of the call, so an expansion sees the variables
    // set before it.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [n, value] : variables)
            if (equals_ignore_case(n, name)) return value;
        return std::nullopt;
    };
    // Replacing keeps the first spelling and place: setting "PATH" after "Path" changes the value
    // of "Path".
    auto set = [&](std::string name, std::string value) {
        for (auto& entry : variables)
            if (equals_ignore_case(entry.first, name)) {
                entry.second = std::move(value);
                return;
            }
        variables.emplace_back(std::move(name), std::move(value));
    };
    if (auto windows = known_folder_path(KnownFolder::Windows)) {
        set("SystemRoot", *windows);
        // "C:\Windows" gives "C:"; a folder without a drive letter leaves SystemDrive unset.
        if (windows->size() >= 2 && (*windows)[1] == ':') set("SystemDrive", windows->substr(0, 2));
    }
    if (auto program_files = known_folder_path(KnownFolder::ProgramFiles)) set("ProgramFiles", *program_files);
    if (auto program_data = known_folder_path(KnownFolder::ProgramData)) {
        set("ProgramData", *program_data);
        set("ALLUSERSPROFILE", *program_data);
    }
    auto key = open_key(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                        access::kKeyQueryValue);
    if (!key && key.error() == win32::kFileNotFound) return variables;
    if (!key) return std::unexpected(key.error());
    auto values = key->enum_values();
    if (!values) return std::unexpected(values.error());
    // Two passes over one list make the registry's order between the two types irrelevant: a plain
    // JAVA_HOME listed last is still there when an expandable Path refers to it.
    for (const ValueType type : {ValueType::Sz, ValueType::ExpandSz})
        for (const auto& value : *values) {
            // The key's nameless default value is no variable, and types other than the two
            // strings are left out.
            if (value.type != type || value.name.empty()) continue;
            // Registry strings may be stored with their terminator; the loop below strips it so
            // that it does not end up inside the variable.
            auto text = decode_utf16le(value.data.data(), value.data.size());
            while (!text.empty() && text.back() == '\0') text.pop_back();
            set(value.name, type == ValueType::ExpandSz ? expand_env_strings(text, lookup) : std::move(text));
        }
    return variables;
}

}  // namespace tolvaskern::platform
