// The scratch registry of the Windows fixture machine: HKLM, HKCU, HKCR and HKU redirected
// (RegOverridePredefKey) to subkeys of one scratch key under the real HKCU. The redirect holds
// in one process only, so the fixture names the key in the profile it shares with children and
// the reg.exe stand-in redirects its own roots to the same subkeys.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace tolvaskern::test_support {

//! The profile field naming the scratch key (a path under HKCU).
inline constexpr const char* kScratchRegistryField = "registry_scratch_key";

struct ScratchRoot {
    HKEY root;
    const wchar_t* subkey;
};
// HKCR shows the scratch HKLM's SOFTWARE\Classes, the machine's half of the merged view Windows
// gives (the user's half, HKCU\Software\Classes, cannot be merged in by a redirect).
inline const ScratchRoot kScratchRoots[] = {
    {HKEY_LOCAL_MACHINE, L"HKLM"},
    {HKEY_CURRENT_USER, L"HKCU"},
    {HKEY_CLASSES_ROOT, L"HKLM\\SOFTWARE\\Classes"},
    {HKEY_USERS, L"HKU"},
};

//! Opens (creating) the scratch subkeys and redirects the roots to them; the keys stay open
//! while the redirect lasts. Returns the error of the first key that could not be created.
inline LSTATUS redirect_to_scratch(const std::wstring& scratch_path, std::vector<HKEY>& keys)
{
    for (const auto& r : kScratchRoots) {
        HKEY key = nullptr;
        const std::wstring path = scratch_path + L"\\" + r.subkey;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            for (HKEY k : keys) RegCloseKey(k);
            keys.clear();
            return status;
        }
        keys.push_back(key);
    }
    for (std::size_t i = 0; i < std::size(kScratchRoots); ++i) RegOverridePredefKey(kScratchRoots[i].root, keys[i]);
    return ERROR_SUCCESS;
}

//! Ends the redirect and closes the keys.
inline void end_scratch_redirect(std::vector<HKEY>& keys)
{
    for (const auto& r : kScratchRoots) RegOverridePredefKey(r.root, nullptr);
    for (HKEY key : keys) RegCloseKey(key);
    keys.clear();
}

}  // namespace tolvaskern::test_support
