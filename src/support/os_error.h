// Win32-style error codes and their text as the user sees it: "<message> (os error N)".
#pragma once
#include <cstdint>
#include <string>

namespace tolvaskern {

//! A Win32 error code (ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5, ...).
using Win32Error = std::uint32_t;

namespace win32 {
inline constexpr Win32Error kSuccess = 0;
inline constexpr Win32Error kFileNotFound = 2;
inline constexpr Win32Error kPathNotFound = 3;
inline constexpr Win32Error kAccessDenied = 5;
inline constexpr Win32Error kInvalidHandle = 6;
inline constexpr Win32Error kNotEnoughMemory = 8;
inline constexpr Win32Error kInvalidData = 13;
inline constexpr Win32Error kNotReady = 21;
inline constexpr Win32Error kWriteProtect = 19;
inline constexpr Win32Error kSharingViolation = 32;
inline constexpr Win32Error kLockViolation = 33;
inline constexpr Win32Error kHandleEof = 38;
inline constexpr Win32Error kNotSupported = 50;
inline constexpr Win32Error kFileExists = 80;
inline constexpr Win32Error kInvalidParameter = 87;
inline constexpr Win32Error kDiskFull = 112;
inline constexpr Win32Error kInsufficientBuffer = 122;
inline constexpr Win32Error kInvalidName = 123;
inline constexpr Win32Error kDirNotEmpty = 145;
inline constexpr Win32Error kAlreadyExists = 183;
inline constexpr Win32Error kFilenameExcedRange = 206;
inline constexpr Win32Error kBadExeFormat = 193;
inline constexpr Win32Error kInvalidRegistryType = 222;  // ERROR_DATATYPE_MISMATCH-like "wrong type"
inline constexpr Win32Error kMoreData = 234;
inline constexpr Win32Error kNoMoreItems = 259;
inline constexpr Win32Error kDirectory = 267;
inline constexpr Win32Error kNotAReparsePoint = 4390;
inline constexpr Win32Error kCantAccessFile = 1920;
inline constexpr Win32Error kPrivilegeNotHeld = 1314;
inline constexpr Win32Error kKeyDeleted = 1018;
inline constexpr Win32Error kTimeout = 1460;
inline constexpr Win32Error kTooManyOpenFiles = 4;
inline constexpr Win32Error kInvalidDrive = 15;
inline constexpr Win32Error kNotSameDevice = 17;
inline constexpr Win32Error kGenFailure = 31;
inline constexpr Win32Error kUntrustedMountPoint = 448;  // a way a less trusted account set up
inline constexpr Win32Error kMountPointNotResolved = 649;
inline constexpr Win32Error kStoppedOnSymlink = 681;
inline constexpr Win32Error kElevationRequired = 740;
inline constexpr Win32Error kIoDevice = 1117;
inline constexpr Win32Error kNotFound = 1168;
inline constexpr Win32Error kCancelled = 1223;
inline constexpr Win32Error kFileCorrupt = 1392;
}  // namespace win32

//! The system's description of a code, without the number ("拒绝访问。").
std::string os_error_message(Win32Error code);
//! The description followed by " (os error N)", as messages embed it.
std::string describe_os_error(Win32Error code);
//! Maps a POSIX errno to the closest Win32 code (EACCES/EPERM → 5, ENOENT → 2, ENOTEMPTY → 145, ...).
Win32Error win32_from_errno(int err);

}  // namespace tolvaskern
