// The Windows shell: the recycle bin through IFileOperation and SHEmptyRecycleBinW, change
// notification, indirect strings, "runas" and showing folders, files and URLs with the shell.
#include "platform/shell.h"
#include "platform/win32/recycle_operation.h"
#include "platform/win32/win_text.h"

#include "platform/explorer.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::shell";

std::atomic<std::uint64_t> change_notifications{0};

Win32Error last_error()
{
    const DWORD code = GetLastError();
    return code == 0 ? win32::kGenFailure : static_cast<Win32Error>(code);
}

using win::narrow;
using win::wide;

//! The Win32 code inside an HRESULT; a failure of another facility becomes a general failure.
Win32Error code_of(HRESULT hr)
{
    const auto value = static_cast<std::uint32_t>(hr);
    if ((value & 0xFFFF0000u) == 0x80070000u) return value & 0xFFFF;
    return win32::kGenFailure;
}

//! "\\?\" form of a full path, so a long path still opens.
std::wstring long_form(const std::wstring& path)
{
    if (path.starts_with(L"\\\\?\\")) return path;
    if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::expected<std::wstring, Win32Error> full_path(std::string_view windows_path)
{
    const std::wstring path = wide(to_backslashes(windows_path));
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::unexpected(last_error());
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return std::unexpected(last_error());
    full.resize(n);
    return full;
}

//! COM for the calling thread, as the shell calls want it; undone when it was ours to undo.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope()
    {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

//! What Windows records for a folder: the bytes of the files inside it, links not followed.
std::uint64_t tree_size(const std::wstring& folder)
{
    std::uint64_t total = 0;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += tree_size(folder + L"\\" + entry.cFileName);
        else
            total += (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return total;
}

//! Names in a folder matching a pattern ("$I*").
std::set<std::wstring> folder_names(const std::wstring& folder, const wchar_t* pattern)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW((long_form(folder) + L"\\" + pattern).c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.insert(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

//! The original path a "$I" file records (version 1 or 2), empty when it cannot be read.
std::wstring recorded_path(const std::wstring& info_file)
{
    HANDLE file = CreateFileW(long_form(info_file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes(65536, '\0');
    DWORD n = 0;
    const bool read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(file);
    if (!read || n < 24) return {};
    bytes.resize(n);
    std::size_t start = 24;
    if (bytes[0] == 2) start = 28;  // version 2 carries the length of the path before it
    std::wstring path;
    for (std::size_t k = start; k + 1 < bytes.size(); k += 2) {
        const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]) |
                                               (static_cast<unsigned char>(bytes[k + 1]) << 8));
        if (unit == 0) break;
        path += unit;
    }
    return path;
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring drive_root(char letter)
{
    return {static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter))), L':', L'\\'};
}

//! Drives that keep a recycle bin: local fixed and removable volumes (network shares and
//! optical drives have none).
bool has_recycle_bin(char letter)
{
    const UINT type = GetDriveTypeW(drive_root(letter).c_str());
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

std::optional<std::int64_t> items_in_bin(const wchar_t* root)
{
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(SHQueryRecycleBinW(root, &info))) return std::nullopt;
    return info.i64NumItems;
}

//! True in Wine, whose ntdll exports its version.
bool wine_shell()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

//! Recycling with SHFileOperationW, for a shell whose IFileOperation is not implemented. Only
//! Wine's is trusted with it: Windows' deletes for good, silently and reporting success, an item
//! its bin cannot take, while Wine's does so only with no trash folder at all, which is checked
//! first (SHQueryRecycleBinW fails then).
std::expected<void, Win32Error> recycle_with_shell_file_operation(const std::wstring& path, char letter)
{
    if (!wine_shell() || !has_recycle_bin(letter) || !items_in_bin(drive_root(letter).c_str())) {
        LOG_WARN(kTarget, "no recycle bin the shell can answer for on {}: {} stays where it is", letter, narrow(path));
        return std::unexpected(win32::kNotSupported);
    }
    std::wstring from = path;
    from.append(2, L'\0');  // a list of one, ended by an empty name
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    const int result = SHFileOperationW(&operation);
    if (result == 0 && !operation.fAnyOperationsAborted) return {};
    LOG_DEBUG(kTarget, "SHFileOperation could not recycle {}: {:#x}", narrow(path), result);
    // The shell's own codes (0x71 and up) are not Win32 errors.
    switch (result) {
    case 0: return std::unexpected(win32::kCancelled);
    case 0x78: return std::unexpected(win32::kAccessDenied);  // DE_ACCESSDENIEDSRC
    case 0x7C: return std::unexpected(win32::kFileNotFound);  // DE_INVALIDFILES
    case 0x79: return std::unexpected(win32::kFilenameExcedRange);
    default: return std::unexpected(result < 0x71 ? static_cast<Win32Error>(result) : win32::kGenFailure);
    }
}

// ---- showing things ----

std::optional<std::string> open_log_path() { return profile_text("open_log"); }

//! The test hook the profile may name: one JSON line per request, nothing shown.
std::expected<void, Win32Error> record_open(const std::string& log_path, std::string_view action,
                                            std::string_view target)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    HANDLE file = CreateFileW(wide(log_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    const std::string line = json{{"action", action}, {"target", target}}.dump() + "\n";
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    const Win32Error error = ok ? 0 : last_error();
    CloseHandle(file);
    if (!ok) return std::unexpected(error);
    return {};
}

bool looks_like_url(std::string_view target)
{
    const auto colon = target.find(':');
    // "C:\x" has a one-letter scheme: that is a drive, not a URL.
    if (colon == std::string_view::npos || colon < 2) return false;
    return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

//! ShellExecuteExW without any UI of its own; the error when the shell could not do it.
std::expected<void, Win32Error> shell_execute(const wchar_t* verb, const std::wstring& target)
{
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const Win32Error error = last_error();
        LOG_DEBUG(kTarget, "ShellExecuteEx({}) failed: error {}", narrow(target), error);
        return std::unexpected(error);
    }
    return {};
}

std::expected<std::wstring, Win32Error> existing_folder(std::string_view windows_path)
{
    auto path = full_path(windows_path);
    if (!path) return std::unexpected(path.error());
    const DWORD attributes = GetFileAttributesW(long_form(*path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kDirectory);
    return path;
}

}  // namespace

// ---- Recycle bin ----

std::string recycle_bin_folder(char letter)
{
    return fmt::format("{}:\\$Recycle.Bin\\{}", static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
                       current_user_sid());
}

std::expected<RecycledItem, Win32Error> move_to_recycle_bin(std::string_view windows_path)
{
    const auto letter = path_drive_letter(windows_path);
    if (!letter || !is_absolute_path(windows_path)) return std::unexpected(win32::kPathNotFound);
    if (path_components(windows_path).empty()) return std::unexpected(win32::kInvalidParameter);
    // A drive that is not there is a missing path, as Windows answers for it (Wine answers 2).
    if (GetDriveTypeW(drive_root(*letter).c_str()) == DRIVE_NO_ROOT_DIR) return std::unexpected(win32::kPathNotFound);
    auto path = full_path(windows_path);
    if (!path) return std::unexpected(path.error());
    // Trailing separators would make the shell act on something else than the item named.
    while (path->size() > 3 && path->back() == L'\\') path->pop_back();
    const std::string original = narrow(*path);
    if (path_starts_with(original, fmt::format("{}:\\$Recycle.Bin", *letter)))
        return std::unexpected(win32::kAccessDenied);  // the bin cannot be put in itself

    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(long_form(*path).c_str(), GetFileExInfoStandard, &data))
        return std::unexpected(last_error());
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!folder) {
        // A handle open without delete sharing keeps the file where it is.
        HANDLE probe = CreateFileW(long_form(*path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) return std::unexpected(win32::kSharingViolation);
        } else {
            CloseHandle(probe);
        }
    }
    // The shell's calls take no "\\?\" paths.
    if (path->size() >= MAX_PATH) return std::unexpected(win32::kFilenameExcedRange);

    const std::uint64_t size = folder ? (link ? 0 : tree_size(long_form(*path)))
                                      : (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    const std::wstring bin = wide(recycle_bin_folder(*letter));
    const auto before = folder_names(bin, L"$I*");

    // IFileOperation lets the move refuse a deletion for good; SHFileOperation would make it
    // silently for an item the bin cannot take.
    if (auto recycled = win::recycle_with_file_operation(*path)) {
        if (!*recycled) {
            LOG_DEBUG(kTarget, "the shell could not recycle {}: error {}", original, recycled->error());
            return std::unexpected(recycled->error());
        }
    } else if (auto fallback = recycle_with_shell_file_operation(*path, *letter); !fallback) {
        return std::unexpected(fallback.error());
    }
    if (GetFileAttributesW(long_form(*path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return std::unexpected(win32::kAccessDenied);  // the shell reported success but left it

    // The pair the shell made: the new "$I" file that records this path. A shell that keeps its
    // bin elsewhere (Wine keeps the desktop's trash) leaves the two paths empty.
    RecycledItem item{{}, {}, size};
    const std::string bin_text = narrow(bin);
    for (const auto& name : folder_names(bin, L"$I*")) {
        if (before.contains(name) || !same_path(recorded_path(bin + L"\\" + name), *path)) continue;
        item.info_path = bin_text + "\\" + narrow(name);
        item.content_path = bin_text + "\\$R" + narrow(std::wstring_view(name).substr(2));
        break;
    }
    LOG_DEBUG(kTarget, "recycled {} as {}", original, item.content_path.empty() ? "(outside the drive)" : item.content_path);
    return item;
}

std::expected<void, Win32Error> empty_recycle_bin(char letter)
{
    const std::wstring root = drive_root(letter);
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return std::unexpected(win32::kPathNotFound);
    // An empty bin (or one never made) is already what was asked for.
    if (auto items = items_in_bin(root.c_str()); items && *items == 0) return {};
    const HRESULT hr = SHEmptyRecycleBinW(nullptr, root.c_str(), SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    LOG_DEBUG(kTarget, "emptied the recycle bin of {}: {:#x}", narrow(root), static_cast<std::uint32_t>(hr));
    if (FAILED(hr)) return std::unexpected(code_of(hr));
    // The shell can answer S_OK and leave items behind (one in use, or a folder it cannot erase).
    if (auto items = items_in_bin(root.c_str()); items && *items > 0) {
        LOG_WARN(kTarget, "the recycle bin of {} still holds {} items", narrow(root), *items);
        return std::unexpected(win32::kDirNotEmpty);
    }
    return {};
}

std::expected<void, Win32Error> empty_all_recycle_bins()
{
    std::expected<void, Win32Error> result;
    const DWORD drives = GetLogicalDrives();
    for (int k = 0; k < 26; ++k) {
        const char letter = static_cast<char>('A' + k);
        if (!(drives & (1u << k)) || !has_recycle_bin(letter)) continue;
        if (auto emptied = empty_recycle_bin(letter); !emptied && result) result = emptied;
    }
    return result;
}

std::uint32_t shell_empty_recycle_bin(std::string_view root, std::uint32_t flags)
{
    std::wstring drive;
    if (!root.empty()) {
        const auto letter = path_drive_letter(root);
        if (!letter || GetDriveTypeW(drive_root(*letter).c_str()) == DRIVE_NO_ROOT_DIR)
            return hresult_from_win32(win32::kPathNotFound);
        drive = drive_root(*letter);
    }
    const wchar_t* target = drive.empty() ? nullptr : drive.c_str();
    LOG_DEBUG(kTarget, "SHEmptyRecycleBin({:?}, {:#x})", root, flags);
    // Nothing to remove answers E_INVALIDARG on every Windows version, not only on some.
    if (auto items = items_in_bin(target); items && *items == 0) return kEInvalidArg;
    const HRESULT hr = SHEmptyRecycleBinW(nullptr, target, flags);
    return SUCCEEDED(hr) ? kSOk : static_cast<std::uint32_t>(hr);
}

// ---- Change notification ----

void notify_shell_change(std::uint32_t event_id, std::uint32_t flags)
{
    change_notifications.fetch_add(1);
    SHChangeNotify(static_cast<LONG>(event_id), flags, nullptr, nullptr);
    LOG_DEBUG(kTarget, "shell change notification {:#x} (flags {:#x})", event_id, flags);
}

std::uint64_t shell_change_notification_count()
{
    return change_notifications.load();
}

// ---- Indirect strings ----

std::expected<std::string, Win32Error> load_indirect_string(std::string_view source)
{
    // A machine profile may pin a string (tests, where the resource is not on the machine).
    for (const auto& [key, value] : machine()->indirect_strings)
        if (equals_ignore_case(key, source)) return value;
    std::wstring buffer(4096, L'\0');
    const HRESULT hr = SHLoadIndirectString(wide(source).c_str(), buffer.data(), static_cast<UINT>(buffer.size()), nullptr);
    if (FAILED(hr)) {
        LOG_DEBUG(kTarget, "SHLoadIndirectString({}) failed: {:#x}", source, static_cast<std::uint32_t>(hr));
        const Win32Error code = code_of(hr);
        return std::unexpected(code == win32::kGenFailure ? win32::kFileNotFound : code);
    }
    buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
    return narrow(buffer);
}

// ---- Elevated relaunch ----

bool desktop_present()
{
    // A service or a non-interactive logon runs on a window station nobody sees.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

int relaunch_elevated(const std::string& executable, const std::string& working_folder)
{
    const auto& document = machine()->document;
    if (auto it = document.find("relaunch_result"); it != document.end() && it->is_number_integer()) {
        LOG_DEBUG(kTarget, "relaunch of {} answered by the profile: {}", executable, it->get<int>());
        return it->get<int>();
    }
    ComScope com;
    const std::wstring file = wide(executable);
    const std::wstring folder = working_folder.empty() || working_folder == "." ? std::wstring() : wide(working_folder);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return 42;  // any value above 32 means started
    const DWORD error = GetLastError();
    LOG_WARN(kTarget, "elevated relaunch of {} not started: error {}", executable, error);
    // The user saying no to the prompt reads as "access denied", as ShellExecute answers it.
    return error == ERROR_CANCELLED ? static_cast<int>(win32::kAccessDenied) : static_cast<int>(error ? error : 31);
}

// ---- Showing things to the user ----

std::expected<void, Win32Error> open_folder(std::string_view windows_path)
{
    if (auto log = open_log_path()) return record_open(*log, "open_folder", windows_path);
    auto folder = existing_folder(windows_path);
    if (!folder) return std::unexpected(folder.error());
    // "explore" exists only for folders: the name can never start a program.
    return shell_execute(L"explore", *folder);
}

std::expected<void, Win32Error> select_in_folder(std::string_view windows_path)
{
    if (auto log = open_log_path()) return record_open(*log, "select", windows_path);
    auto path = full_path(windows_path);
    if (!path) return std::unexpected(path.error());
    {
        ComScope com;
        if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(path->c_str())) {
            const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
            ILFree(item);
            if (SUCCEEDED(hr)) return {};
            LOG_DEBUG(kTarget, "SHOpenFolderAndSelectItems failed: {:#x}", static_cast<std::uint32_t>(hr));
        } else if (GetFileAttributesW(long_form(*path).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return std::unexpected(last_error());
        }
    }
    // No selection to be had: show the parent folder.
    const auto cut = path->find_last_of(L'\\');
    std::wstring parent = cut == std::wstring::npos ? *path : path->substr(0, cut);
    if (parent.size() == 2) parent += L'\\';
    return shell_execute(L"explore", parent);
}

std::expected<void, Win32Error> open_with_default(std::string_view url_or_windows_path)
{
    if (auto log = open_log_path()) return record_open(*log, "open", url_or_windows_path);
    const bool url = looks_like_url(url_or_windows_path);
    std::wstring target;
    if (url) {
        target = wide(url_or_windows_path);
    } else {
        auto path = full_path(url_or_windows_path);
        if (!path) return std::unexpected(path.error());
        if (GetFileAttributesW(long_form(*path).c_str()) == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
        target = std::move(*path);
    }
    // What opens a link or a file is the user's choice, written where the user's unelevated
    // programs write (their associations, their classes, the file itself): an elevated process
    // hands the target to Explorer, which passes it to the user's running shell, so whatever
    // starts runs with the user's own rights.
    if (is_process_elevated()) return launch_explorer(ExplorerView::Open, narrow(target));
    return shell_execute(url ? L"open" : nullptr, target);
}

}  // namespace tolvaskern::platform
