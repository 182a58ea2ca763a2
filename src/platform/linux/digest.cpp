// SHA-256 with libsodium.
#include "platform/digest.h"

#include <sodium.h>

namespace tolvaskern::platform {

struct Sha256::State {
    crypto_hash_sha256_state sodium;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    crypto_hash_sha256_init(&state_->sodium);
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    crypto_hash_sha256_update(&state_->sodium, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Finishing uses up the libsodium state: an update() afterwards would need a fresh init, which
// here only the constructor does.
std::array<unsigned char, 32> Sha256::final_bytes()
{
    static_assert(crypto_hash_sha256_BYTES == 32);
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256_final(&state_->sodium, digest.data());
    return digest;
}

}  // namespace tolvaskern::platform
