/*
 * Connects the host's opener, asset protocol and desktop options to the platform and data
 * directory functions. install_host_services() hands over callbacks that the host calls later,
 * turning system errors into the texts it expects. desktop_options() fills in the web view's
 * folder and adds callbacks for the setup step and the remembered port. Failures in preparing the
 * folder or saving the port are logged and do not stop the start.
 */
#include "host/services.h"

#include "data_dir/interface_port.h"
#include "data_dir/wallpaper.h"
#include "host/asset_protocol.h"
#include "host/opener.h"
#include "host/router.h"
#include "platform/drive_map.h"
#include "platform/explorer.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "support/log.h"
#include "support/os_error.h"

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::services";

}  // namespace

void install_host_services()
{
    // The opener gets no check of its own here: open_url() has refused other kinds of link before
    // it calls this.
    set_url_opener([](const std::string& url) -> std::expected<void, std::string> {
        auto opened = platform::open_with_default(url);
        if (!opened)
            return std::unexpected(platform::describe_show_failure(opened.error()));
        return {};
    });
    register_plugin("opener", "open_url", [](const json& args, Origin) { return open_url(args); });

    FileAccess access;
    // Gives the path as the system finally resolves it, or the system's error as text.
    access.canonical = [](const std::string& path) -> std::expected<std::string, std::string> {
        auto final = platform::final_path(path);
        if (!final)
            return std::unexpected(describe_os_error(final.error()));
        return *final;
    };
    // This callback has no way to report an error; its answer is a plain yes or no.
    access.is_regular_file = [](const std::string& path) { return platform::is_regular_file(path); };
    access.read = [](const std::string& path) -> std::expected<std::string, std::string> {
        auto bytes = platform::read_file(path);
        if (!bytes)
            return std::unexpected(describe_os_error(bytes.error()));
        // The whole file is returned as one string, so its size is held in memory.
        return *bytes;
    };
    set_file_access(std::move(access));
}

DesktopOptions desktop_options(const std::optional<std::string>& webview_data_folder)
{
    DesktopOptions options;
    // Without a folder the option keeps its default; the same happens when the path cannot be
    // converted, apart from the warning.
    if (const auto& folder = webview_data_folder) {
        auto host_folder = platform::to_host_path(*folder);
        if (host_folder)
            options.webview_data_folder = *host_folder;
        else
            LOG_WARN(log_target, "web view data folder {} has no host path: {}", *folder,
                     describe_os_error(host_folder.error()));
    }
    // The asset protocol's scope lives in memory: the installed wallpaper is allowed again.
    options.setup = [] { data_dir::restore_wallpaper_scope(); };
    // recall and remember are a pair: the port saved by one run is what recall reads in a later
    // one. Both go to the data directory when called, not while the options are built.
    options.port_memory.recall = [] { return data_dir::read_interface_port(); };
    options.port_memory.remember = [](std::uint16_t port) {
        // Not kept, the port serves this run only: the next start chooses again.
        if (auto saved = data_dir::save_interface_port(port); !saved)
            LOG_WARN(log_target, "the interface's own port {} could not be remembered: {}", port, saved.error());
        else
            LOG_INFO(log_target, "the interface's own port {} is remembered", port);
    };
    return options;
}

}  // namespace tolvaskern::host
