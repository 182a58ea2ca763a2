/*
 * Turns raw digest bytes into text, and hashes memory or an open file through the same
 * update-then-finish sequence.
 */
#include "platform/digest.h"

#include <fmt/format.h>

#include <vector>

namespace tolvaskern::platform {

std::string Sha256::finish()
{
    std::string hex;
    // Padding to two digits keeps byte 0x0a as "0a"; a bare "a" would shorten the text.
    for (unsigned char byte : final_bytes()) hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::expected<FileDigest, Win32Error> sha256_of(ReadFile& file)
{
    Sha256 hash;
    std::vector<char> buffer(std::size_t{1} << 20);
    FileDigest digest;
    for (;;) {
        auto got = file.read(buffer.data(), buffer.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // A short read leaves older bytes in the buffer's tail, so only the first *got are hashed.
        hash.update(std::string_view(buffer.data(), *got));
        digest.size += *got;
    }
    digest.sha256 = hash.finish();
    return digest;
}

}  // namespace tolvaskern::platform
