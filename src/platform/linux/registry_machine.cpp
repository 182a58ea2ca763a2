// The machine's own registry store: the database the profile names, opened once per path
// and token. Kept apart from the store so the store can be used without a profile.
#include "platform/machine.h"
#include "platform/reg_file.h"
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

std::expected<void, Win32Error> load_machine_registry(std::string_view text, View view)
{
    auto token = current_token();
    token.system = true;
    auto store = RegistryStore::open(machine()->registry, token);
    if (!store) return std::unexpected(store.error());
    return load_reg_text(**store, text, view);
}

}  // namespace tolvaskern::platform
