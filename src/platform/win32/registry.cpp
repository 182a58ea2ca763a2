// The registry through advapi32. The store is the machine's own registry: there is no database
// to open, and the token only describes who the process is (the system checks access itself).
// Keys are HKEY handles shared by every copy of a RegKey and closed with the last.
//
// The real registry offers no all-or-nothing batch that Wine and current Windows both keep
// (registry transactions are deprecated and absent under Wine): a Transaction here serialises
// the store's batches, and changes made before a rollback stay.
#include "platform/reg_file.h"
#include "platform/win32/win_text.h"
#include "platform/registry.h"

#include "platform/machine.h"
#include "support/log.h"
#include "support/text.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>

namespace tolvaskern::platform {
namespace {

constexpr std::string_view kLog = "tolvaskern_lib::platform::registry";
constexpr Win32Error kBadPathname = 161;  // ERROR_BAD_PATHNAME

using win::wide;

std::string narrow(const wchar_t* text, std::size_t size)
{
    return win::narrow(std::wstring_view(text, size));
}

HKEY predefined(Hive hive)
{
    switch (hive) {
    case Hive::ClassesRoot: return HKEY_CLASSES_ROOT;
    case Hive::CurrentUser: return HKEY_CURRENT_USER;
    case Hive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Hive::Users: return HKEY_USERS;
    }
    return HKEY_LOCAL_MACHINE;
}

std::wstring joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '\\';
        text += part;
    }
    return wide(text);
}

REGSAM sam_for(AccessMask access, View view)
{
    auto sam = static_cast<REGSAM>(with_view(access, view));
#ifdef _WIN64
    // A 64-bit program sees the 64-bit view unasked, so the flag is left off: Wine takes an HKCR
    // opened with it from the machine's own classes, past a RegOverridePredefKey redirect.
    if (view != View::Bit32) sam &= ~static_cast<REGSAM>(KEY_WOW64_64KEY);
#endif
    return sam;
}

std::shared_ptr<void> own(HKEY key)
{
    return std::shared_ptr<void>(key, [](void* handle) { RegCloseKey(static_cast<HKEY>(handle)); });
}

HKEY handle(const std::shared_ptr<void>& native) { return static_cast<HKEY>(native.get()); }

std::expected<void, Win32Error> check(LSTATUS status)
{
    if (status != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(status));
    return {};
}

struct LocalText {
    wchar_t* text = nullptr;
    ~LocalText() { LocalFree(text); }
};

}  // namespace

// Builds keys from handles; a friend of both classes, as in the other implementation.
struct StoreAccess {
    static RegKey make(const std::shared_ptr<RegistryStore>& store, Hive hive, View view,
                       std::vector<std::string> path, AccessMask granted, std::shared_ptr<void> native)
    {
        RegKey key;
        key.store_ = store;
        key.hive_ = hive;
        key.view_ = view;
        key.path_ = std::move(path);
        key.granted_ = granted;
        key.native_ = std::move(native);
        return key;
    }

    static std::expected<RegKey, Win32Error> open(const std::shared_ptr<RegistryStore>& store, HKEY parent,
                                                  Hive hive, View view, std::vector<std::string> base,
                                                  std::string_view subkey, AccessMask access)
    {
        auto parts = registry_detail::split_path(subkey);
        if (!parts) return std::unexpected(parts.error());
        view = view_from_access(access, view);
        HKEY opened = nullptr;
        if (auto ok = check(RegOpenKeyExW(parent, joined(*parts).c_str(), 0, sam_for(access, view), &opened)); !ok)
            return std::unexpected(ok.error());
        base.insert(base.end(), parts->begin(), parts->end());
        return make(store, hive, view, std::move(base), granted_for(access), own(opened));
    }

