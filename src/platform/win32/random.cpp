// Random bytes from the system-preferred generator.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <stdexcept>

namespace tolvaskern::platform {

// Sizes a string to count and has the generator overwrite its zeros in place; a failure throws
// instead of returning the buffer.
std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failure codes have the top bit set, so they are negative as NTSTATUS; the unsigned cast
    // prints 0xc000000d, not -0x3ffffff3.
    if (status < 0) throw std::runtime_error(fmt::format("BCryptGenRandom failed (status {:#x})", static_cast<unsigned long>(status)));
    return bytes;
}

}  // namespace tolvaskern::platform
