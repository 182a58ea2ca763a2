// Helpers shared by the Win32 file sources (fs, fs_walk, open_folder, volume, drive_map):
// wide path text, handles, times and the metadata the system reports. Not for use outside
// src/platform/win32.
#pragma once
#include "platform/fs.h"
#include "platform/win32/win_text.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform::win32_detail {

using win::narrow;
using win::wide;

//! The path as the wide calls take it: drive and UNC paths get the "\\?\" form (dots resolved,
//! separators made "\") so that long paths work; other text is passed as written.
std::wstring long_path(std::string_view windows_path);

inline Win32Error last_error() { return static_cast<Win32Error>(GetLastError()); }

//! An open handle, closed when dropped.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE)
    {
        if (*this) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

//! CreateFileW on the long form of the path with OPEN_EXISTING.
Handle open_existing(std::string_view path, DWORD access, DWORD share, DWORD flags);

FileTime from_file_time(const FILETIME& time);
FILETIME to_file_time(FileTime time);

//! The kind a listing or a handle's attributes say, with the reparse tag beside them; only a
//! name-surrogate reparse point (a symbolic link or junction) counts as a link.
EntryKind kind_from_attributes(DWORD attributes, DWORD reparse_tag);

//! Metadata of an open handle (opened with FILE_READ_ATTRIBUTES at least).
std::expected<FileMetadata, Win32Error> handle_metadata(HANDLE handle);
//! Metadata from a listing's record; the listing carries no file id, volume or link count.
FileMetadata find_data_metadata(const WIN32_FIND_DATAW& data);

struct Found {
    std::string name;
    EntryKind kind = EntryKind::File;
    FileMetadata metadata;
};
//! Every entry of a folder (without "." and ".."), in the order the system lists them; 267 for
//! a file, 2/3 when missing.
std::expected<std::vector<Found>, Win32Error> find_entries(std::string_view folder);

//! The volume serial and file index of what the path names, links followed.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(std::string_view path);

//! A security descriptor the system allocated; LocalFree releases it.
using LocalDescriptor = std::unique_ptr<void, decltype(&LocalFree)>;
//! A protected DACL with one entry: full access for the process's user; with `inherited`, also
//! for what is made below a folder it is given to.
std::expected<LocalDescriptor, Win32Error> owner_only_descriptor(bool inherited = false);

//! GetFinalPathNameByHandleW in the back end's form: "C:\..." or "\\server\share\...";
//! 3 for a place no drive letter or share names.
std::expected<std::string, Win32Error> handle_final_path(HANDLE handle);

}  // namespace tolvaskern::platform::win32_detail
