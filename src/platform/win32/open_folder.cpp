// A folder held open by handle. Entries are looked at, opened and deleted through the folder's
// handle, never by path text, and a deletion goes through a handle of the entry itself, checked
// to be the file that was judged before it is marked for deletion.
#include "platform/open_folder.h"

#include "platform/drive_map.h"
#include "platform/security.h"
#include "platform/win32/file_api.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/try.h"

#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

using namespace win32_detail;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// NtCreateFile options, named here because the SDK headers keep them in the driver kit.
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kSynchronousIoNonAlert = 0x00000020;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kOpenForBackupIntent = 0x00004000;
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr ULONG kObjCaseInsensitive = 0x00000040;
// FileDispositionInfoEx and its flags: POSIX semantics take the name away at once.
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
// Deletes a read-only file's name without clearing the attribute its other names keep.
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// NtQueryDirectoryFile's information class for FILE_ID_BOTH_DIR_INFO records, and its statuses
// for the end of a listing and for a name that matches nothing.
constexpr int kFileIdBothDirectoryInformation = 37;
constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, int, BOOLEAN,
                                            PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
using StatusToErrorFn = ULONG(NTAPI*)(LONG);

// NtSetInformationFile's class for FILE_RENAME_INFORMATION, which has FILE_RENAME_INFO's layout.
constexpr int kFileRenameInformation = 10;

struct NtCalls {
    NtCreateFileFn create = nullptr;
    NtQueryDirectoryFileFn query_directory = nullptr;
    NtSetInformationFileFn set_information = nullptr;
    StatusToErrorFn to_error = nullptr;
};

const NtCalls& nt_calls()
{
    static const NtCalls calls = [] {
        NtCalls found;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            found.create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            found.query_directory = reinterpret_cast<NtQueryDirectoryFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
            found.set_information = reinterpret_cast<NtSetInformationFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
            found.to_error =
                reinterpret_cast<StatusToErrorFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return found;
    }();
    return calls;
}

// Whether a reparse point at the name is opened itself or followed to where it leads.
enum class Reparse { Open, Follow };

// Opens `name` inside the open folder `folder` without any path lookup above it: the way a
// name inside a handle is reached on Windows. A reparse point is opened itself, never followed,
// unless `reparse` asks to follow it.
std::expected<Handle, Win32Error> open_relative(HANDLE folder, std::string_view name, ACCESS_MASK access, ULONG options,
                                                ULONG share = kShareAll, ULONG disposition = kFileOpen,
                                                Reparse reparse = Reparse::Open, PSECURITY_DESCRIPTOR security = nullptr)
{
    const auto& nt = nt_calls();
    if (!nt.create || !nt.to_error) return std::unexpected(win32::kNotSupported);
    std::wstring wide_name = wide(name);
    UNICODE_STRING object_name{};
    object_name.Buffer = wide_name.data();
    object_name.Length = static_cast<USHORT>(wide_name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &object_name;
    attributes.Attributes = kObjCaseInsensitive;
    attributes.SecurityDescriptor = security;
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    LONG result = nt.create(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                            options | kSynchronousIoNonAlert | kOpenForBackupIntent | (reparse == Reparse::Open ? kOpenReparsePoint : 0),
                            nullptr, 0);
    if (result < 0) return std::unexpected(static_cast<Win32Error>(nt.to_error(result)));
    return Handle(opened);
}

struct Tagged {
    DWORD attributes = 0;
    DWORD tag = 0;
};

std::expected<Tagged, Win32Error> attribute_tag(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return std::unexpected(last_error());
    return Tagged{info.FileAttributes, info.ReparseTag};
}

// A folder entry opened by handle: 681 when it is a link or junction, 267 when not a folder.
std::expected<Handle, Win32Error> open_child_folder(HANDLE folder, std::string_view name, ACCESS_MASK access)
{
    auto handle = open_relative(folder, name, access, 0);
    if (!handle) return std::unexpected(handle.error() == win32::kInvalidName ? win32::kDirectory : handle.error());
    auto tagged = attribute_tag(handle->get());
    if (!tagged) return std::unexpected(tagged.error());
    if (kind_from_attributes(tagged->attributes, tagged->tag) == EntryKind::Link) return std::unexpected(win32::kStoppedOnSymlink);
    if (!(tagged->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kDirectory);
    return handle;
}

// Marks an open entry for deletion: at once where the file system takes POSIX semantics, else
// when its last handle closes.
std::expected<void, Win32Error> dispose(HANDLE handle)
{
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
    if (SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx), &flags, sizeof flags))
        return {};
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return std::unexpected(last_error());
    return {};
}

