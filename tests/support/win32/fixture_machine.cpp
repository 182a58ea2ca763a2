// The fixture machine on Windows (run under Wine in CI). The machine is the real one, so the
// fixture arranges real things instead of simulating them:
// - drives: C: is the system drive; any other letter must already exist (scripts/test-windows
//   links a set of letters to empty folders before Wine's server starts, since the drive list
//   only sees links present then). The fixture empties a drive it names on install and again
//   when it is dropped; tests run one at a time, so the letters are reused.
// - C:'s layout: the default folders are created for real; the test user's folder is removed
//   afterwards, and new entries in the shared system folders are taken away again.
// - the registry: HKLM, HKCU, HKCR and HKU are redirected (RegOverridePredefKey) to an empty
//   scratch key (scratch_registry.h), which is deleted when the fixture is dropped. The profile
//   names it, so that the reg.exe stand-in a test starts works on the same registry.
// - "in use": a handle opened without sharing; read-only: the real attribute.
// - a drive's image: its raw volume ("\\.\D:") is the slot file that "d::" names, made a hard
//   link to the image while the fixture gives the drive one (see ntfs_drives.h).
// The profile carries what the Win32 layer lays over the real machine (environment, known
// folders, token answers, faults, settings); drive and registry fields are Linux-only.
#include "support/fixture_machine.h"
#include "support/fixture_layout.h"
#include "support/win32/ntfs_drives.h"
#include "support/win32/scratch_registry.h"

#include "platform/fs.h"
#include "platform/profile_list.h"
#include "platform/record_key.h"
#include "platform/win32/win_text.h"
#include "platform/win_path.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <stdexcept>
#include <thread>

namespace tolvaskern::test_support {
namespace {

using platform::win::narrow;
using platform::win::wide;

// "\\?\" form of an absolute drive path, so that long and odd names reach the file system as written.
std::wstring extended(std::string_view path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) return wide(text);
    if (text.size() >= 2 && text[1] == ':') return L"\\\\?\\" + wide(platform::resolve_dot_segments(text));
    return wide(text);
}

std::string last_error_text(const char* what, std::string_view path)
{
    return std::string("fixture machine: ") + what + " " + std::string(path) + " (error " +
           std::to_string(GetLastError()) + ")";
}

// What the fixture created in folders it shares with the system (C:'s), removed when it is dropped.
std::vector<std::wstring>& created_paths()
{
    static std::vector<std::wstring> paths;
    return paths;
}

// System files a fixture wrote over, with the copy of the original to put back.
std::vector<std::pair<std::wstring, std::wstring>>& overwritten_files()
{
    static std::vector<std::pair<std::wstring, std::wstring>> files;
    return files;
}

void make_folders(const std::string& path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    auto parsed = platform::parse_path(text);
    std::string current = parsed.prefix_text + (parsed.has_root ? "\\" : "");
    for (const auto& component : platform::resolve_dot_components(parsed.components, parsed.has_root)) {
        if (!current.empty() && !current.ends_with('\\')) current += '\\';
        current += component;
        if (CreateDirectoryW(extended(current).c_str(), nullptr)) {
            if (!current.starts_with("\\\\")) created_paths().push_back(extended(current));
        } else {
            DWORD error = GetLastError();
            DWORD attributes = GetFileAttributesW(extended(current).c_str());
            if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetLastError(error);
                throw std::runtime_error(last_error_text("cannot create folder", current));
            }
        }
    }
}

std::string parent_of(std::string_view path)
{
    auto parent = platform::path_parent(path);
    return parent ? *parent : std::string();
}

void empty_folder(const std::wstring& path);

// Removes a file or a whole tree without following links; read-only entries are cleared first.
void remove_tree(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) empty_folder(path);
    RemoveDirectoryW(path.c_str());
}

