#include "host/app_context.h"

namespace tolvaskern::host {

AppContext build_app_context()
{
    AppContext context;
    context.product_name = kAppName;
    context.version = kAppVersion;
    context.identifier = kAppIdentifier;
    context.windows.push_back(WindowConfig{});
    // No endpoints: the updater never finds an update source.
    context.plugins = json{{"updater", json{{"endpoints", json::array()}, {"pubkey", ""}}}};
    return context;
}

}  // namespace tolvaskern::host