struct Listed {
    std::string name;
    EntryKind kind = EntryKind::File;
    DWORD attributes = 0;
    std::uint64_t size = 0;
};

// The entries of an open folder, read through the handle (no path lookup).
std::expected<std::vector<Listed>, Win32Error> list_handle(HANDLE folder)
{
    std::vector<Listed> entries;
    alignas(8) static thread_local char buffer[64 * 1024];
    auto info_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, info_class, buffer, sizeof buffer)) {
            Win32Error error = last_error();
            if (error == ERROR_NO_MORE_FILES) break;
            return std::unexpected(error);
        }
        info_class = FileIdBothDirectoryInfo;
        auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);
        for (;;) {
            std::wstring_view wide_name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (wide_name != L"." && wide_name != L"..") {
                // For a reparse point the listing carries the tag where extended attributes' size would be.
                DWORD tag = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? record->EaSize : 0;
                EntryKind kind = kind_from_attributes(record->FileAttributes, tag);
                if (kind != EntryKind::Other)
                    entries.push_back({narrow(wide_name), kind, record->FileAttributes,
                                       kind == EntryKind::File ? static_cast<std::uint64_t>(record->EndOfFile.QuadPart) : 0});
            }
            if (record->NextEntryOffset == 0) break;
            record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(record) + record->NextEntryOffset);
        }
    }
    return entries;
}

// The listing record of the entry spelled exactly `name` in the open folder, asked of the folder
// through its handle with the name as the search expression: nothing is looked up by path, so
// the entry lies in the folder that was opened even when its path names another one by now. A
// handle keeps the first search expression it is given, so a handle of its own is opened on the
// same folder (an empty name relative to it). The name holds no wildcard (a valid Windows name).
std::expected<Listed, Win32Error> find_in_handle(HANDLE folder, std::string_view name, std::uint64_t& file_id)
{
    const auto& nt = nt_calls();
    if (!nt.create || !nt.query_directory || !nt.to_error) return std::unexpected(win32::kNotSupported);
    auto search = open_relative(folder, "", FILE_LIST_DIRECTORY, kDirectoryFile);
    if (!search) return std::unexpected(search.error());
    std::wstring wide_name = wide(name);
    UNICODE_STRING expression{};
    expression.Buffer = wide_name.data();
    expression.Length = static_cast<USHORT>(wide_name.size() * sizeof(wchar_t));
    expression.MaximumLength = expression.Length;
    alignas(8) static thread_local char buffer[16 * 1024];
    // The match ignores case, and a folder may hold several spellings: the exact one is wanted.
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK status{};
        LONG result = nt.query_directory(search->get(), nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                                         kFileIdBothDirectoryInformation, FALSE, &expression, restart);
        if (result == kStatusNoMoreFiles || result == kStatusNoSuchFile) return std::unexpected(win32::kFileNotFound);
        if (result < 0) return std::unexpected(static_cast<Win32Error>(nt.to_error(result)));
        for (auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;) {
            std::wstring_view found(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (found == wide_name) {
                DWORD tag = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? record->EaSize : 0;
                EntryKind kind = kind_from_attributes(record->FileAttributes, tag);
                file_id = static_cast<std::uint64_t>(record->FileId.QuadPart);
                return Listed{narrow(found), kind, record->FileAttributes,
                              kind == EntryKind::File ? static_cast<std::uint64_t>(record->EndOfFile.QuadPart) : 0};
            }
            if (record->NextEntryOffset == 0) break;
            record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(record) + record->NextEntryOffset);
        }
    }
}

}  // namespace

