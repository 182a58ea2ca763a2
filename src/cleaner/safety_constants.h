// The deletion safety rules: fixed tables every delete engine consults before it touches a path,
// and the predicates built on them. Pure functions of the path text (no file system, no state),
// except the executable scan of the leftover rules, which lists a folder.
//
// The tables match raw text. Callers hand them the normalised form of a request (see
// cleaner/rule_paths.h), so that "\\?\", "/" and doubled separators cannot slip past them.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

//! Folded path text: lossy UTF-8, then full Unicode lower case; separators unchanged.
inline constexpr std::array<std::string_view, 21> PROTECTED_PATH_PREFIXES = {
    "c:\\windows\\system32", "c:\\windows\\syswow64", "c:\\windows\\winsxs", "c:\\windows\\servicing",
    "c:\\windows\\assembly", "c:\\windows\\boot", "c:\\windows\\fonts", "c:\\windows\\inf",
    "c:\\windows\\microsoft.net", "c:\\windows\\security", "c:\\program files", "c:\\program files (x86)",
    "c:\\users\\default", "c:\\users\\public\\desktop", "c:\\programdata\\microsoft\\windows",
    "c:\\programdata\\microsoft\\windows defender", "c:\\recovery", "c:\\$recycle.bin", "c:\\windows.old",
    "c:\\$windows.~bt", "c:\\$windows.~ws",
};

inline constexpr std::array<std::string_view, 6> EXEMPT_SYSTEM_CACHE_PATHS = {
    "\\windows\\system32\\d3d_cache",
    "\\programdata\\microsoft\\windows defender\\localcopy",
    "\\programdata\\microsoft\\windows defender\\support",
    "\\programdata\\microsoft\\windows defender\\scans\\history\\service",
    "\\programdata\\microsoft\\windows\\wer\\reportqueue",
    "\\programdata\\microsoft\\windows\\wer\\reportarchive",
};

inline constexpr std::array<std::string_view, 30> CRITICAL_FILE_NAMES = {
    "ntoskrnl.exe", "hal.dll", "ntdll.dll", "kernel32.dll", "kernelbase.dll", "user32.dll",
    "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "bootmgr", "bcd", "ntldr", "boot.ini",
    "pagefile.sys", "hiberfil.sys", "swapfile.sys", "desktop.ini", "ntuser.dat", "usrclass.dat",
    "config.data", "accinfo.dat", "msg.db", "micromsg.db", "contact.db", "emotion.db", "favorite.db",
    "publicmsg.db", "nt_db", "nt_config",
};

inline constexpr std::array<std::string_view, 12> WINDOWS_SYSTEM_FILE_EXTENSIONS = {
    "manifest", "sys", "dll", "exe", "drv", "ocx", "cpl", "msi", "msp", "msu", "cat", "mum",
};

inline constexpr std::array<std::string_view, 5> USER_KEY_FOLDER_SUFFIXES = {
    "\\appdata\\local", "\\appdata\\roaming", "\\documents", "\\desktop", "\\downloads",
};

inline constexpr std::array<std::string_view, 23> CLEANUP_SCOPE_FRAGMENTS = {
    "\\temp", "\\tmp", "\\cache", "\\caches", "\\temporary", "\\appdata\\local\\temp",
    "\\appdata\\local\\microsoft\\windows\\temporary", "\\appdata\\local\\microsoft\\windows\\inetcache",
    "\\appdata\\local\\microsoft\\windows\\explorer", "\\windows\\temp", "\\windows\\prefetch",
    "\\windows\\softwaredistribution\\download", "\\windows\\softwaredistribution\\deliveryoptimization",
    "\\deliveryoptimization\\", "\\programdata\\microsoft\\windows defender\\localcopy",
    "\\programdata\\microsoft\\windows defender\\support", "\\d3d_cache", "\\$recycle.bin", "\\.log",
    "\\.tmp", "\\.bak", "\\crash", "\\dumps",
};

inline constexpr std::array<std::string_view, 7> CLEANUP_SCOPE_EXTENSIONS = {
    "temp", "tmp", "log", "bak", "old", "dmp", "etl",
};

//! Written with their capitals: a hit reports the entry (or the folder name) as written.
inline constexpr std::array<std::string_view, 17> LEFTOVER_PROTECTED_PATHS = {
    "C:\\Windows", "C:\\Windows\\System32", "C:\\Windows\\SysWOW64", "C:\\Windows\\WinSxS", "\\Desktop",
    "\\Documents", "\\Downloads", "\\Pictures", "\\Videos", "\\Music", "C:\\Program Files",
    "C:\\Program Files (x86)", "C:\\ProgramData\\Microsoft", "C:\\Boot", "C:\\Recovery", "C:\\$Recycle.Bin",
    "C:\\System Volume Information",
};

inline constexpr std::array<std::string_view, 7> EXECUTABLE_EXTENSIONS = {
    "exe", "dll", "sys", "drv", "ocx", "cpl", "scr",
};

//! The executable scan stops after this many hits and below this depth.
inline constexpr std::size_t kExecutableScanLimit = 10;
inline constexpr std::size_t kExecutableScanDepth = 5;

//! The last component's name key ("" for a root or "..").
std::string folded_last_component(std::string_view path);
//! The name key of the last component's extension; "" when there is none (no dot, or its only
//! dot is the first character).
std::string folded_extension(std::string_view path);

//! True when the text is one of the exempt system cache folders or lies below one. Only the
//! first occurrence of each entry counts; it must follow a colon and end at a separator or the
//! end. Also consulted by the quick junk scan while it walks.
bool is_exempt_system_cache_path(std::string_view text);
//! A place holding disposable data, or a disposable extension: a locked file there may be
//! scheduled for deletion at restart by the basic engine.
bool is_in_cleanup_scope(std::string_view path);

//! The basic engine's five rules, in their order.
enum class BasicRule { ProtectedPrefix, CriticalFileName, WindowsSystemFile, DriveRoot, UserKeyFolder };
struct BasicRuleHit {
    BasicRule rule;
    std::string argument;  //!< what the refusal record names: the folded text or the file name
};
//! The first basic rule the path hits, if any.
std::optional<BasicRuleHit> basic_rule_hit(std::string_view path);
//! The refusal record's message ("安全拦截: ...") for a hit.
std::string basic_rule_message(const BasicRuleHit& hit);

//! The enhanced engine's two rules: a protected prefix unless exempt, a critical file name.
bool enhanced_rule_hit(std::string_view path);

//! The first leftover-protected entry the path hits, as the refusal names it
//! ("C:\Windows", or "Desktop" for a folder-name entry).
std::optional<std::string> leftover_protected_hit(std::string_view path);
//! A path text shorter than 4 bytes.
bool is_leftover_drive_root(std::string_view text);
//! "c:\users\<name>": folded text starts with "c:\users\" and the text splits at backslashes
//! into fewer than 4 parts.
bool is_leftover_user_root(std::string_view text);

//! Program files in the folder: the path itself and everything to depth 5, links not followed,
//! unreadable entries skipped; at most 10 paths, in walk order.
std::vector<std::string> scan_executables(std::string_view path);

}  // namespace tolvaskern::cleaner
