// The registry half of delete-on-reboot: the NT path text and the pending list Windows keeps.
#include "platform/reboot_delete.h"

namespace tolvaskern::platform {

std::string nt_path_for_reboot(std::string_view path)
{
    if (path.starts_with("\\\\?\\UNC\\")) return "\\??\\UNC\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) return "\\??\\" + std::string(path.substr(4));
    if (path.starts_with("\\\\")) return "\\??\\UNC\\" + std::string(path.substr(2));
    return "\\??\\" + std::string(path);
}

std::expected<void, Win32Error> append_pending_delete(RegistryStore& store, std::string_view windows_path)
{
    auto tx = store.begin_transaction();
    if (!tx) return std::unexpected(tx.error());
    auto key = store.create_key(Hive::LocalMachine, kSessionManagerKey,
                                access::kKeyQueryValue | access::kKeySetValue | access::kKeyWow64_64Key);
    if (!key) return std::unexpected(key.error());
    std::vector<std::uint8_t> data;
    auto existing = key->query_value(kPendingFileRenameOperations);
    if (existing) {
        if (existing->type != ValueType::MultiSz) return std::unexpected(win32::kInvalidRegistryType);
        data = std::move(existing->data);
        // Drop the list's terminating NUL; empty destinations before it are entries and stay.
        if (data.size() % 2 != 0) data.pop_back();
        if (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0) data.resize(data.size() - 2);
    } else if (existing.error() != win32::kFileNotFound) {
        return std::unexpected(existing.error());
    }
    auto source = encode_sz(nt_path_for_reboot(windows_path));  // the path and its NUL
    data.insert(data.end(), source.begin(), source.end());
    data.insert(data.end(), {0, 0, 0, 0});  // the empty destination, then the list's end
    if (auto set = key->set_value(kPendingFileRenameOperations, ValueType::MultiSz, std::move(data)); !set) return set;
    return tx->commit();
}

}  // namespace tolvaskern::platform