OpenFolder::OpenFolder(std::intptr_t handle, std::string path, std::string host, std::string final_path)
    : handle_(handle), path_(std::move(path)), host_(std::move(host)), final_path_(std::move(final_path))
{
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), host_(std::move(other.host_)),
      final_path_(std::move(other.final_path_))
{
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept
{
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        host_ = std::move(other.host_);
        final_path_ = std::move(other.final_path_);
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

std::expected<OpenFolder, Win32Error> OpenFolder::open(std::string_view windows_folder)
{
    // Shared for deletion too, so that holding the folder never stops its own removal later.
    Handle handle = open_existing(windows_folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return std::unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(last_error());
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kDirectory);
    // The handle's own path, not a second lookup of the text: what is judged is what is open.
    auto final_path = handle_final_path(handle.get());
    if (!final_path) return std::unexpected(final_path.error());
    std::string host = *final_path;
    return OpenFolder(reinterpret_cast<std::intptr_t>(handle.release()), std::string(windows_folder),
                      std::move(host), std::move(*final_path));
}

std::expected<OpenFolder, Win32Error> OpenFolder::duplicate() const
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), as_handle(handle_), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return std::unexpected(last_error());
    return OpenFolder(reinterpret_cast<std::intptr_t>(copy), path_, host_, final_path_);
}

// A volume mounted in a folder is a reparse point, refused like any other: `may_cross` is for the
// simulated machine, whose mounted folders look like folders.
std::expected<OpenFolder, Win32Error> OpenFolder::open_without_links(std::string_view windows_folder, const MountCrossing&)
{
    auto parsed = parse_path(windows_folder);
    if (parsed.prefix != PathPrefix::Disk || !parsed.has_root || !parsed.drive) return std::unexpected(win32::kInvalidName);
    const std::string root = std::string(1, *parsed.drive) + ":\\";
    auto current = open(root);
    if (!current) return std::unexpected(current.error());
    for (const auto& component : parsed.components) {
        if (component == "." || component == ".." || !is_valid_windows_name(component)) return std::unexpected(win32::kInvalidName);
        auto child = current->open_child(component);
        if (!child) return std::unexpected(child.error());
        *current = std::move(*child);
    }
    current->path_ = std::string(windows_folder);
    return current;
}

std::expected<std::string, Win32Error> OpenFolder::stored_name(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    auto entries = list_handle(as_handle(handle_));
    if (!entries) return std::unexpected(entries.error());
    const std::string wanted = name_key(name);
    std::optional<std::string> best;
    for (const auto& entry : *entries) {
        if (entry.name == name) return entry.name;
        if (name_key(entry.name) == wanted && (!best || entry.name < *best)) best = entry.name;
    }
    if (!best) return std::unexpected(win32::kFileNotFound);
    return *best;
}

