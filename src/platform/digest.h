// SHA-256, fed piece by piece: what tells a copy of a file from another file of its name and size
// (a driver backup against the driver store's package). libsodium on Linux, CNG on Windows.
#pragma once
#include "platform/fs.h"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    //! The digest as 64 small hexadecimal digits; nothing is fed after it.
    std::string finish();

private:
    //! The 32 bytes of the digest, from the system's implementation.
    std::array<unsigned char, 32> final_bytes();
    struct State;
    std::unique_ptr<State> state_;
};

//! The digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

//! What `file` holds from where it stands to its end, read piece by piece: the digest and the
//! number of bytes it read.
struct FileDigest {
    std::string sha256;
    std::uint64_t size = 0;
};
std::expected<FileDigest, Win32Error> sha256_of(ReadFile& file);

}  // namespace tolvaskern::platform
