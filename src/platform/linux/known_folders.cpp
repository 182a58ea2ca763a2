/*
 * Answers where a Windows known folder lies, as a Windows-style path. A folder configured for the
 * machine comes first, looked up by its name in kNames. Otherwise the user's folders come from
 * environment variables or from a fixed place below the profile, and the machine-wide ones are
 * built on the system drive. Some lookups call known_folder_path again for a parent folder, so
 * configuring Profile or Windows also moves the folders derived from it. Nothing is cached here,
 * so each call looks everything up anew.
 */
#include "platform/known_folders.h"

#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/win_path.h"

#include <array>
#include <utility>

namespace tolvaskern::platform {
namespace {

// Read in both directions, and also the source of the names matched against the machine's
// configuration. A folder without a row gets an empty name, so a new enumerator needs a row here
// and a larger count.
constexpr std::array<std::pair<KnownFolder, std::string_view>, 17> kNames{{
    {KnownFolder::Profile, "Profile"},
    {KnownFolder::Documents, "Documents"},
    {KnownFolder::Desktop, "Desktop"},
    {KnownFolder::Downloads, "Downloads"},
    {KnownFolder::Pictures, "Pictures"},
    {KnownFolder::Music, "Music"},
    {KnownFolder::Videos, "Videos"},
    {KnownFolder::LocalAppData, "LocalAppData"},
    {KnownFolder::LocalAppDataLow, "LocalAppDataLow"},
    {KnownFolder::RoamingAppData, "RoamingAppData"},
    {KnownFolder::ProgramData, "ProgramData"},
    {KnownFolder::ProgramFiles, "ProgramFiles"},
    {KnownFolder::ProgramFilesX86, "ProgramFilesX86"},
    {KnownFolder::Windows, "Windows"},
    {KnownFolder::System, "System"},
    {KnownFolder::Public, "Public"},
    {KnownFolder::UserProfiles, "UserProfiles"},
}};

// Names match without regard to case and the first match wins. A value starting with '/' is a host
// path and is converted; others are returned as written.
std::optional<std::string> from_profile(KnownFolder folder)
{
    auto name = known_folder_name(folder);
    for (const auto& [n, value] : machine()->known_folders) {
        if (!equals_ignore_case(n, name)) continue;
        if (value.starts_with('/')) return to_windows_path(value);
        return value;
    }
    return std::nullopt;
}

// Tries the names in order. A variable that is set but empty counts as missing, so the next one
// gets its turn.
std::optional<std::string> first_env(std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        if (auto value = get_env(name); value && !value->empty()) return value;
    return std::nullopt;
}

// The drive Windows is on: the machine's, from a configured Windows folder, else "C:". Never
// SYSTEMDRIVE or SYSTEMROOT: whoever starts the program sets those.
std::string system_drive()
{
    // Asks from_profile directly: known_folder_path(Windows) falls back to this function and would
    // recurse without end. A configured "D:\WINNT" yields "D:", while a value without a drive
    // letter falls through to the default.
    if (auto windows = from_profile(KnownFolder::Windows); windows && windows->size() >= 2 && (*windows)[1] == ':')
        return windows->substr(0, 2);
    return "C:";
}

std::expected<std::string, Win32Error> under_profile(std::string_view child)
{
    auto profile = known_folder_path(KnownFolder::Profile);
    if (!profile) return profile;
    return join_path(*profile, child);
}

}  // namespace

std::string_view known_folder_name(KnownFolder folder)
{
    for (const auto& [f, name] : kNames)
        if (f == folder) return name;
    return {};
}

std::optional<KnownFolder> known_folder_from_name(std::string_view name)
{
    for (const auto& [f, n] : kNames)
        if (equals_ignore_case(n, name)) return f;
    return std::nullopt;
}

std::expected<std::string, Win32Error> known_folder_path(KnownFolder folder)
{
    // Configuration outranks the environment for every folder, including those that have a
    // variable of their own.
    if (auto configured = from_profile(folder)) return *configured;
    switch (folder) {
    case KnownFolder::Profile:
        if (auto value = first_env({"USERPROFILE"})) return *value;
        return std::unexpected(win32::kFileNotFound);
    case KnownFolder::Documents: return under_profile("Documents");
    case KnownFolder::Desktop: return under_profile("Desktop");
    case KnownFolder::Downloads: return under_profile("Downloads");
    case KnownFolder::Pictures: return under_profile("Pictures");
    case KnownFolder::Music: return under_profile("Music");
    case KnownFolder::Videos: return under_profile("Videos");
    case KnownFolder::LocalAppData:
        if (auto value = first_env({"LOCALAPPDATA"})) return *value;
        return under_profile("AppData\\Local");
    case KnownFolder::LocalAppDataLow: return under_profile("AppData\\LocalLow");
    case KnownFolder::RoamingAppData:
        if (auto value = first_env({"APPDATA"})) return *value;
        return under_profile("AppData\\Roaming");
    // The machine's own folders come from the machine, never from a variable: an elevated run
    // trusts what lies there, and the variables are whatever the starting process set.
    case KnownFolder::ProgramData: return system_drive() + "\\ProgramData";
    case KnownFolder::ProgramFiles: return system_drive() + "\\Program Files";
    case KnownFolder::ProgramFilesX86: return system_drive() + "\\Program Files (x86)";
    case KnownFolder::Windows: return system_drive() + "\\Windows";
    case KnownFolder::System: {
        // Built on the resolved Windows folder, not on the drive, so System32 follows a configured
        // Windows folder wherever that is.
        auto windows = known_folder_path(KnownFolder::Windows);
        if (!windows) return windows;
        return join_path(*windows, "System32");
    }
    case KnownFolder::Public: return system_drive() + "\\Users\\Public";
    case KnownFolder::UserProfiles: return system_drive() + "\\Users";
    }
    // Reached only by a value outside the cases above.
    return std::unexpected(win32::kFileNotFound);
}

std::string temp_folder()
{
    // USERPROFILE is read from the environment here, so a configured Profile has no influence on
    // the temporary folder.
    if (auto value = first_env({"TMP", "TEMP", "USERPROFILE"})) return *value;
    auto windows = known_folder_path(KnownFolder::Windows);
    return windows ? *windows : system_drive() + "\\Windows";
}

}  // namespace tolvaskern::platform