std::expected<OpenFolder, Win32Error> OpenFolder::open_child(std::string_view name, const MountCrossing&) const
{
    auto stored = stored_name(name);
    if (!stored) return std::unexpected(stored.error() == win32::kFileNotFound ? win32::kPathNotFound : stored.error());
    auto handle = open_child_folder(as_handle(handle_), *stored, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (!handle) return std::unexpected(handle.error());
    std::string final_path = join_path(final_path_, *stored);
    std::string host = final_path;
    return OpenFolder(reinterpret_cast<std::intptr_t>(handle->release()), join_path(path_, *stored), std::move(host),
                      std::move(final_path));
}

std::expected<std::vector<FolderEntry>, Win32Error> OpenFolder::list() const
{
    auto entries = list_handle(as_handle(handle_));
    if (!entries) return std::unexpected(entries.error());
    std::vector<FolderEntry> out;
    out.reserve(entries->size());
    for (auto& entry : *entries) out.push_back({std::move(entry.name), entry.kind});
    return out;
}

std::expected<void, Win32Error> OpenFolder::remove_child_folder(std::string_view name) const
{
    auto handle = open_child_folder(as_handle(handle_), name, DELETE | FILE_READ_ATTRIBUTES);
    if (!handle) return std::unexpected(handle.error() == win32::kStoppedOnSymlink ? win32::kDirectory : handle.error());
    auto tagged = attribute_tag(handle->get());
    if (!tagged) return std::unexpected(tagged.error());
    if (tagged->attributes & FILE_ATTRIBUTE_READONLY) return std::unexpected(win32::kAccessDenied);
    TRY(dispose(handle->get()));
    LOG_DEBUG(kTarget, "deleted folder {}", join_path(path_, name));
    return {};
}

std::expected<void, Win32Error> OpenFolder::remove_child_tree(std::string_view name) const
{
    auto handle = open_child_folder(as_handle(handle_), name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (!handle) return std::unexpected(handle.error() == win32::kStoppedOnSymlink ? win32::kDirectory : handle.error());
    auto tagged = attribute_tag(handle->get());
    if (!tagged) return std::unexpected(tagged.error());
    if (tagged->attributes & FILE_ATTRIBUTE_READONLY) return std::unexpected(win32::kAccessDenied);
    const std::string final_path = join_path(final_path_, name);
    const OpenFolder child(reinterpret_cast<std::intptr_t>(handle->release()), join_path(path_, name), final_path, final_path);
    auto entries = list_handle(as_handle(child.handle_));
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        if (entry.kind == EntryKind::Folder) {
            TRY(child.remove_child_tree(entry.name));
            continue;
        }
        EntryState state;
        state.kind = entry.kind;
        state.size = entry.size;
        state.read_only = entry.kind == EntryKind::File && (entry.attributes & FILE_ATTRIBUTE_READONLY);
        if (auto removed = child.remove_entry(entry.name, state); !removed && removed.error() != win32::kFileNotFound) return removed;
    }
    TRY(dispose(as_handle(child.handle_)));
    LOG_DEBUG(kTarget, "deleted tree {}", join_path(path_, name));
    return {};
}

std::expected<FileMetadata, Win32Error> OpenFolder::metadata(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    auto handle = open_relative(as_handle(handle_), name, FILE_READ_ATTRIBUTES, 0);
    if (!handle) return std::unexpected(handle.error() == win32::kPathNotFound ? win32::kFileNotFound : handle.error());
    return handle_metadata(handle->get());
}

std::expected<OpenFolder, Win32Error> OpenFolder::create_child_folder(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    // The handle of the folder just made is the folder: no second look-up by name, which Wine's
    // listing of the parent may not answer yet.
    auto handle = open_relative(as_handle(handle_), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kDirectoryFile,
                                kShareAll, kFileCreate);
    if (!handle) return std::unexpected(handle.error());
    std::string final_path = join_path(final_path_, name);
    std::string host = final_path;
    return OpenFolder(reinterpret_cast<std::intptr_t>(handle->release()), join_path(path_, name), std::move(host),
                      std::move(final_path));
}

std::expected<OpenFolder, Win32Error> OpenFolder::create_private_child_folder(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    // An elevated process shares its user account with the user's unelevated programs: only
    // Administrators (which count for elevated tokens alone) and SYSTEM may then write.
    LocalDescriptor descriptor(nullptr, &LocalFree);
    if (is_process_elevated()) {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                                  &made, nullptr))
            return std::unexpected(last_error());
        descriptor.reset(made);
    } else {
        auto user = owner_only_descriptor(true);
        if (!user) return std::unexpected(user.error());
        descriptor = std::move(*user);
    }
    // Held without FILE_SHARE_DELETE: nobody renames it away or puts another folder at its name
    // while the tool is handed its path.
    auto handle = open_relative(as_handle(handle_), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                kDirectoryFile, FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate, Reparse::Open,
                                descriptor.get());
    if (!handle) return std::unexpected(handle.error());
    std::string final_path = join_path(final_path_, name);
    std::string host = final_path;
    return OpenFolder(reinterpret_cast<std::intptr_t>(handle->release()), join_path(path_, name), std::move(host),
                      std::move(final_path));
}