void empty_folder(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        remove_tree(path + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::set<std::wstring> entries_of(const std::wstring& path)
{
    std::set<std::wstring> out;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") out.emplace(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return out;
}

std::string make_temp_root()
{
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("fixture machine: no temporary folder");
    std::string base = narrow(std::wstring_view(temp, n));
    if (!base.ends_with('\\')) base += '\\';
    for (;;) {
        std::string root = base + "tolvaskern-fixture-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++);
        if (CreateDirectoryW(extended(root).c_str(), nullptr)) return root;
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error(last_error_text("cannot create", root));
    }
}


// The test user's folder belongs to the fixture alone; these shared folders get back the
// entries they had before the fixture was installed.
constexpr const wchar_t* kTesterFolder = L"\\\\?\\C:\\Users\\tester";
constexpr const wchar_t* kWatchedFolders[] = {
    L"\\\\?\\C:",
    L"\\\\?\\C:\\Users",
    L"\\\\?\\C:\\Users\\Public",
    L"\\\\?\\C:\\ProgramData",
    L"\\\\?\\C:\\Program Files",
    L"\\\\?\\C:\\Program Files (x86)",
    L"\\\\?\\C:\\Windows",
    L"\\\\?\\C:\\Windows\\Temp",
    L"\\\\?\\C:\\Windows\\System32",
};

// Per process: what the shared folders held before the first fixture, and the scratch keys.
struct Snapshot {
    bool taken = false;
    std::vector<std::pair<std::wstring, std::set<std::wstring>>> folders;
};

Snapshot& snapshot()
{
    static Snapshot s;
    return s;
}

void take_snapshot()
{
    auto& s = snapshot();
    if (s.taken) return;
    s.taken = true;
    // A test run that died may have left its user folder behind.
    remove_tree(kTesterFolder);
    for (const wchar_t* folder : kWatchedFolders) s.folders.emplace_back(folder, entries_of(folder));
}

void restore_snapshot()
{
    remove_tree(kTesterFolder);
    // Deepest first is not needed: removing a tree takes what was made inside it too.
    for (const auto& path : created_paths()) remove_tree(path);
    created_paths().clear();
    for (auto it = overwritten_files().rbegin(); it != overwritten_files().rend(); ++it) {
        SetFileAttributesW(it->first.c_str(), FILE_ATTRIBUTE_NORMAL);
        MoveFileExW(it->second.c_str(), it->first.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }
    overwritten_files().clear();
    for (const auto& [folder, before] : snapshot().folders)
        for (const auto& name : entries_of(folder))
            if (!before.contains(name)) remove_tree(folder + L"\\" + name);
}

std::wstring registry_scratch_path()
{
    static std::atomic<unsigned> counter{0};
    return L"Software\\tolvaskern-fixture\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
}

constexpr const wchar_t* kProviderListing = L"Software\\Microsoft\\Cryptography\\Defaults";
constexpr const wchar_t* kMachineEnvironment = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

//! Copies a key of the real HKLM into the scratch HKLM at `scratch`, before the redirect hides it.
void copy_into_scratch(const std::wstring& scratch, const wchar_t* key)
{
    HKEY copy = nullptr;
    const std::wstring path = scratch + L"\\HKLM\\" + key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &copy, nullptr) != ERROR_SUCCESS)
        return;
    RegCopyTreeW(HKEY_LOCAL_MACHINE, key, copy);
    RegCloseKey(copy);
}

struct RegistryRedirect {
    std::wstring path;
    std::vector<HKEY> keys;
};

// One redirect at a time: fixtures do not nest.
RegistryRedirect*& active_redirect()
{
    static RegistryRedirect* active = nullptr;
    return active;
}

void end_redirect()
{
    auto*& active = active_redirect();
    if (!active) return;
    end_scratch_redirect(active->keys);
    RegDeleteTreeW(HKEY_CURRENT_USER, active->path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, active->path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\tolvaskern-fixture");  // only once empty
    delete active;
    active = nullptr;
}

void begin_redirect()
{
    end_redirect();
    auto redirect = std::make_unique<RegistryRedirect>();
    redirect->path = registry_scratch_path();
    // Wine's data protection runs in the process and finds its cryptographic provider under
    // HKLM, as Windows lists it: the scratch HKLM gets a copy of that listing (the providers
    // only) before the redirect hides the real one.
    if (under_wine()) copy_into_scratch(redirect->path, kProviderListing);
    // An elevated run's tools start with the system's environment, which CreateEnvironmentBlock
    // reads from HKLM in the process too (Wine's fails without the key): the machine's variables.
    copy_into_scratch(redirect->path, kMachineEnvironment);
    if (LSTATUS status = redirect_to_scratch(redirect->path, redirect->keys); status != ERROR_SUCCESS)
        throw std::runtime_error("fixture machine: cannot create the scratch registry key (error " +
                                 std::to_string(status) + ")");
    active_redirect() = redirect.release();
}

// The process's own variables a fixture unsets (the Win32 layer reads them below the profile's),
// with their values to put back.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& hidden_variables()
{
    static std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    return saved;
}

void hide_variable(const std::string& name)
{
    const std::wstring wname = wide(name);
    std::optional<std::wstring> value;
    if (DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0); size > 0) {
        std::wstring text(size, L'\0');
        DWORD n = GetEnvironmentVariableW(wname.c_str(), text.data(), size);
        text.resize(n < size ? n : 0);
        value = std::move(text);
    }
    hidden_variables().emplace_back(wname, std::move(value));
    SetEnvironmentVariableW(wname.c_str(), nullptr);
}

void restore_variables()
{
    auto& saved = hidden_variables();
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    saved.clear();
}

// Points a drive's raw volume at its image, or at nothing when it has none. An image that does
// not exist leaves the volume missing, as a drive whose image is gone.
void clear_volume(char letter) noexcept
{
    if (letter != 'C') DeleteFileW(extended(win32_ntfs::slot_path(letter)).c_str());
}

void link_volume(char letter, const std::string& image)
{
    if (letter == 'C') return;
    const std::wstring slot = extended(win32_ntfs::slot_path(letter));
    if (!DeleteFileW(slot.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        throw std::runtime_error(last_error_text("cannot clear the volume slot", win32_ntfs::slot_path(letter)));
    if (image.empty() || GetFileAttributesW(extended(image).c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (!CreateHardLinkW(slot.c_str(), extended(image).c_str(), nullptr))
        throw std::runtime_error(last_error_text("cannot give its drive the image", image) +
                                 " (scripts/test-windows links its volume to " + win32_ntfs::slot_path(letter) + ")");
}

}  // namespace

bool windows_fixture()
{
    return true;
}

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string stored_spelling(std::string_view windows_path)
{
    auto stored = platform::final_path(windows_path);
    if (!stored) throw std::runtime_error("fixture machine: no stored spelling of " + std::string(windows_path));
    return *stored;
}

void with_pool_threads(unsigned threads, const std::function<void()>& body)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        throw std::runtime_error(last_error_text("cannot read the processor affinity of", "the test process"));
    DWORD_PTR narrowed = 0;
    unsigned kept = 0;
    for (DWORD_PTR bit = 1; bit != 0 && kept < threads; bit <<= 1)
        if (process_mask & bit) {
            narrowed |= bit;
            ++kept;
        }
    if (!SetProcessAffinityMask(GetCurrentProcess(), narrowed))
        throw std::runtime_error(last_error_text("cannot narrow the processor affinity of", "the test process"));
    struct Restore {
        DWORD_PTR mask;
        ~Restore() { SetProcessAffinityMask(GetCurrentProcess(), mask); }
    } restore{process_mask};
    if (std::thread::hardware_concurrency() != kept)
        throw std::runtime_error("fixture machine: the pool does not follow the processor affinity");
    body();
}

FixtureMachine::FixtureMachine() : root_(make_temp_root()) {}

FixtureMachine::~FixtureMachine()
{
    if (installed_ && previous_) platform::install_machine(*previous_);
    if (shared_) {
        SetEnvironmentVariableW(L"TOLVASKERN_MACHINE",
                                shared_previous_ ? wide(*shared_previous_).c_str() : nullptr);
    }
    if (installed_) {
        restore_variables();
        end_redirect();
        for (const auto& d : drives_)
            if (d.letter != 'C') empty_folder(extended(std::string(1, d.letter) + ":\\"));
        for (const auto& d : drives_) clear_volume(d.letter);
        restore_snapshot();
    }
    remove_tree(extended(root_));
}

FixtureMachine& FixtureMachine::share_with_children()
{
    if (!shared_) {
        if (auto previous = platform::machine_profile_path(); !previous.empty()) shared_previous_ = previous;
        shared_ = true;
    }
    SetEnvironmentVariableW(L"TOLVASKERN_MACHINE", wide(profile_path()).c_str());
    return *this;
}

FixtureMachine& FixtureMachine::drive(char letter, FixtureDrive options)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (auto& d : drives_)
        if (d.letter == letter) {
            d.options = std::move(options);
            return *this;
        }
    if (letter != 'C' && !(GetLogicalDrives() & (1u << (letter - 'A'))))
        throw std::runtime_error(std::string("fixture machine: drive ") + letter +
                                 ": is not there (scripts/test-windows links the fixture drives)");
    drives_.push_back({letter, std::move(options)});
    return *this;
}

FixtureMachine& FixtureMachine::tools()
{
    tools_ = true;
    make_folders(tools_path());
    return *this;
}

json FixtureMachine::document() const
{
    json doc = json::object();

    // Only this fixture's drives are shown, whatever else the run links.
    std::string letters;
    for (const auto& d : drives_) letters += d.letter;
    if (std::none_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.letter == 'C'; })) letters += 'C';
    doc["drive_letters"] = letters;
    if (const auto* redirect = active_redirect()) doc[kScratchRegistryField] = narrow(redirect->path);
    add_common_fields(doc);
    return doc;
}

