// Whole-file reads, on every system: every file the program reads whole is read with a bound
// that fits what its reader stores, so a huge, sparse or endlessly growing file never stalls it.
#pragma once
#include "platform/fs.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern {
namespace win32 {
//! ERROR_FILE_TOO_LARGE: what a bounded read answers for a file over its bound.
inline constexpr Win32Error kFileTooLarge = 223;
}  // namespace win32

namespace platform {

//! The most a whole-file read takes when its reader names no tighter bound (read_file(path)
//! itself reads with it): no file the program reads whole is near it.
inline constexpr std::uint64_t kReadFileCeiling = 256ull << 20;

//! The whole file at `path`. One larger than `max_bytes` is refused with 223, at once when the
//! opened file's size says so (a link is judged by the file it opens), else when it grows past
//! the bound while it is read: the read stops there.
std::expected<std::string, Win32Error> read_file(std::string_view path, std::uint64_t max_bytes);

//! Reads `file` from its start to its end, also past the size it had when it was opened, with
//! the bound of read_file(): 223 at once when the opened handle is larger than `max_bytes`, or
//! when it grows past it while it is read.
std::expected<std::string, Win32Error> read_whole(ReadFile& file, std::uint64_t max_bytes);

//! The sentence for a failed whole-file read: a file over `max_bytes` is said to be larger than
//! the program writes, any other code as describe_os_error() words it.
std::string describe_read_failure(Win32Error code, std::uint64_t max_bytes);

}  // namespace platform
}  // namespace tolvaskern