std::expected<ReadFile, Win32Error> OpenFolder::read_child(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    // The reparse point itself is what opens (never its target), and is then refused.
    auto handle = open_relative(as_handle(handle_), name, GENERIC_READ | FILE_READ_ATTRIBUTES, kNonDirectoryFile, FILE_SHARE_READ);
    if (!handle) return std::unexpected(handle.error() == win32::kPathNotFound ? win32::kFileNotFound : handle.error());
    auto tagged = attribute_tag(handle->get());
    if (!tagged) return std::unexpected(tagged.error());
    if (tagged->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(win32::kStoppedOnSymlink);
    if (tagged->attributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(win32::kAccessDenied);
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle->get(), FileStandardInfo, &standard, sizeof standard))
        return std::unexpected(last_error());
    if (standard.NumberOfLinks > 1) return std::unexpected(win32::kAccessDenied);
    return ReadFile(reinterpret_cast<std::intptr_t>(handle->release()), static_cast<std::uint64_t>(standard.EndOfFile.QuadPart));
}

std::expected<AppendFile, Win32Error> OpenFolder::append_child(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    // The reparse point itself is what opens (never its target), and is then refused.
    auto handle = open_relative(as_handle(handle_), name, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                kNonDirectoryFile, kShareAll, kFileOpenIf);
    if (!handle) return std::unexpected(handle.error() == win32::kPathNotFound ? win32::kFileNotFound : handle.error());
    auto tagged = attribute_tag(handle->get());
    if (!tagged) return std::unexpected(tagged.error());
    if (tagged->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(win32::kStoppedOnSymlink);
    if (tagged->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kAccessDenied);
    // The program never makes a second name for a file: one with more is someone else's too.
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle->get(), FileStandardInfo, &standard, sizeof standard))
        return std::unexpected(last_error());
    if (standard.NumberOfLinks > 1) return std::unexpected(win32::kAccessDenied);
    return AppendFile(reinterpret_cast<std::intptr_t>(handle->release()));
}

namespace {

//! Who a new file is made for: its user alone, or what a private folder grants (see
//! create_private_child_folder()).
enum class NewFileFor { Owner, Tool };

// The file `name` made new in `folder` for its owner alone. FILE_CREATE fails on any entry at the
// name; with the reparse flag a link there is that entry, never followed to where it leads.
std::expected<Handle, Win32Error> create_new_in(HANDLE folder, std::string_view name, NewFileFor made_for = NewFileFor::Owner)
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    std::expected<LocalDescriptor, Win32Error> descriptor = std::unexpected(win32::kInvalidParameter);
    if (made_for == NewFileFor::Tool && is_process_elevated()) {
        // The user's unelevated programs share the user's account: only Administrators and SYSTEM.
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &made,
                                                                  nullptr))
            return std::unexpected(last_error());
        descriptor = LocalDescriptor(made, &LocalFree);
    } else {
        descriptor = owner_only_descriptor();
    }
    if (!descriptor) return std::unexpected(descriptor.error());
    auto handle = open_relative(folder, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, kNonDirectoryFile,
                                FILE_SHARE_READ, kFileCreate, Reparse::Open, descriptor->get());
    if (!handle) {
        const Win32Error error = handle.error();
        return std::unexpected(error == win32::kAlreadyExists ? win32::kFileExists : error);
    }
    return handle;
}

}  // namespace

