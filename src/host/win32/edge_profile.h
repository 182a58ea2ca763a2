// The profile folder Edge's app window keeps its data in (--user-data-dir). Unelevated it is the
// web view's data folder, which the user's programs may write as the user may. An elevated run's
// window must be no browser the user's programs can shape (preferences, extensions, a history
// they read the address from), so it gets a folder made new for the run where only
// administrators and SYSTEM write, held while it is in use and removed afterwards.
#pragma once

#include "cleaner/tool_folder.h"

#include <optional>
#include <string>

namespace tolvaskern::host {

struct EdgeProfile {
    std::string path;                           //!< handed to Edge
    std::optional<cleaner::ToolFolder> folder;  //!< an elevated run's own folder, removed when dropped
};

//! Unelevated: the portable web view folder's window subfolder (`webview_data_folder`\main), else
//! the folder the web view runtime keeps for the application under the local application data.
//! Elevated: a cleaner::ToolFolder (an access list granting Administrators and SYSTEM alone),
//! never the user's folders. None when it cannot be had.
std::optional<EdgeProfile> edge_profile_for_this_run(const std::optional<std::string>& webview_data_folder);

}  // namespace tolvaskern::host
