// A folder held open by handle. Entries are looked at and deleted by the folder's final path
// (the place the handle is, not the text it was opened by), and a deletion goes through a handle
// of the entry itself, checked to be the file that was judged before it is marked for deletion.
#include "platform/open_folder.h"

#include "platform/drive_map.h"
#include "platform/win32/file_api.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <utility>

namespace tolvaskern::platform {

using namespace win32_detail;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

OpenFolder::OpenFolder(std::intptr_t handle, std::string path, std::string host, std::string final_path)
    : handle_(handle), path_(std::move(path)), host_(std::move(host)), final_path_(std::move(final_path))
{
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), host_(std::move(other.host_)),
      final_path_(std::move(other.final_path_)), locked_(std::move(other.locked_))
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
        locked_ = std::move(other.locked_);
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

std::expected<EntryState, Win32Error> OpenFolder::entry(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    const std::string path = join_path(final_path_, name);
    // The listing record gives the spelling as stored: a name that differs only in case is not this one.
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const Win32Error error = last_error();
        return std::unexpected(error == win32::kPathNotFound ? win32::kFileNotFound : error);
    }
    FindClose(find);
    if (narrow(data.cFileName) != name) return std::unexpected(win32::kFileNotFound);
    const FileMetadata listed = find_data_metadata(data);
    if (listed.kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    EntryState state;
    state.kind = listed.kind;
    state.size = listed.size;
    state.read_only = listed.kind == EntryKind::File && (listed.attributes & FILE_ATTRIBUTE_READONLY);
    // The file id needs a handle; attribute access opens even a file held without sharing.
    Handle handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && GetFileInformationByHandle(handle.get(), &info))
        state.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return state;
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
    // DELETE access is refused (32) while another process holds the file without delete sharing.
    Handle handle = open_existing(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return std::unexpected(last_error());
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

}  // namespace tolvaskern::platform
