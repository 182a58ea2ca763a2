/*
 * Chooses the profile by elevation: an elevated run gets a new folder that the returned profile
 * owns, any other run a bare path with no owner.
 */
#include "host/win32/edge_profile.h"

#include "platform/known_folders.h"
#include "platform/security.h"
#include "runtime.h"
#include "support/log.h"
#include "support/os_error.h"

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::desktop";

}  // namespace

std::optional<EdgeProfile> edge_profile_for_this_run(const std::optional<std::string>& webview_data_folder)
{
    if (platform::is_process_elevated()) {
        auto made = cleaner::ToolFolder::make();
        if (!made) {
            LOG_WARN(log_target, "no profile folder only administrators write could be made: {}", describe_os_error(made.error()));
            // No fall back to the paths below: without a profile the elevated caller opens no Edge
            // window.
            return std::nullopt;
        }
        EdgeProfile profile{made->path(), std::nullopt};
        // The path was read first, since this move gives the folder away.
        profile.folder.emplace(std::move(*made));
        return profile;
    }
    // The one window's label (the application context configures only "main").
    if (webview_data_folder) return EdgeProfile{*webview_data_folder + "\\main", std::nullopt};
    auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    // Milder than the elevated case: Edge still starts, only without --user-data-dir.
    if (!local) return std::nullopt;
    return EdgeProfile{*local + "\\" + std::string(runtime::kAppIdentifier) + "\\EBWebView", std::nullopt};
}

}  // namespace tolvaskern::host
