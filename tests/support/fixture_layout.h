// The fixture machine's default C: layout, laid out for real on Windows and in folders on Linux.
#pragma once
#include <utility>

namespace tolvaskern::test_support {

// The default user's layout on C: (folders created, environment pointing at them).
inline constexpr const char* kLayoutFolders[] = {
    "Users\\tester\\AppData\\Local\\Temp", "Users\\tester\\AppData\\Roaming",
    "Users\\tester\\AppData\\LocalLow",    "Users\\tester\\Documents",
    "Users\\tester\\Desktop",              "Users\\tester\\Downloads",
    "Users\\tester\\Pictures",             "Users\\tester\\Music",
    "Users\\tester\\Videos",               "Users\\Public",
    "Windows\\System32",                   "Windows\\Temp",
    "ProgramData",                         "Program Files",
    "Program Files (x86)",
};

inline constexpr std::pair<const char*, const char*> kLayoutEnv[] = {
    {"USERPROFILE", "C:\\Users\\tester"},
    {"USERNAME", "tester"},
    {"HOMEDRIVE", "C:"},
    {"HOMEPATH", "\\Users\\tester"},
    {"LOCALAPPDATA", "C:\\Users\\tester\\AppData\\Local"},
    {"APPDATA", "C:\\Users\\tester\\AppData\\Roaming"},
    {"TEMP", "C:\\Users\\tester\\AppData\\Local\\Temp"},
    {"TMP", "C:\\Users\\tester\\AppData\\Local\\Temp"},
    {"SYSTEMDRIVE", "C:"},
    {"SYSTEMROOT", "C:\\Windows"},
    {"windir", "C:\\Windows"},
    {"ProgramData", "C:\\ProgramData"},
    {"ALLUSERSPROFILE", "C:\\ProgramData"},
    {"ProgramFiles", "C:\\Program Files"},
    {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    {"PUBLIC", "C:\\Users\\Public"},
    {"COMPUTERNAME", "TESTPC"},
};

}  // namespace tolvaskern::test_support