std::expected<WriteFile, Win32Error> OpenFolder::create_new_child(std::string_view name, std::size_t buffer_bytes) const
{
    auto handle = create_new_in(as_handle(handle_), name);
    if (!handle) return std::unexpected(handle.error());
    return WriteFile(reinterpret_cast<std::intptr_t>(handle->release()), buffer_bytes == 0 ? 1 : buffer_bytes);
}

std::expected<WriteFile, Win32Error> OpenFolder::create_new_private_child(std::string_view name, std::size_t buffer_bytes) const
{
    auto handle = create_new_in(as_handle(handle_), name, NewFileFor::Tool);
    if (!handle) return std::unexpected(handle.error());
    return WriteFile(reinterpret_cast<std::intptr_t>(handle->release()), buffer_bytes == 0 ? 1 : buffer_bytes);
}

std::expected<void, Win32Error> OpenFolder::write_new_child(std::string_view name, std::string_view bytes) const
{
    auto handle = create_new_in(as_handle(handle_), name);
    if (!handle) return std::unexpected(handle.error());
    std::expected<void, Win32Error> written;
    for (std::string_view rest = bytes; written && !rest.empty();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(handle->get(), rest.data(), chunk, &done, nullptr)) written = std::unexpected(last_error());
        else if (done == 0) written = std::unexpected(win32::kGenFailure);
        else rest.remove_prefix(done);
    }
    if (written && !FlushFileBuffers(handle->get())) written = std::unexpected(last_error());
    // What this call made goes with its failure, through the handle that made it.
    if (!written) (void)dispose(handle->get());
    return written;
}

std::expected<void, Win32Error> OpenFolder::rename_child(std::string_view from, std::string_view to, ReplaceExisting replace) const
{
    for (auto name : {from, to})
        if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
            !is_valid_windows_name(name))
            return std::unexpected(win32::kInvalidName);
    // The entry itself is opened (a link is moved as a link), relative to this folder's handle.
    auto handle = open_relative(as_handle(handle_), from, DELETE | FILE_READ_ATTRIBUTES, 0);
    if (!handle) return std::unexpected(handle.error());
    if (replace == ReplaceExisting::Yes) {
        // MoveFileEx refuses to replace a read-only file or a folder.
        if (auto target = open_relative(as_handle(handle_), to, FILE_READ_ATTRIBUTES, 0)) {
            auto tagged = attribute_tag(target->get());
            if (!tagged) return std::unexpected(tagged.error());
            const bool link = kind_from_attributes(tagged->attributes, tagged->tag) == EntryKind::Link;
            if (!link && (tagged->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
                return std::unexpected(win32::kAccessDenied);
        }
    }
    // The new name is given relative to this folder's handle: no path above it is looked up.
    // Straight to the system call: SetFileInformationByHandle may read the name as a path of the
    // current folder first.
    const auto& nt = nt_calls();
    if (!nt.set_information || !nt.to_error) return std::unexpected(win32::kNotSupported);
    const std::wstring wide_to = wide(to);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + wide_to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace == ReplaceExisting::Yes ? TRUE : FALSE;
    info->RootDirectory = as_handle(handle_);
    info->FileNameLength = static_cast<DWORD>(wide_to.size() * sizeof(wchar_t));
    std::copy(wide_to.begin(), wide_to.end(), info->FileName);
    IO_STATUS_BLOCK status{};
    const LONG result = nt.set_information(handle->get(), &status, info, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
    if (result < 0) {
        const auto error = static_cast<Win32Error>(nt.to_error(result));
        if (replace == ReplaceExisting::No && (error == win32::kFileExists || error == win32::kAlreadyExists))
            return std::unexpected(win32::kAlreadyExists);
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, Win32Error> OpenFolder::clear_read_only(std::string_view name) const
{
    auto handle = open_relative(as_handle(handle_), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kNonDirectoryFile);
    if (!handle) return std::unexpected(handle.error());
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle->get(), FileBasicInfo, &basic, sizeof basic)) return std::unexpected(last_error());
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(win32::kAccessDenied);
    // The attribute is the file's: a file with other names would lose it under those too.
    auto now = handle_metadata(handle->get());
    if (!now) return std::unexpected(now.error());
    if (now->link_count > 1) return std::unexpected(win32::kAccessDenied);
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle->get(), FileBasicInfo, &basic, sizeof basic)) return std::unexpected(last_error());
    return {};
}

