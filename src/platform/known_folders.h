// Known folders (SHGetKnownFolderPath): the profile's "known_folders" entry when it names the
// folder, else the way a default Windows installation lays them out. The user's folders follow
// the user's environment (USERPROFILE, LOCALAPPDATA, APPDATA); the machine's folders (Windows,
// ProgramData, Program Files, Public, the folder of profiles) never follow a variable.
#pragma once
#include "support/os_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

enum class KnownFolder {
    Profile,          //!< USERPROFILE
    Documents,        //!< <Profile>\Documents
    Desktop,
    Downloads,
    Pictures,
    Music,
    Videos,
    LocalAppData,     //!< LOCALAPPDATA, else <Profile>\AppData\Local
    LocalAppDataLow,  //!< <Profile>\AppData\LocalLow
    RoamingAppData,   //!< APPDATA, else <Profile>\AppData\Roaming
    ProgramData,      //!< <system drive>\ProgramData
    ProgramFiles,     //!< <system drive>\Program Files
    ProgramFilesX86,  //!< <system drive>\Program Files (x86)
    Windows,          //!< <system drive>\Windows (Windows: GetWindowsDirectory)
    System,           //!< <Windows>\System32 (Windows: GetSystemDirectory)
    Public,           //!< <system drive>\Users\Public
    UserProfiles,     //!< the folder holding every profile: <system drive>\Users
};

//! The name the profile uses for the folder ("Documents", "LocalAppData", ...).
std::string_view known_folder_name(KnownFolder folder);
std::optional<KnownFolder> known_folder_from_name(std::string_view name);

//! The folder's path. 2 when neither the profile nor the environment can name it
//! (no USERPROFILE for the per-user folders). The system drive is the configured Windows
//! folder's drive, else C:.
std::expected<std::string, Win32Error> known_folder_path(KnownFolder folder);

//! GetTempPath: the first of TMP, TEMP and USERPROFILE that is set, else the Windows folder.
std::string temp_folder();

}  // namespace tolvaskern::platform
