// The registry of the simulated machine: hives, keys, typed values, per-key security and
// 32/64-bit views, kept in one SQLite database that the program and the reg.exe stand-in share.
//
// Windows behaviour imitated here:
// - HKCU is HKU\<user SID>; HKCR merges HKCU\Software\Classes over HKLM\Software\Classes.
// - The 32-bit view redirects HKLM\SOFTWARE\X to SOFTWARE\WOW6432Node\X and
//   ...\Software\Classes\CLSID to ...\Software\Classes\WOW6432Node\CLSID (HKCU\Software is shared).
// - Names compare without regard to case and keep the case they were created with; subkeys
//   enumerate in case-insensitive name order, values in the order they were first set.
// - Every key holds a security descriptor; opening checks the requested rights against the
//   token; new keys inherit the parent's container-inherit entries.
// Errors are Win32 codes: 2 missing, 5 denied, 13 bad data size, 222 wrong type, 1018 key deleted.
#pragma once
#include "platform/security.h"
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tolvaskern::platform {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine, Users };

//! Which registry view a key is opened in. A 64-bit process sees the 64-bit view by default.
enum class View { Bit64, Bit32 };

enum class ValueType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    DwordBigEndian = 5,
    Link = 6,
    MultiSz = 7,
    Qword = 11,
};

//! A value as Windows stores it: strings are UTF-16LE bytes with their terminating NUL.
struct RegValue {
    std::string name;  //!< empty = the default value
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

//! One key of a tree read through a handle: its path below the tree's top ("" for the top,
//! "A\B" below it, names as stored) and its values.
struct RegTreeKey {
    std::string below;
    std::vector<RegValue> values;
    friend bool operator==(const RegTreeKey&, const RegTreeKey&) = default;
};

//! UTF-16LE bytes of a string value, terminating NUL included.
std::vector<std::uint8_t> encode_sz(std::string_view text);
//! UTF-16LE bytes of a multi-string: each string and its NUL, then one more NUL.
std::vector<std::uint8_t> encode_multi_sz(const std::vector<std::string>& strings);
//! UTF-16LE bytes to UTF-8; ill-formed text becomes U+FFFD; an odd last byte is dropped.
std::string decode_utf16le(const std::uint8_t* data, std::size_t size);

//! "HKLM", "HKEY_LOCAL_MACHINE", ... (any letter case) to a hive; HKCC is not held.
std::optional<Hive> parse_hive(std::string_view root);
//! The long root name: "HKEY_LOCAL_MACHINE", ...
std::string_view hive_name(Hive hive);
//! The view that access flags ask for (KEY_WOW64_32KEY / KEY_WOW64_64KEY), else `fallback`.
View view_from_access(AccessMask access, View fallback = View::Bit64);

class RegKey;

//! One open registry database. Thread-safe; shared by every key opened from it.
class RegistryStore : public std::enable_shared_from_this<RegistryStore> {
public:
    //! Opens (creating when missing) the database at a host path, acting as `token`. On Windows
    //! the store is the machine's real registry: the path is not used, the system checks access,
    //! and a Transaction only keeps batches apart (the registry has no rollback there).
    static std::expected<std::shared_ptr<RegistryStore>, Win32Error> open(const std::string& host_path,
                                                                            Token token);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const Token& token() const { return token_; }

    //! A predefined root key (HKEY_LOCAL_MACHINE, ...), open with whatever the token may do.
    std::expected<RegKey, Win32Error> root(Hive hive, View view = View::Bit64);
    //! Opens `path` below a root with `access` (view flags in it choose the view).
    std::expected<RegKey, Win32Error> open_key(Hive hive, std::string_view path, AccessMask access);
    //! Opens or creates `path` below a root; `created` tells which happened.
    std::expected<RegKey, Win32Error> create_key(Hive hive, std::string_view path, AccessMask access,
                                                 bool* created = nullptr);

    //! All or nothing: while a Transaction lives, this store's changes (from any key) belong to it;
    //! other threads using the store wait. Destroyed without commit() it rolls back.
    class Transaction {
    public:
        Transaction(Transaction&& other) noexcept;
        ~Transaction();
        std::expected<void, Win32Error> commit();

    private:
        friend class RegistryStore;
        explicit Transaction(RegistryStore* store);
        RegistryStore* store_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool active_ = true;
    };
    std::expected<Transaction, Win32Error> begin_transaction();

    //! Whether the store can be read at all, after one short wait for another process's lock:
    //! 32 locked, 1015 damaged or not a registry, 1016 other failures.
    std::expected<void, Win32Error> check_readable();

private:
    friend class RegKey;
    friend struct StoreAccess;
    RegistryStore(sqlite3* db, Token token);
    sqlite3* db_;
    Token token_;
    std::recursive_mutex mutex_;
    int transaction_depth_ = 0;  //!< open transactions and savepoints, guarded by mutex_
};

//! An open key. Holds the rights granted at open; each operation needs the matching right
//! (values: KEY_QUERY_VALUE / KEY_SET_VALUE, enumeration: KEY_ENUMERATE_SUB_KEYS,
//! security: READ_CONTROL / WRITE_DAC / WRITE_OWNER) and fails with 5 without it.
class RegKey {
public:
    //! "HKEY_LOCAL_MACHINE\SOFTWARE\X" as asked for (the view's redirection is not shown).
    std::string path() const;
    Hive hive() const { return hive_; }
    View view() const { return view_; }
    AccessMask granted() const { return granted_; }