    static std::expected<RegKey, Win32Error> create(const std::shared_ptr<RegistryStore>& store, HKEY parent,
                                                    Hive hive, View view, std::vector<std::string> base,
                                                    std::string_view subkey, AccessMask access, bool* created)
    {
        auto parts = registry_detail::split_path(subkey);
        if (!parts) return std::unexpected(parts.error());
        view = view_from_access(access, view);
        HKEY opened = nullptr;
        DWORD disposition = 0;
        if (auto ok = check(RegCreateKeyExW(parent, joined(*parts).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            sam_for(access, view), nullptr, &opened, &disposition));
            !ok)
            return std::unexpected(ok.error());
        if (created) *created = disposition == REG_CREATED_NEW_KEY;
        base.insert(base.end(), parts->begin(), parts->end());
        return make(store, hive, view, std::move(base), granted_for(access), own(opened));
    }

    static AccessMask granted_for(AccessMask access)
    {
        access &= ~(access::kKeyWow64_32Key | access::kKeyWow64_64Key);
        // What MAXIMUM_ALLOWED obtained is the system's to know; the calls fail with 5 on their own.
        if (access & access::kMaximumAllowed) return access::kKeyAllAccess;
        return map_generic_key_rights(access);
    }
};

// ---- RegistryStore ------------------------------------------------------------------------

RegistryStore::RegistryStore(sqlite3* db, Token token) : db_(db), token_(std::move(token)) {}

RegistryStore::~RegistryStore() = default;

std::expected<std::shared_ptr<RegistryStore>, Win32Error> RegistryStore::open(const std::string&, Token token)
{
    // The machine's registry is always there: the path names no database on Windows.
    return std::shared_ptr<RegistryStore>(new RegistryStore(nullptr, std::move(token)));
}

std::expected<RegKey, Win32Error> RegistryStore::root(Hive hive, View view)
{
    // A predefined key is a pseudo-handle: nothing to close.
    std::shared_ptr<void> native(predefined(hive), [](void*) {});
    return StoreAccess::make(shared_from_this(), hive, view, {}, access::kKeyAllAccess, std::move(native));
}

std::expected<RegKey, Win32Error> RegistryStore::open_key(Hive hive, std::string_view path, AccessMask access)
{
    return StoreAccess::open(shared_from_this(), predefined(hive), hive, View::Bit64, {}, path, access);
}

std::expected<RegKey, Win32Error> RegistryStore::create_key(Hive hive, std::string_view path, AccessMask access,
                                                            bool* created)
{
    return StoreAccess::create(shared_from_this(), predefined(hive), hive, View::Bit64, {}, path, access, created);
}

RegistryStore::Transaction::Transaction(RegistryStore* store) : store_(store), lock_(store->mutex_) {}

RegistryStore::Transaction::Transaction(Transaction&& other) noexcept
    : store_(other.store_), lock_(std::move(other.lock_)), active_(other.active_)
{
    other.active_ = false;
}

RegistryStore::Transaction::~Transaction()
{
    if (!active_) return;
    --store_->transaction_depth_;
    LOG_WARN(kLog, "a registry batch stopped part-way; the changes it made so far stay");
}

std::expected<void, Win32Error> RegistryStore::Transaction::commit()
{
    if (!active_) return {};
    active_ = false;
    --store_->transaction_depth_;
    return {};
}

std::expected<RegistryStore::Transaction, Win32Error> RegistryStore::begin_transaction()
{
    Transaction tx(this);
    ++transaction_depth_;
    return tx;
}

std::expected<void, Win32Error> RegistryStore::check_readable()
{
    // The system's own hive files: reading HKLM\SOFTWARE is the whole test; a damaged hive shows
    // up there as the system's registry error.
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(status));
    RegCloseKey(opened);
    return {};
}

// ---- RegKey -------------------------------------------------------------------------------

std::string RegKey::path() const
{
    std::string text(hive_name(hive_));
    for (const auto& part : path_) text += "\\" + part;
    return text;
}

std::expected<RegKey, Win32Error> RegKey::open(std::string_view subkey, AccessMask access) const
{
    return StoreAccess::open(store_, handle(native_), hive_, view_, path_, subkey, access);
}

std::expected<RegKey, Win32Error> RegKey::create(std::string_view subkey, AccessMask access, bool* created) const
{
    return StoreAccess::create(store_, handle(native_), hive_, view_, path_, subkey, access, created);
}