std::expected<EntryState, Win32Error> OpenFolder::entry(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    std::uint64_t file_id = 0;
    auto listed = find_in_handle(as_handle(handle_), name, file_id);
    if (!listed) return std::unexpected(listed.error());
    if (listed->kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    EntryState state;
    state.kind = listed->kind;
    state.size = listed->size;
    state.read_only = listed->kind == EntryKind::File && (listed->attributes & FILE_ATTRIBUTE_READONLY);
    state.file_id = file_id;
    // The listing has no link count: read for read-only files alone, the only ones it matters for.
    if (state.read_only)
        if (auto handle = open_relative(as_handle(handle_), name, FILE_READ_ATTRIBUTES, kNonDirectoryFile))
            if (auto now = handle_metadata(handle->get())) state.links = now->link_count;
    return state;
}

std::expected<std::string, Win32Error> OpenFolder::leads_to(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    // Relative to this folder's handle, so only what lies beyond the name's own link is looked up.
    auto handle = open_relative(as_handle(handle_), name, FILE_READ_ATTRIBUTES, 0, kShareAll, kFileOpen, Reparse::Follow);
    if (!handle) return std::unexpected(handle.error());
    return handle_final_path(handle->get());
}

std::expected<void, Win32Error> OpenFolder::remove_entry(std::string_view name, const EntryState& state) const
{
    switch (state.kind) {
    case EntryKind::Folder: return std::unexpected(win32::kAccessDenied);  // DeleteFile on a folder
    case EntryKind::File:
        if (state.read_only) return std::unexpected(win32::kAccessDenied);
        break;
    case EntryKind::Link: break;
    case EntryKind::Other: return std::unexpected(win32::kFileNotFound);
    }
    const std::string path = join_path(final_path_, name);
    // Opened relative to the folder's handle. DELETE access is refused (32) while another
    // process holds the file without delete sharing.
    auto opened = open_relative(as_handle(handle_), name, DELETE | FILE_READ_ATTRIBUTES, 0);
    if (!opened) return std::unexpected(opened.error());
    Handle handle = std::move(*opened);
    auto now = handle_metadata(handle.get());
    if (!now) return std::unexpected(now.error());
    // Something else has taken the name since it was judged: leave it alone.
    if (now->kind != state.kind || (state.file_id != 0 && now->file_id != state.file_id))
        return std::unexpected(win32::kFileNotFound);
    if (now->kind == EntryKind::File && (now->attributes & FILE_ATTRIBUTE_READONLY))
        return std::unexpected(win32::kAccessDenied);
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return std::unexpected(last_error());
    LOG_DEBUG(kTarget, "deleted {}", join_path(path_, name));
    return {};
}

std::expected<void, Win32Error> OpenFolder::remove_linked_name(std::string_view name, const EntryState& state) const
{
    auto opened = open_relative(as_handle(handle_), name, DELETE | FILE_READ_ATTRIBUTES, kNonDirectoryFile);
    if (!opened) return std::unexpected(opened.error());
    auto now = handle_metadata(opened->get());
    if (!now) return std::unexpected(now.error());
    if (now->kind != EntryKind::File || now->link_count <= 1 || (state.file_id != 0 && now->file_id != state.file_id))
        return std::unexpected(win32::kAccessDenied);
    // Only FileDispositionInfoEx can pass over the attribute (Windows 10 1809 on, NTFS); where it
    // cannot, the name stays and says so with 5, the attribute untouched.
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    if (!SetFileInformationByHandle(opened->get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx), &flags,
                                    sizeof flags))
        return std::unexpected(win32::kAccessDenied);
    LOG_DEBUG(kTarget, "deleted the name {}, its read-only file kept under its other names", join_path(path_, name));
    return {};
}

