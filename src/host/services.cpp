#include "host/services.h"

#include "host/opener.h"
#include "host/router.h"
#include "platform/drive_map.h"
#include "platform/shell.h"
#include "support/log.h"
#include "support/os_error.h"

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::services";

}  // namespace

void install_host_services()
{
    set_url_opener([](const std::string& url) -> std::expected<void, std::string> {
        auto opened = platform::open_with_default(url);
        if (!opened)
            return std::unexpected(describe_os_error(opened.error()));
        return {};
    });
    register_plugin("opener", "open_url", [](const json& args, Origin) { return open_url(args); });
}

DesktopOptions desktop_options(const std::optional<std::string>& webview_data_folder)
{
    DesktopOptions options;
    if (const auto& folder = webview_data_folder) {
        auto host_folder = platform::to_host_path(*folder);
        if (host_folder)
            options.webview_data_folder = *host_folder;
        else
            LOG_WARN(log_target, "web view data folder {} has no host path: {}", *folder,
                     describe_os_error(host_folder.error()));
    }
    return options;
}

}  // namespace tolvaskern::host