std::string FixtureMachine::install()
{
    if (!installed_) {
        take_snapshot();
        // A drive starts empty, whatever an earlier test left on it.
        for (const auto& d : drives_)
            if (d.letter != 'C') empty_folder(extended(std::string(1, d.letter) + ":\\"));
        remove_tree(kTesterFolder);
        begin_redirect();
    }
    for (const auto& name : unset_env_)
        if (std::none_of(hidden_variables().begin(), hidden_variables().end(),
                         [&](const auto& entry) { return entry.first == wide(name); }))
            hide_variable(name);
    if (std::none_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.letter == 'C'; }))
        drive('C');
    if (windows_layout_)
        for (const char* folder : kLayoutFolders) make_folder(std::string("C:\\") + folder);
    for (const auto& d : drives_) link_volume(d.letter, d.options.image_path);

    json doc = document();
    {
        const std::string text = doc.dump(2) + "\n";
        HANDLE file = CreateFileW(extended(profile_path()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!ok) throw std::runtime_error(last_error_text("cannot write", profile_path()));
    }
    auto installed = install_document(doc);
    // An elevated run places the user's folders by the profile list, as Windows records the
    // default user's profile there (in the scratch registry, where the redirect puts HKLM).
    if (windows_layout_ && elevated_.value_or(false)) record_default_profile();
    return installed;
}

