// Data protection for the current user through DPAPI, and random bytes from the system's
// generator. The key is the user's own and the system keeps it: there is no key file.
#include "platform/protect.h"

#include "platform/machine.h"
#include "support/log.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdlib>

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::protect";

struct Blob {
    DATA_BLOB blob{};
    ~Blob() { LocalFree(blob.pbData); }
};

DATA_BLOB input(std::string_view bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::string protect_key_path()
{
    return {};
}

std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                        static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Nothing random to give means nothing safe to go on with.
        LOG_ERROR(kTarget, "the system's random number generator failed");
        std::abort();
    }
    return bytes;
}

std::expected<std::string, Win32Error> protect_data(std::string_view plain)
{
    if (auto fault = injected_fault("protect", "")) return std::unexpected(*fault);
    if (plain.size() > MAXDWORD) return std::unexpected(win32::kInvalidParameter);
    DATA_BLOB in = input(plain);
    Blob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::unexpected(static_cast<Win32Error>(GetLastError()));
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::expected<std::string, Win32Error> unprotect_data(std::string_view sealed)
{
    if (auto fault = injected_fault("unprotect", "")) return std::unexpected(*fault);
    if (sealed.empty() || sealed.size() > MAXDWORD) return std::unexpected(win32::kInvalidData);
    DATA_BLOB in = input(sealed);
    Blob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        // Altered bytes and another user's data fail with assorted codes; callers know one.
        LOG_DEBUG(kTarget, "CryptUnprotectData failed with {}", GetLastError());
        return std::unexpected(win32::kInvalidData);
    }
    std::string plain(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    SecureZeroMemory(out.blob.pbData, out.blob.cbData);
    return plain;
}

}  // namespace tolvaskern::platform
