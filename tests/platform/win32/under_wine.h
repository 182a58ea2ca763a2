// Tells a run under Wine from one on Windows: Wine's ntdll exports wine_get_version.
#pragma once
#include <windows.h>

namespace tolvaskern::testing_win32 {

inline bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tolvaskern::testing_win32