void FixtureMachine::record_default_profile() const
{
    auto key = platform::create_record_key(std::string(platform::kProfileListKey) + "\\" + user_sid_);
    if (!key) throw std::runtime_error("fixture machine: cannot record the profile list");
    (void)key->key.set_string("ProfileImagePath", stored_spelling("C:\\Users\\tester"));
}

std::string FixtureMachine::host(std::string_view windows_path) const
{
    auto parsed = platform::parse_path(windows_path);
    if (!parsed.drive) throw std::invalid_argument("fixture machine: not a drive path: " + std::string(windows_path));
    // The drives are real: a Windows path is its own host path.
    std::string out = std::string(1, *parsed.drive) + ":";
    for (const auto& component : parsed.components) out += "\\" + component;
    if (parsed.components.empty()) out += "\\";
    return out;
}

void FixtureMachine::make_folder(std::string_view windows_path) const
{
    make_folders(host(windows_path));
}

std::string FixtureMachine::write_file(std::string_view windows_path, std::string_view content) const
{
    auto path = host(windows_path);
    // One look at the parent first: making each folder of the path again is slow under Wine.
    if (auto parent = parent_of(path); !parent.empty()) {
        const DWORD attributes = GetFileAttributesW(extended(parent).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) make_folders(parent);
    }
    const bool existed = GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    // A file of the system drive (cmd.exe, say) is kept aside and put back when the fixture goes.
    if (existed && std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
        std::none_of(overwritten_files().begin(), overwritten_files().end(),
                     [&](const auto& entry) { return entry.first == extended(path); })) {
        const std::string saved = root_ + "\\overwritten-" + std::to_string(overwritten_files().size());
        if (!CopyFileW(extended(path).c_str(), extended(saved).c_str(), FALSE))
            throw std::runtime_error(last_error_text("cannot keep a copy of", path));
        overwritten_files().emplace_back(extended(path), extended(saved));
    }
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(last_error_text("cannot write", path));
    if (!existed) created_paths().push_back(extended(path));
    DWORD written = 0;
    bool ok = content.empty() ||
              (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
               written == content.size());
    CloseHandle(file);
    if (!ok) throw std::runtime_error(last_error_text("cannot write", path));
    return path;
}

