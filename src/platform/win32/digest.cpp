// SHA-256 with CNG (bcrypt.dll, delay-loaded from System32).
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tolvaskern::platform {
namespace {

void check(NTSTATUS status, const char* call)
{
    // Only negative NTSTATUS values are errors; success and informational codes pass.
    if (status < 0)
        throw std::runtime_error(fmt::format("{} failed (status {:#x})", call, static_cast<unsigned long>(status)));
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. Either handle may still be null,
    // since a throw in the Sha256 constructor destroys a half-filled State.
    ~State()
    {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    check(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    // The hash object is kept by CNG itself (no buffer given).
    check(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes)
{
    while (!bytes.empty()) {
        // CNG takes a 32-bit length, so longer input is fed in pieces of at most 1 GiB: 2.5 GiB
        // goes in as 1, 1 and 0.5.
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        check(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0),
              "BCryptHashData");
        bytes.remove_prefix(piece);
    }
}

// Call once, after the last update: the hash was not created as reusable, so it accepts no more
// data once finished.
std::array<unsigned char, 32> Sha256::final_bytes()
{
    std::array<unsigned char, 32> digest{};
    check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
    return digest;
}

}  // namespace tolvaskern::platform
