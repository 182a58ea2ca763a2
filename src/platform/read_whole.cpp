#include "platform/read_whole.h"

#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::platform {

std::expected<std::string, Win32Error> read_whole(ReadFile& file, std::uint64_t max_bytes)
{
    if (file.size() > max_bytes) return std::unexpected(win32::kFileTooLarge);
    std::string out;
    out.resize(static_cast<std::size_t>(file.size()));
    out.resize(TRY(file.read_at(0, out.data(), out.size())));
    // A file that grew since it was opened: read on to its end, one byte past the bound at most,
    // so a file another program keeps appending to cannot hold the read.
    char buffer[1 << 16];
    for (;;) {
        const std::uint64_t room = max_bytes + 1 - std::min<std::uint64_t>(out.size(), max_bytes + 1);
        if (room == 0) return std::unexpected(win32::kFileTooLarge);
        const std::size_t n = TRY(file.read_at(out.size(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buffer))));
        if (n == 0) break;
        out.append(buffer, n);
    }
    if (out.size() > max_bytes) return std::unexpected(win32::kFileTooLarge);
    return out;
}

std::string describe_read_failure(Win32Error code, std::uint64_t max_bytes)
{
    if (code == win32::kFileTooLarge)
        return fmt::format("文件大于 {} 字节，超出本程序写入的大小，已拒绝读取 (os error {})", max_bytes, code);
    return describe_os_error(code);
}

}  // namespace tolvaskern::platform