std::optional<std::string> FixtureMachine::read_file(std::string_view windows_path) const
{
    HANDLE file = CreateFileW(extended(host(windows_path)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[65536];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    if (!ok) return std::nullopt;
    return text;
}

bool FixtureMachine::exists(std::string_view windows_path) const
{
    return GetFileAttributesW(extended(host(windows_path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void FixtureMachine::make_read_only(std::string_view windows_path) const
{
    const auto path = extended(host(windows_path));
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error(last_error_text("cannot make read-only", windows_path));
}

void FixtureMachine::make_link(std::string_view windows_link, std::string_view windows_target) const
{
    auto link = host(windows_link);
    if (auto parent = parent_of(link); !parent.empty()) make_folders(parent);
    const auto target = extended(host(windows_target));
    DWORD attributes = GetFileAttributesW(target.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(extended(link).c_str(), target.c_str(), flags))
        throw std::runtime_error(last_error_text("cannot make a symbolic link", link));
}

void FixtureMachine::make_hard_link(std::string_view windows_link, std::string_view windows_target) const
{
    auto link = host(windows_link);
    if (auto parent = parent_of(link); !parent.empty()) make_folders(parent);
    if (!CreateHardLinkW(extended(link).c_str(), extended(host(windows_target)).c_str(), nullptr))
        throw std::runtime_error(last_error_text("cannot make a hard link", link));
}

void FixtureMachine::make_fifo(std::string_view) const
{
    throw std::runtime_error("fixture machine: a Windows file system has no named pipes among its files");
}

void FixtureMachine::make_socket(std::string_view) const
{
    throw std::runtime_error("fixture machine: a Windows file system has no socket files");
}

FixtureMachine::FileLock::FileLock(const std::string& host_path)
{
    // Another program holding the file open and sharing nothing.
    HANDLE handle = CreateFileW(extended(host_path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error(last_error_text("cannot hold", host_path));
    fd_ = reinterpret_cast<std::intptr_t>(handle);
}

FixtureMachine::FileLock::~FileLock()
{
    if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

void install_tool(const std::string& program, const std::string& as)
{
    // A copy: Windows finds a program by its own file name, and links need a privilege.
    std::string source = program;
    if (GetFileAttributesW(extended(source).c_str()) == INVALID_FILE_ATTRIBUTES) source += ".exe";
    if (!CopyFileW(extended(source).c_str(), extended(as).c_str(), FALSE))
        throw std::runtime_error(last_error_text("cannot install the tool", as));
}

bool FixtureMachine::set_immutable(const std::string&, bool)
{
    return false;  // Windows has no immutable flag
}

}  // namespace tolvaskern::test_support
