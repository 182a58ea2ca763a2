// The C library's error numbers as Win32 codes, for both builds: the numbers differ between
// the C libraries, but their names are the same, and Windows' only lacks EDQUOT. On Windows only
// the runtime's own C calls set them (the platform layer reads GetLastError).
#include <cerrno>

#include "support/os_error.h"

namespace tolvaskern {

Win32Error win32_from_errno(int err)
{
    switch (err) {
    case 0: return win32::kSuccess;
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return win32::kAccessDenied;  // Windows answers 5 when a folder is opened as a file
    case EBADF: return win32::kInvalidHandle;
    case ENOMEM: return win32::kNotEnoughMemory;
    case EROFS: return win32::kWriteProtect;
    case EBUSY:
    case ETXTBSY: return win32::kSharingViolation;
    case EAGAIN: return win32::kLockViolation;
    case ENOTSUP: return win32::kNotSupported;
    case EEXIST: return win32::kAlreadyExists;
    case EINVAL: return win32::kInvalidParameter;
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC: return win32::kDiskFull;
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    case ENOTEMPTY: return win32::kDirNotEmpty;
    case ETIMEDOUT: return win32::kTimeout;
    case EXDEV: return win32::kNotSameDevice;
    case EMFILE:
    case ENFILE: return win32::kTooManyOpenFiles;
    case ENODEV:
    case ENXIO: return win32::kInvalidDrive;
    case EIO: return win32::kIoDevice;
    case ECANCELED: return win32::kCancelled;
    default: return win32::kGenFailure;
    }
}

}  // namespace tolvaskern
