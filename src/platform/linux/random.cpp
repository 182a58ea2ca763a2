// Random bytes from libsodium, which reads the kernel's generator.
#include "platform/random.h"

#include <sodium.h>

#include <stdexcept>

namespace tolvaskern::platform {

std::string random_bytes(std::size_t count)
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace tolvaskern::platform