    std::expected<RegKey, Win32Error> open(std::string_view subkey, AccessMask access) const;
    std::expected<RegKey, Win32Error> create(std::string_view subkey, AccessMask access,
                                             bool* created = nullptr) const;

    std::expected<std::vector<std::string>, Win32Error> enum_subkeys() const;
    std::expected<std::vector<RegValue>, Win32Error> enum_values() const;
    std::expected<RegValue, Win32Error> query_value(std::string_view name) const;

    //! REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ (strings joined by "\n"), trailing NULs
    //! dropped. Other types: 222.
    std::expected<std::string, Win32Error> read_string(std::string_view name) const;
    std::expected<std::vector<std::string>, Win32Error> read_multi_string(std::string_view name) const;
    //! REG_DWORD of exactly 4 bytes (other sizes: 13; other types: 222).
    std::expected<std::uint32_t, Win32Error> read_dword(std::string_view name) const;
    std::expected<std::uint64_t, Win32Error> read_qword(std::string_view name) const;

    std::expected<void, Win32Error> set_value(std::string_view name, ValueType type,
                                              std::vector<std::uint8_t> data) const;
    std::expected<void, Win32Error> set_string(std::string_view name, std::string_view text,
                                               ValueType type = ValueType::Sz) const;
    std::expected<void, Win32Error> set_multi_string(std::string_view name,
                                                     const std::vector<std::string>& strings) const;
    std::expected<void, Win32Error> set_dword(std::string_view name, std::uint32_t value) const;
    std::expected<void, Win32Error> set_qword(std::string_view name, std::uint64_t value) const;
    std::expected<void, Win32Error> delete_value(std::string_view name) const;

    //! Deletes a subkey that has no subkeys of its own (else 5, as RegDeleteKey). Needs DELETE on it.
    std::expected<void, Win32Error> delete_subkey(std::string_view subkey) const;
    //! Deletes a subkey with everything below it, all or nothing. An empty name deletes this
    //! key's contents (subkeys and values) but keeps the key, as RegDeleteTree does.
    std::expected<void, Win32Error> delete_tree(std::string_view subkey) const;

    //! This key and every key below it as this handle sees them (HKCR merged as enumeration
    //! merges it), each with its values; the key itself first, as "". Needs KEY_READ on each.
    std::expected<std::vector<RegTreeKey>, Win32Error> read_tree() const;
    //! Reads the tree as read_tree() does, hands it to `accept`, and when it accepts, deletes the
    //! key this handle names with everything below it: the opened key, never one that took its
    //! name since (1018 once it is gone). Answers false, deleting nothing, when `accept` declines.
    //! Needs KEY_READ, KEY_SET_VALUE and DELETE on the handle.
    //! The SQLite store reads and deletes in one transaction, so no write falls between the two.
    //! The Windows registry keeps no transaction Wine and current Windows share: the tree is read
    //! and deleted through the same handle back to back, which narrows the gap but cannot close it.
    std::expected<bool, Win32Error> delete_tree_if(const std::function<bool(const std::vector<RegTreeKey>&)>& accept) const;

    std::expected<SecurityDescriptor, Win32Error> security() const;
    //! Writes the parts named by `info` (security_info flags).
    std::expected<void, Win32Error> set_security(std::uint32_t info, const SecurityDescriptor& descriptor) const;

private:
    friend class RegistryStore;
    friend struct StoreAccess;
    std::shared_ptr<RegistryStore> store_;
    Hive hive_ = Hive::LocalMachine;
    View view_ = View::Bit64;
    std::vector<std::string> path_;  //!< logical components below the root
    std::int64_t id_ = 0;             //!< the key this handle names
    std::int64_t merged_id_ = 0;      //!< HKCR: the machine-side key behind a user-side one
    AccessMask granted_ = 0;
    std::shared_ptr<void> native_;    //!< Win32: the open HKEY, closed with the last copy
};

//! The machine's registry store (profile `registry`), acting as the current token.
std::expected<std::shared_ptr<RegistryStore>, Win32Error> machine_registry();
//! The machine's store, checked with check_readable(): the scans call it first, so an unreadable
//! registry is one prompt error instead of a wait per key and an empty result.
std::expected<void, Win32Error> check_machine_registry();
//! Shorthands over machine_registry().
std::expected<RegKey, Win32Error> open_key(Hive hive, std::string_view path, AccessMask access);
std::expected<RegKey, Win32Error> create_key(Hive hive, std::string_view path, AccessMask access);
//! The same with the view named instead of given as a KEY_WOW64_* flag.
inline AccessMask with_view(AccessMask access, View view)
{
    return (access & ~(access::kKeyWow64_32Key | access::kKeyWow64_64Key)) |
           (view == View::Bit32 ? access::kKeyWow64_32Key : access::kKeyWow64_64Key);
}
inline std::expected<RegKey, Win32Error> open_key(Hive hive, std::string_view path, View view, AccessMask access)
{
    return open_key(hive, path, with_view(access, view));
}

namespace registry_detail {
//! Splits "A\B\C" as both implementations do: a leading backslash, an empty piece or one longer
//! than 255 characters is a bad path (161); a trailing backslash is tolerated.
std::expected<std::vector<std::string>, Win32Error> split_path(std::string_view path);
}  // namespace registry_detail

}  // namespace tolvaskern::platform
