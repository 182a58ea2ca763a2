// The Windows side of the NTFS image helper. Windows cannot run mkntfs or mount an image, so the
// real images come from the Linux side: scripts/test-windows makes two small volumes before Wine
// starts and keeps them mounted through ntfs-3g as drives N: and O: (see ntfs_drives.h). Making an
// image here empties such a volume, fills it through its drive and hands out the image file under
// the name asked for (a hard link, so the name always shows the volume as it is now). One image of
// each kind is live at a time, which is how the tests use them.
#include "support/ntfs_image.h"
#include "support/win32/ntfs_drives.h"

#include "platform/process.h"
#include "platform/win32/win_text.h"
#include "platform/win_path.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <stdexcept>

namespace tolvaskern::test_support {

namespace {

using platform::win::wide;
namespace drives = win32_ntfs;

//! "\\?\" form of an absolute drive path (any "/" turned to "\"), so that long names pass.
std::wstring extended(std::string path)
{
    // Changes the slashes first because a path behind the "\\?\" prefix is taken literally, so
    // Windows would not treat "/" as a separator there.
    std::replace(path.begin(), path.end(), '/', '\\');
    // Dot segments are resolved here for the same reason: behind the prefix "." and ".." are no
    // longer folded away. For example "I:/a/../n.img" becomes "\\?\I:\n.img". A path without a
    // drive letter gets no prefix and only has its slashes turned.
    if (path.size() >= 2 && path[1] == ':') return L"\\\\?\\" + wide(platform::resolve_dot_segments(path));
    return wide(path);
}

// Reads GetLastError() itself, so it has to be called before any other Win32 call can replace the
// code of the one that failed.
std::string error_text(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

// GetLogicalDrives sets one bit per drive, with A: at bit 0, so 'N' tests bit 13. The letter must
// be upper case, since the shift is counted from 'A'.
bool drive_present(char letter)
{
    return (GetLogicalDrives() & (1u << (letter - 'A'))) != 0;
}

//! Removes everything inside a folder, read-only entries included, without following links.
bool empty_folder(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    // The root of a drive has no "." and ".." entries, so an empty one finds nothing at all and
    // reports ERROR_FILE_NOT_FOUND. That counts as success, because there is nothing left to
    // remove.
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // The removal stands to the left of "&& ok" in each branch below, so one entry that cannot be
    // removed does not stop the others from being tried; the result still ends up false.
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // DeleteFileW refuses a read-only file, so the attribute is cleared first and the other
        // attributes are kept.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        // Only a real folder is entered, and it must be emptied before RemoveDirectoryW accepts
        // it. A folder that is a reparse point (a junction or directory link) is removed as an
        // entry by the next branch; entering it would delete the contents of its target.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            ok = empty_folder(path) && RemoveDirectoryW(path.c_str()) && ok;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = RemoveDirectoryW(path.c_str()) && ok;
        else
            ok = DeleteFileW(path.c_str()) && ok;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

// Opens with no access rights, which is enough to query the file and does not clash with others
// that have it open. Backup semantics let a folder be opened too. A path that cannot be opened or
// queried gives nullopt.
std::optional<BY_HANDLE_FILE_INFORMATION> file_identity(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok) return std::nullopt;
    return info;
}

//! The prepared volume an image name stands for (the same file), if any.
const drives::PreparedVolume* volume_behind(const std::string& image_path)
{
    // Hard links to one file share its file index, so a name that make_ntfs_image linked matches
    // the volume's own image file, whereas a copy of the image does not.
    const auto image = file_identity(extended(image_path));
    if (!image) return nullptr;
    for (const auto& volume : drives::kPreparedVolumes) {
        // The file index alone: Wine gives each drive letter its own serial number, even where
        // two letters lead to one file system.
        const auto prepared = file_identity(extended(volume.image));
        if (prepared && prepared->nFileIndexHigh == image->nFileIndexHigh && prepared->nFileIndexLow == image->nFileIndexLow)
            return &volume;
    }
    return nullptr;
}

// Hands the callback the drive's root, such as "N:\". The trailing backslash matters, because "N:"
// alone means the current folder on that drive. Exceptions derived from std::exception become the
// error text, and others pass through to the caller.
std::expected<void, std::string> run_fill(const drives::PreparedVolume& volume,
                                          const std::function<void(const std::filesystem::path&)>& fill)
{
    try {
        fill(std::filesystem::path(std::wstring{static_cast<wchar_t>(volume.letter), L':', L'\\'}));
    } catch (const std::exception& error) {
        return std::unexpected(std::string("filling the image failed: ") + error.what());
    }
    return {};
}

}  // namespace

// Creates the file anew at the given size and writes each piece at its own offset. Whatever no
// piece covers reads as zeros. Throws std::runtime_error when creating or writing fails.
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(error_text("cannot create", path));
    DWORD ignored = 0;
    // Sparse where the file system allows it; the image is written whole otherwise.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // The length is set before the pieces are written, so the file reaches its full size even when
    // the last piece ends earlier.
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    for (const auto& [at, bytes] : pieces) {
        for (std::size_t done = 0; ok && done < bytes.size();) {
            OVERLAPPED position{};
            // The 64-bit position is split into two 32-bit halves: 6 GiB (0x180000000) gives
            // Offset 0x80000000 and OffsetHigh 1. The handle was not opened for overlapped use, so
            // WriteFile still waits for the data.
            position.Offset = static_cast<DWORD>((at + done) & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
            // WriteFile counts in 32 bits, so a piece goes out in chunks of at most 1 GiB; one of
            // 2.5 GiB takes at least three writes.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            // A write that reports success but moves no bytes counts as a failure, since the loop
            // would otherwise never end.
            ok = WriteFile(file, bytes.data() + done, chunk, &written, &position) && written > 0;
            done += written;
        }
    }
    // The message is built before CloseHandle, which could replace the last error.
    const std::string failure = ok ? "" : error_text("cannot write", path);
    CloseHandle(file);
    if (!ok) throw std::runtime_error(failure);
}

// A failed open does not throw; handle_ just keeps its initial value. Full sharing lets the image
// be written, relinked or deleted while this object has it open.
ImageFileVolume::ImageFileVolume(const std::string& path)
{
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

ImageFileVolume::~ImageFileVolume()
{
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Reads until the buffer is full or the file ends, and returns the bytes read, so a short count
// means the end was reached. With 1024 bytes left, a 4096-byte buffer gives 1024. An error part
// way discards the count.
std::expected<std::size_t, Win32Error> ImageFileVolume::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
        DWORD got = 0;
        // With an explicit position, a read that starts at or past the end fails with
        // ERROR_HANDLE_EOF instead of returning zero bytes. Both forms end the loop normally.
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data() + done, chunk, &got, &position)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return std::unexpected(static_cast<Win32Error>(error));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// An empty argv, a program that could not be run and a non-zero exit code all give nullopt. A
// program that succeeds without printing gives an empty string instead, so callers can tell the
// two apart.
std::optional<std::string> run_program(const std::vector<std::string>& argv)
{
    if (argv.empty()) return std::nullopt;
    platform::ProcessOptions options;
    options.decoding = platform::OutputDecoding::Raw;
    auto output = platform::run_process(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    if (!output || output->exit_code != 0) return std::nullopt;
    return output->stdout_bytes;
}

// Works in both directions: a shorter length cuts off the end, a longer one extends the file. The
// file must exist already, and any failure throws.
void set_file_length(const std::filesystem::path& file, std::uint64_t length)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error(error_text("cannot open", file.string()));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    const bool ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
    const std::string failure = ok ? "" : error_text("cannot set the length of", file.string());
    CloseHandle(handle);
    if (!ok) throw std::runtime_error(failure);
}

// Returns nullopt on success and otherwise the reason as text, so a caller can report why there is
// no short name.
std::optional<std::string> set_dos_name(const std::filesystem::path& file, const std::string& dos_name)
{
    // Wine exports it as a stub that ends the process.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version, so finding it identifies Wine before the
    // short-name call is reached.
    if (ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr)
        return "Wine: SetFileShortNameW is not implemented, so no file gets an 8.3 name";
    // Setting a short name needs DELETE access besides write access, and backup semantics, which
    // also allow a folder here.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool ok = handle != INVALID_HANDLE_VALUE && SetFileShortNameW(handle, wide(dos_name).c_str());
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (ok) return std::nullopt;
    return "SetFileShortNameW failed (error " + std::to_string(error) + ")";
}

// Looks only at the first prepared volume, N:, and at the images drive. Whether the volume for
// another cluster size is mounted is checked by make_ntfs_image itself.
std::optional<std::string> ntfs_tools_missing()
{
    const auto& volume = drives::kPreparedVolumes[0];
    if (!drive_present(drives::kImagesDrive) || !drive_present(volume.letter) ||
        GetFileAttributesW(extended(volume.image).c_str()) == INVALID_FILE_ATTRIBUTES)
        return "no NTFS volume is mounted for this run (scripts/test-windows makes them with mkntfs and mounts "
               "them through ntfs-3g, which need /dev/fuse)";
    return std::nullopt;
}

std::expected<void, std::string> make_ntfs_image(const std::string& image_path, std::uint64_t,
                                                 const std::function<void(const std::filesystem::path&)>& fill,
                                                 const std::vector<std::string>& mkntfs_arguments)
{
    // The size asked for is not kept: the prepared volume's own size stands. Of mkntfs's
    // arguments only the cluster size can be chosen, between the volumes prepared.
    std::uint32_t clusters = 0;
    // Accepts only "-c" followed by a value; any other argument, or a "-c" at the end, is refused
    // rather than ignored. No arguments leave clusters at 0, which selects N:, while "-c 131072"
    // selects O:.
    for (std::size_t i = 0; i < mkntfs_arguments.size(); ++i) {
        if (mkntfs_arguments[i] == "-c" && i + 1 < mkntfs_arguments.size())
            clusters = static_cast<std::uint32_t>(std::stoul(mkntfs_arguments[++i]));
        else
            return std::unexpected("no prepared NTFS volume answers the mkntfs argument " + mkntfs_arguments[i]);
    }
    // The match is exact, so "-c 4096" is refused even if the default volume should happen to use
    // that size.
    const auto* volume = std::find_if(std::begin(drives::kPreparedVolumes), std::end(drives::kPreparedVolumes),
                                      [&](const auto& v) { return v.clusters == clusters; });
    if (volume == std::end(drives::kPreparedVolumes) || !drive_present(volume->letter))
        return std::unexpected("no prepared NTFS volume has clusters of " + std::to_string(clusters) + " bytes");
    // Passed without a trailing backslash, because empty_folder appends "\*" itself.
    if (!empty_folder(std::wstring{L'\\', L'\\', L'?', L'\\', static_cast<wchar_t>(volume->letter), L':'}))
        return std::unexpected(error_text("cannot empty the NTFS volume", std::string(1, volume->letter) + ":"));
    // A failed fill returns before the requested name is touched, but the volume has already been
    // emptied by then.
    if (auto filled = run_fill(*volume, fill); !filled) return filled;
    const std::wstring name = extended(image_path);
    // CreateHardLinkW does not replace an existing file, so an old name has to go first. Deleting
    // it removes just that name; the image lives on under the volume's own file name.
    if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return std::unexpected(error_text("cannot replace", image_path));
    // A hard link cannot cross volumes, so image_path must lie on the same one as the prepared
    // images.
    if (!CreateHardLinkW(name.c_str(), extended(volume->image).c_str(), nullptr))
        return std::unexpected(error_text("cannot hand out the NTFS image as", image_path));
    return {};
}

std::expected<void, std::string> change_ntfs_image(const std::string& image_path,
                                                   const std::function<void(const std::filesystem::path&)>& change)
{
    // The contents are kept and changed in place. The name needs no new link afterwards, as it
    // already leads to the image behind the mounted drive.
    const auto* volume = volume_behind(image_path);
    if (!volume)
        return std::unexpected(image_path + " is no image make_ntfs_image handed out: only those can be changed here");
    return run_fill(*volume, change);
}

}  // namespace tolvaskern::test_support
