// The machine's own registry store, opened once per path and token: on Linux the database the
// profile names, on Windows the system's registry (which has no path). Kept apart from the store
// so the store can be used without a profile.
#include "platform/machine.h"
#include "platform/registry.h"

#include <mutex>

namespace tolvaskern::platform {

std::expected<std::shared_ptr<RegistryStore>, Win32Error> machine_registry()
{
    static std::mutex mutex;
    static std::shared_ptr<RegistryStore> cached;
    static std::string cached_path;
    auto profile = machine();
    auto token = current_token();
    std::lock_guard lock(mutex);
    // Tests install new profiles; a changed path or token means a different machine.
    if (cached && cached_path == profile->registry && cached->token().user_sid == token.user_sid &&
        cached->token().elevated == token.elevated)
        return cached;
    auto store = RegistryStore::open(profile->registry, token);
    if (!store) return std::unexpected(store.error());
    cached = *store;
    cached_path = profile->registry;
    return cached;
}

std::expected<void, Win32Error> check_machine_registry()
{
    auto store = machine_registry();
    if (!store) return std::unexpected(store.error());
    return (*store)->check_readable();
}

}  // namespace tolvaskern::platform
