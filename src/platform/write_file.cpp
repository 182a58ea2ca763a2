// The buffering of WriteFile: small writes gather in memory and reach the file in one write,
// a write at least as large as the buffer goes straight through. The halves open, write
// through, sync and close.
#include "platform/fs.h"

#include "support/try.h"

#include <utility>

namespace tolvaskern::platform {

WriteFile::WriteFile(std::intptr_t handle, std::size_t buffer_bytes) : handle_(handle), capacity_(buffer_bytes)
{
    buffer_.reserve(capacity_);
}

WriteFile::WriteFile(WriteFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), buffer_(std::move(other.buffer_)), capacity_(other.capacity_)
{
}

std::expected<void, Win32Error> WriteFile::write(std::string_view bytes)
{
    if (handle_ == -1) return std::unexpected(win32::kInvalidHandle);
    if (buffer_.size() + bytes.size() <= capacity_) {
        buffer_.append(bytes);
        return {};
    }
    TRY(flush());
    if (bytes.size() >= capacity_) return write_through(bytes);
    buffer_.append(bytes);
    return {};
}

std::expected<void, Win32Error> WriteFile::flush()
{
    if (handle_ == -1) return std::unexpected(win32::kInvalidHandle);
    if (buffer_.empty()) return {};
    auto written = write_through(buffer_);
    buffer_.clear();
    return written;
}

}  // namespace tolvaskern::platform
