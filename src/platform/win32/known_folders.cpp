// Known folders from SHGetKnownFolderPath. A machine profile may name a folder ("known_folders")
// or, for the user's own folders, pin the variable it is read from ("env"); tests use that to keep
// their files apart. The machine's folders never follow a variable.
#include "platform/known_folders.h"

#include "platform/env.h"
#include "platform/machine.h"
#include "platform/win32/win_text.h"
#include "platform/win_path.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <initializer_list>
#include <utility>

namespace tolvaskern::platform {
namespace {

struct Folder {
    KnownFolder folder;
    std::string_view name;
    const GUID* id;
    //! A profile's env entries that name it: the user's own folders only, since the variables are
    //! whatever the starting process set and an elevated run trusts the machine's folders.
    std::initializer_list<std::string_view> variables;
};

const std::array<Folder, 17>& folders()
{
    static const std::array<Folder, 17> table{{
        {KnownFolder::Profile, "Profile", &FOLDERID_Profile, {"USERPROFILE"}},
        {KnownFolder::Documents, "Documents", &FOLDERID_Documents, {}},
        {KnownFolder::Desktop, "Desktop", &FOLDERID_Desktop, {}},
        {KnownFolder::Downloads, "Downloads", &FOLDERID_Downloads, {}},
        {KnownFolder::Pictures, "Pictures", &FOLDERID_Pictures, {}},
        {KnownFolder::Music, "Music", &FOLDERID_Music, {}},
        {KnownFolder::Videos, "Videos", &FOLDERID_Videos, {}},
        {KnownFolder::LocalAppData, "LocalAppData", &FOLDERID_LocalAppData, {"LOCALAPPDATA"}},
        {KnownFolder::LocalAppDataLow, "LocalAppDataLow", &FOLDERID_LocalAppDataLow, {}},
        {KnownFolder::RoamingAppData, "RoamingAppData", &FOLDERID_RoamingAppData, {"APPDATA"}},
        {KnownFolder::ProgramData, "ProgramData", &FOLDERID_ProgramData, {}},
        {KnownFolder::ProgramFiles, "ProgramFiles", &FOLDERID_ProgramFiles, {}},
        {KnownFolder::ProgramFilesX86, "ProgramFilesX86", &FOLDERID_ProgramFilesX86, {}},
        {KnownFolder::Windows, "Windows", &FOLDERID_Windows, {}},
        {KnownFolder::System, "System", &FOLDERID_System, {}},
        {KnownFolder::Public, "Public", &FOLDERID_Public, {}},
        {KnownFolder::UserProfiles, "UserProfiles", &FOLDERID_UserProfiles, {}},
    }};
    return table;
}

const Folder& entry(KnownFolder folder)
{
    for (const auto& f : folders())
        if (f.folder == folder) return f;
    return folders()[0];
}

std::optional<std::string> from_profile(const Folder& folder)
{
    const auto profile = machine();
    for (const auto& [name, value] : profile->known_folders)
        if (equals_ignore_case(name, folder.name)) return value;
    for (auto variable : folder.variables)
        for (const auto& [name, value] : profile->env)
            if (equals_ignore_case(name, variable) && !value.empty()) return value;
    return std::nullopt;
}

}  // namespace

std::string_view known_folder_name(KnownFolder folder)
{
    return entry(folder).name;
}

std::optional<KnownFolder> known_folder_from_name(std::string_view name)
{
    for (const auto& f : folders())
        if (equals_ignore_case(f.name, name)) return f.folder;
    return std::nullopt;
}

std::expected<std::string, Win32Error> known_folder_path(KnownFolder folder)
{
    const Folder& f = entry(folder);
    if (auto configured = from_profile(f)) return *configured;
    // The system's own folders come from the system: the tools started from them may run with an
    // administrator's rights, and SystemRoot or windir are whatever the starting process set.
    if (folder == KnownFolder::Windows || folder == KnownFolder::System) {
        wchar_t buffer[MAX_PATH + 1];
        const UINT n = folder == KnownFolder::System ? GetSystemDirectoryW(buffer, MAX_PATH + 1)
                                                      : GetWindowsDirectoryW(buffer, MAX_PATH + 1);
        if (n > MAX_PATH) return std::unexpected(win32::kFilenameExcedRange);
        if (n == 0) return std::unexpected(GetLastError() ? static_cast<Win32Error>(GetLastError()) : win32::kFileNotFound);
        return win::narrow(std::wstring_view(buffer, n));
    }
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*f.id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (FAILED(result)) {
        CoTaskMemFree(path);
        // A failure that carries a Win32 code keeps it; anything else reads as "not found".
        return std::unexpected(HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<Win32Error>(HRESULT_CODE(result))
                                                                          : win32::kFileNotFound);
    }
    std::string text = win::narrow(path);
    CoTaskMemFree(path);
    return text;
}

std::string temp_folder()
{
    for (auto name : {"TMP", "TEMP"})
        for (const auto& [n, value] : machine()->env)
            if (equals_ignore_case(n, name) && !value.empty()) return value;
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n > buffer.size()) {
        buffer.resize(n);
        n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    buffer.resize(n <= buffer.size() ? n : 0);
    // GetTempPath ends in a backslash; the folder is given without one, as the variables hold it.
    if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
    if (!buffer.empty()) return win::narrow(buffer);
    auto windows = known_folder_path(KnownFolder::Windows);
    return windows ? *windows : "C:\\Windows";
}

}  // namespace tolvaskern::platform