void HeldPath::release()
{
    for (auto handle : handles_) CloseHandle(as_handle(handle));
    handles_.clear();
}

std::expected<HeldPath, Win32Error> OpenFolder::hold_path(std::string_view name, std::uint64_t file_id) const
{
    if (name.empty() || name == "." || name == ".." || !is_valid_windows_name(name)) return std::unexpected(win32::kInvalidName);
    auto parsed = parse_path(final_path_);
    if (parsed.prefix != PathPrefix::Disk || !parsed.has_root || !parsed.drive) return std::unexpected(win32::kInvalidName);
    HeldPath held;
    // A drive's root is never renamed; each folder below it is held without FILE_SHARE_DELETE,
    // which makes a rename or removal of it fail with a sharing violation while it is held.
    Handle root = open_existing(std::string(1, *parsed.drive) + ":\\", FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!root) return std::unexpected(last_error());
    HANDLE current = root.get();
    held.handles_.push_back(reinterpret_cast<std::intptr_t>(root.release()));
    for (const auto& component : parsed.components) {
        if (!is_valid_windows_name(component)) return std::unexpected(win32::kInvalidName);
        auto child = open_relative(current, component, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kDirectoryFile,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!child) return std::unexpected(child.error() == win32::kInvalidName ? win32::kDirectory : child.error());
        current = child->get();
        held.handles_.push_back(reinterpret_cast<std::intptr_t>(child->release()));
        auto tagged = attribute_tag(current);
        if (!tagged) return std::unexpected(tagged.error());
        if (kind_from_attributes(tagged->attributes, tagged->tag) == EntryKind::Link) return std::unexpected(win32::kStoppedOnSymlink);
    }
    auto reached = handle_metadata(current);
    if (!reached) return std::unexpected(reached.error());
    auto own = handle_metadata(as_handle(handle_));
    if (!own) return std::unexpected(own.error());
    if (reached->volume_id != own->volume_id || reached->file_id != own->file_id) return std::unexpected(win32::kPathNotFound);
    // The entry itself is looked at through the held folder, not held: a link put in its place
    // is for the tool to leave alone (icacls /L).
    std::uint64_t found_id = 0;
    auto listed = find_in_handle(current, name, found_id);
    if (!listed) return std::unexpected(listed.error());
    if (file_id != 0 && found_id != file_id) return std::unexpected(win32::kFileNotFound);
    held.path_ = join_path(final_path_, name);
    held.verbatim_ = "\\\\?\\" + held.path_;
    return held;
}

std::expected<HeldPath, Win32Error> OpenFolder::hold_for_tool(std::string_view name) const
{
    // The folders of this one's final path are held, so the tool is given that text and not the
    // path it was opened by: a junction on that one (a TEMP its user made one) could be re-pointed
    // between the hold and the tool's open.
    auto held = TRY(hold_path(name, 0));
    // Held like the folders above it, without FILE_SHARE_DELETE, whichever handle of it goes first.
    auto folder = open_relative(as_handle(held.handles_.back()), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                kDirectoryFile, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!folder) return std::unexpected(folder.error() == win32::kInvalidName ? win32::kDirectory : folder.error());
    const HANDLE opened = folder->get();
    held.handles_.push_back(reinterpret_cast<std::intptr_t>(folder->release()));
    auto tagged = attribute_tag(opened);
    if (!tagged) return std::unexpected(tagged.error());
    if (kind_from_attributes(tagged->attributes, tagged->tag) == EntryKind::Link) return std::unexpected(win32::kStoppedOnSymlink);
    auto final_path = handle_final_path(opened);
    if (!final_path) return std::unexpected(final_path.error());
    if (*final_path != held.path_) {
        LOG_WARN(kTarget, "no tool is handed {}: its handle is at {}", held.path_, *final_path);
        return std::unexpected(win32::kPathNotFound);
    }
    return held;
}

}  // namespace tolvaskern::platform
