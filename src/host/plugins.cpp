/*
 * Answers the application's version, name and identifier as fixed strings through the router.
 */
#include "host/plugins.h"

#include "host/router.h"

namespace tolvaskern::host {

void register_app_plugin()
{
    // The handler keeps just the pointer, so the text must outlive it, as string literals do.
    auto constant = [](const char* value) {
        return [value](const json&, Origin) -> std::expected<json, std::string> { return json(value); };
    };
    register_plugin("app", "version", constant(kAppVersion));
    register_plugin("app", "name", constant(kAppName));
    register_plugin("app", "identifier", constant(kAppIdentifier));
}

}  // namespace tolvaskern::host