std::expected<std::vector<std::string>, Win32Error> RegKey::enum_subkeys() const
{
    DWORD longest = 0;
    if (auto ok = check(RegQueryInfoKeyW(handle(native_), nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
        !ok)
        return std::unexpected(ok.error());
    std::vector<std::string> out;
    std::wstring name(std::max<DWORD>(longest, 255) + 1, L'\0');
    for (DWORD index = 0;;) {
        DWORD size = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(handle(native_), index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {  // a longer name appeared meanwhile
            name.resize(name.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(status));
        out.push_back(narrow(name.data(), size));
        ++index;
    }
    return out;
}

std::expected<std::vector<RegValue>, Win32Error> RegKey::enum_values() const
{
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (auto ok = check(RegQueryInfoKeyW(handle(native_), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &longest_name, &longest_data, nullptr, nullptr));
        !ok)
        return std::unexpected(ok.error());
    std::vector<RegValue> out;
    std::wstring name(longest_name + 1, L'\0');
    std::vector<std::uint8_t> data(std::max<DWORD>(longest_data, 1));
    for (DWORD index = 0;;) {
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LSTATUS status =
            RegEnumValueW(handle(native_), index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {  // a longer name or value appeared meanwhile
            name.resize(std::max<std::size_t>(name.size() * 2, 32768));
            data.resize(std::max<std::size_t>(data.size() * 2, data_size));
            continue;
        }
        if (status != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(status));
        out.push_back(RegValue{narrow(name.data(), name_size), static_cast<ValueType>(type),
                               std::vector<std::uint8_t>(data.begin(), data.begin() + data_size)});
        ++index;
    }
    return out;
}

std::expected<RegValue, Win32Error> RegKey::query_value(std::string_view name) const
{
    const std::wstring wname = wide(name);
    std::vector<std::uint8_t> data(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegQueryValueExW(handle(native_), wname.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(status));
        data.resize(size);
        return RegValue{std::string(name), static_cast<ValueType>(type), std::move(data)};
    }
}

std::expected<void, Win32Error> RegKey::set_value(std::string_view name, ValueType type,
                                                  std::vector<std::uint8_t> data) const
{
    return check(RegSetValueExW(handle(native_), wide(name).c_str(), 0, static_cast<DWORD>(type), data.data(),
                                static_cast<DWORD>(data.size())));
}

std::expected<void, Win32Error> RegKey::delete_value(std::string_view name) const
{
    return check(RegDeleteValueW(handle(native_), wide(name).c_str()));
}

std::expected<void, Win32Error> RegKey::delete_subkey(std::string_view subkey) const
{
    if (subkey.empty()) return std::unexpected(kBadPathname);
    auto parts = registry_detail::split_path(subkey);
    if (!parts) return std::unexpected(parts.error());
    // The system refuses a key with subkeys (5), as the header promises.
    return check(RegDeleteKeyExW(handle(native_), joined(*parts).c_str(),
                                 sam_for(0, view_) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), 0));
}

namespace {

// RegDeleteTree removes keys one at a time and stops at the first that refuses deletion, leaving
// gone what it removed before. Every key below is opened for deletion first, so that a key whose
// access list refuses it fails the call with the tree still whole.
std::expected<void, Win32Error> check_deletable_below(const RegKey& key)
{
    auto names = key.enum_subkeys();
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        auto child = key.open(name, access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue);
        if (!child) return std::unexpected(child.error());
        if (auto below = check_deletable_below(*child); !below) return below;
    }
    return {};
}

}  // namespace

std::expected<void, Win32Error> RegKey::delete_tree(std::string_view subkey) const
{
    if (subkey.empty()) {
        if (auto deletable = check_deletable_below(*this); !deletable) return deletable;
        return check(RegDeleteTreeW(handle(native_), nullptr));
    }
    auto target = open(subkey, access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue |
                                   access::kKeySetValue);
    if (!target) return std::unexpected(target.error());
    if (auto deletable = check_deletable_below(*target); !deletable) return deletable;
    if (auto emptied = check(RegDeleteTreeW(handle(target->native_), nullptr)); !emptied) return emptied;
    return delete_subkey(subkey);
}

namespace {

std::expected<void, Win32Error> read_tree_below(const RegKey& key, const std::string& below, std::vector<RegTreeKey>& out)
{
    auto values = key.enum_values();
    if (!values) return std::unexpected(values.error());
    out.push_back(RegTreeKey{below, std::move(*values)});
    auto names = key.enum_subkeys();
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        // Opened relative to this handle: a key that took the top's name since is never read.
        auto child = key.open(name, access::kKeyRead);
        if (!child) return std::unexpected(child.error());
        if (auto read = read_tree_below(*child, below.empty() ? name : below + "\\" + name, out); !read) return read;
    }
    return {};
}

}  // namespace

std::expected<std::vector<RegTreeKey>, Win32Error> RegKey::read_tree() const
{
    std::vector<RegTreeKey> tree;
    if (auto read = read_tree_below(*this, {}, tree); !read) return std::unexpected(read.error());
    return tree;
}

std::expected<bool, Win32Error> RegKey::delete_tree_if(
    const std::function<bool(const std::vector<RegTreeKey>&)>& accept) const
{
    // Checked first: RegDeleteTree on a handle without these rights still deletes the subkeys
    // (each is opened on its own) before it fails on the handle's values.
    constexpr AccessMask kRights =
        access::kDelete | access::kKeyEnumerateSubKeys | access::kKeyQueryValue | access::kKeySetValue;
    if ((granted_ & kRights) != kRights) return std::unexpected(win32::kAccessDenied);
    // Serialises with this program's own registry batches; other programs are not held back,
    // since the registry keeps no transaction Wine and current Windows share (see the header).
    std::lock_guard lock(store_->mutex_);
    auto tree = read_tree();
    if (!tree) return std::unexpected(tree.error());
    if (!accept(*tree)) return false;
    if (auto deletable = check_deletable_below(*this); !deletable) return std::unexpected(deletable.error());
    if (auto emptied = check(RegDeleteTreeW(handle(native_), nullptr)); !emptied)
        return std::unexpected(emptied.error());
    // An empty subkey name deletes the key the handle names itself (the system opens it again
    // through this handle for DELETE), not whatever key now has its name.
    if (auto deleted = check(RegDeleteKeyExW(handle(native_), L"", sam_for(0, view_) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), 0));
        !deleted)
        return std::unexpected(deleted.error());
    return true;
}

std::expected<SecurityDescriptor, Win32Error> RegKey::security() const
{
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    LSTATUS status = RegGetKeySecurity(handle(native_), kParts, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER && status != ERROR_SUCCESS)
        return std::unexpected(static_cast<Win32Error>(status));
    std::vector<std::uint8_t> raw(std::max<DWORD>(size, 1));
    for (;;) {
        size = static_cast<DWORD>(raw.size());
        status = RegGetKeySecurity(handle(native_), kParts, raw.data(), &size);
        if (status != ERROR_INSUFFICIENT_BUFFER) break;
        raw.resize(size);
    }
    if (auto ok = check(status); !ok) return std::unexpected(ok.error());
    LocalText sddl;
    ULONG length = 0;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(raw.data(), SDDL_REVISION_1, kParts, &sddl.text,
                                                              &length))
        return std::unexpected(static_cast<Win32Error>(GetLastError()));
    const std::string text = narrow(sddl.text, wcslen(sddl.text));
    auto parsed = parse_sddl(text);
    if (!parsed) LOG_WARN(kLog, "{}: security descriptor not understood: {}", path(), text);
    return parsed;
}

std::expected<void, Win32Error> RegKey::set_security(std::uint32_t info, const SecurityDescriptor& descriptor) const
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(format_sddl(descriptor)).c_str(), SDDL_REVISION_1,
                                                              &raw, nullptr))
        return std::unexpected(static_cast<Win32Error>(GetLastError()));
    auto written = check(RegSetKeySecurity(handle(native_), info & security_info::kAll, raw));
    LocalFree(raw);
    return written;
}

// ---- The machine's registry ---------------------------------------------------------------

std::expected<void, Win32Error> load_machine_registry(std::string_view text, View view)
{
    // The system decides what the writes may touch; there is no set-up account to borrow here.
    auto store = machine_registry();
    if (!store) return std::unexpected(store.error());
    return load_reg_text(**store, text, view);
}

}  // namespace tolvaskern::platform
