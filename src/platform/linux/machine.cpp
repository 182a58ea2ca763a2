/*
 * Supplies the simulated machine's profile, either parsed from a JSON file or built from the
 * user's own environment. The default maps drive C: to the host's root and points the profile
 * folders and the registry store at the XDG locations, which fall back to folders below the home
 * folder. A failed load comes back as text for the caller to report.
 */
#include "platform/machine.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pwd.h>     // for getpwuid: HOME may be unset under a service manager
#include <unistd.h>  // for getuid

namespace tolvaskern::platform {
namespace {

std::string env_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the fallback applies.
    return value && *value ? std::string(value) : fallback;
}

std::string home_folder()
{
    // The user database is asked only when HOME is unset or empty; "/" is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

std::expected<MachineProfile, std::string> load_machine_profile(const std::string& host_path)
{
    std::ifstream in(host_path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", host_path));
    std::stringstream text;
    text << in.rdbuf();
    json document = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error yields a discarded value, which must be caught before
    // the profile is read from it.
    if (document.is_discarded()) return std::unexpected(fmt::format("{} is not valid JSON", host_path));
    return parse_machine_profile(document);
}

MachineProfile default_machine_profile()
{
    MachineProfile profile;
    DriveConfig c;
    c.letter = 'C';
    c.root = "/";
    c.type = DriveType::Fixed;
    profile.drives.push_back(c);

    std::string home = home_folder();
    std::string data_home = env_or("XDG_DATA_HOME", home + "/.local/share");
    std::string config_home = env_or("XDG_CONFIG_HOME", home + "/.config");
    std::string temp = env_or("TMPDIR", "/tmp");
    // Host paths here; the env facility shows them in Windows form through the drive map.
    profile.env = {
        {"USERPROFILE", home},
        {"LOCALAPPDATA", data_home},
        {"APPDATA", config_home},
        {"TEMP", temp},
        {"TMP", temp},
        {"SYSTEMDRIVE", "C:"},
        {"SYSTEMROOT", "C:\\Windows"},
    };
    profile.registry = data_home + "/tolvaskern/registry.db";
    profile.document = json::object();
    return profile;
}

std::string machine_profile_path()
{
    const char* path = std::getenv("TOLVASKERN_MACHINE");
    return path ? std::string(path) : std::string();
}

}  // namespace tolvaskern::platform
