// Per-user data protection with libsodium secretbox and a key file that only the user can read.
#include "platform/protect.h"

#include "platform/drive_map.h"
#include "platform/machine.h"
#include "support/log.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tolvaskern::platform {

namespace {

// Seals and opens byte strings with one secret key per user, kept in a file that is made on first
// use. Both directions get the key from user_key, which reads the file, creates it only when it
// does not exist, and then reads it again. Sealing writes a header with a new nonce in front of
// the secretbox; opening checks that header before it touches the key. The caller of user_key owns
// the copy it gets and wipes it after use.
constexpr const char* kTarget = "tolvaskern_lib::platform::protect";
// Sealed form: magic, format version, nonce, then the secretbox (MAC and cipher text).
constexpr std::string_view kMagic = "TKDP";
// Stored in byte 4 of the sealed data. unprotect_data refuses any other number, so raising it
// makes data that is already sealed unreadable unless the old form is still accepted.
constexpr unsigned char kVersion = 1;
// With a 24-byte nonce the header is 29 bytes, and the nonce starts at offset 5.
constexpr std::size_t kHeader = 4 + 1 + crypto_secretbox_NONCEBYTES;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

Win32Error code_from_errno(int err)
{
    switch (err) {
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES: case EPERM: case EROFS: return win32::kAccessDenied;
    case ENOSPC: return win32::kDiskFull;
    default: return win32::kInvalidData;
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Takes the first LOCALAPPDATA entry that is a host path or can be mapped to one; an entry that
// cannot be mapped is passed over. Only then does it look at XDG_DATA_HOME and HOME of the host
// process.
std::string data_home()
{
    for (const auto& [name, value] : machine()->env) {
        if (!equals_ignoring_case(name, "LOCALAPPDATA")) continue;
        if (value.starts_with("/")) return value;
        if (auto host = to_host_path(value)) return *host;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

std::expected<void, Win32Error> make_folders(const std::string& file_path)
{
    // The search starts at 1 to skip the root slash, and the last component is never created:
    // /a/b/key makes /a and then /a/b. EEXIST is accepted, so folders already there keep their
    // mode.
    for (std::size_t cut = file_path.find('/', 1); cut != std::string::npos; cut = file_path.find('/', cut + 1)) {
        const std::string folder = file_path.substr(0, cut);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(code_from_errno(errno));
    }
    return {};
}

std::expected<Key, Win32Error> read_key(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(code_from_errno(errno));
    // One byte more than a key, to tell a longer file from a key.
    std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    // A key file of another length is not ours to repair: replacing it would orphan sealed data.
    if (n != static_cast<ssize_t>(crypto_secretbox_KEYBYTES)) return std::unexpected(win32::kInvalidData);
    Key key{};
    std::copy_n(buffer.begin(), key.size(), key.begin());
    sodium_memzero(buffer.data(), buffer.size());
    return key;
}

//! Writes a fresh key beside the final name and links it in, so that two processes making the
//! key at once agree on one (the loser reads the winner's).
std::expected<void, Win32Error> create_key(const std::string& path)
{
    if (auto made = make_folders(path); !made) return made;
    // The temporary file lies in the key's own folder because a hard link cannot cross file
    // systems. The process id keeps two processes from writing to the same name.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(code_from_errno(errno));
    Key key{};
    crypto_secretbox_keygen(key.data());
    // The bytes are synced before the link is made, so the final name does not appear for a key
    // that has not reached the disk.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    sodium_memzero(key.data(), key.size());
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(win32::kDiskFull);
    }
    // link fails with EEXIST when the name is taken, where rename would replace the winner's key
    // and leave data sealed with it unreadable.
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Saved at once, because the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    if (linked != 0 && err != EEXIST) return std::unexpected(code_from_errno(err));
    if (linked == 0) LOG_INFO(kTarget, "created the data-protection key {}", path);
    return {};
}

std::expected<Key, Win32Error> user_key()
{
    static std::once_flag sodium_ready;
    std::call_once(sodium_ready, [] {
        if (sodium_init() < 0) LOG_ERROR(kTarget, "libsodium failed to initialise");
    });
    const std::string path = protect_key_path();
    auto key = read_key(path);
    // Only a missing file leads on to creation. Every other error goes back to the caller, so a
    // key that exists but cannot be read is not replaced.
    if (key || key.error() != win32::kFileNotFound) return key;
    // Threads of this process share the temporary name: one makes the key at a time.
    static std::mutex creating;
    std::lock_guard lock(creating);
    // Another thread may have created the key while this one waited for the lock.
    key = read_key(path);
    if (key || key.error() != win32::kFileNotFound) return key;
    if (auto created = create_key(path); !created) return std::unexpected(created.error());
    // Read from the file rather than handed over by create_key, since another process may have won
    // and its key is the one that counts.
    return read_key(path);
}

}  // namespace

std::string protect_key_path()
{
    const auto& document = machine()->document;
    if (auto it = document.find("protect_key"); it != document.end() && it->is_string())
        return it->get<std::string>();
    return data_home() + "/tolvaskern/protect.key";
}

std::string random_bytes(std::size_t count)
{
    static std::once_flag sodium_ready;
    std::call_once(sodium_ready, [] {
        if (sodium_init() < 0) LOG_ERROR(kTarget, "libsodium failed to initialise");
    });
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

std::expected<std::string, Win32Error> protect_data(std::string_view plain)
{
    if (auto fault = injected_fault("protect", "")) return std::unexpected(*fault);
    auto key = user_key();
    if (!key) return std::unexpected(key.error());
    std::string sealed(kHeader + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(kMagic.begin(), kMagic.end(), out);
    out[4] = kVersion;
    unsigned char* nonce = out + 5;
    // Each call draws a new nonce, as secretbox needs under a repeated key, so sealing the same
    // text twice gives different results.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + kHeader, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          nonce, key->data());
    sodium_memzero(key->data(), key->size());
    return sealed;
}

std::expected<std::string, Win32Error> unprotect_data(std::string_view sealed)
{
    if (auto fault = injected_fault("unprotect", "")) return std::unexpected(*fault);
    // The length test comes first: it keeps sealed[4] in range and the size subtraction below from
    // wrapping. The shortest accepted input is 29 + 16 = 45 bytes, an empty text.
    if (sealed.size() < kHeader + crypto_secretbox_MACBYTES || !sealed.starts_with(kMagic) ||
        static_cast<unsigned char>(sealed[4]) != kVersion)
        return std::unexpected(win32::kInvalidData);
    auto key = user_key();
    if (!key) return std::unexpected(key.error());
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // The reverse of the size sum in protect_data: 55 sealed bytes less 29 and 16 leave 10 of
    // plain text.
    std::string plain(sealed.size() - kHeader - crypto_secretbox_MACBYTES, '\0');
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + kHeader,
                                                  sealed.size() - kHeader, in + 5, key->data());
    sodium_memzero(key->data(), key->size());
    // The MAC did not match: the data was changed or was sealed with another key. The caller
    // cannot tell this from a malformed header.
    if (opened != 0) return std::unexpected(win32::kInvalidData);
    return plain;
}

}  // namespace tolvaskern::platform
