#include "host/win32/edge_lookup.h"

#include "platform/known_folders.h"
#include "platform/security.h"
#include "platform/win32/win_text.h"

#include <windows.h>

#include <vector>

namespace tolvaskern::host {

namespace {

using platform::win::wide;

// The file at `path` when it is one (not a folder).
bool is_file(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::wstring> find_edge()
{
    const bool elevated = platform::is_process_elevated();
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    std::vector<HKEY> hives{HKEY_LOCAL_MACHINE};
    if (!elevated) hives.insert(hives.begin(), HKEY_CURRENT_USER);
    // Unelevated, an expandable string is expanded and then counts as a plain one.
    const DWORD types = elevated ? RRF_RT_REG_SZ | RRF_NOEXPAND : RRF_RT_REG_SZ;
    for (HKEY hive : hives) {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) continue;
            wchar_t value[MAX_PATH * 2];
            DWORD size = sizeof value;
            LSTATUS read = RegGetValueW(opened, nullptr, nullptr, types, nullptr, value, &size);
            RegCloseKey(opened);
            if (read != ERROR_SUCCESS) continue;
            std::wstring path = value;
            // Some installers write the path quoted.
            if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
            if (is_file(path)) return path;
        }
    }
    using platform::KnownFolder;
    std::vector<KnownFolder> folders{KnownFolder::ProgramFilesX86, KnownFolder::ProgramFiles};
    // A per-user install is the user's to change: never one for an elevated start.
    if (!elevated) folders.push_back(KnownFolder::LocalAppData);
    for (auto folder : folders) {
        auto base = platform::known_folder_path(folder);
        if (!base) continue;
        auto path = wide(*base + "\\Microsoft\\Edge\\Application\\msedge.exe");
        if (is_file(path)) return path;
    }
    return std::nullopt;
}

}  // namespace tolvaskern::host
