// Wiring of the host to the machine: the opener's handler, the asset protocol's file access,
// and what the desktop modes need from start-up (the web view's data folder, the setup step).
#pragma once

#include "host/desktop.h"

#include <optional>
#include <string>

namespace tolvaskern::host {

//! Registers the opener plugin and gives the host its platform services. Call once at start-up.
void install_host_services();

//! The desktop options of this run: the web-view data folder start-up prepared (a Windows
//! path, none on an installed run), turned into a host path for the web view.
DesktopOptions desktop_options(const std::optional<std::string>& webview_data_folder);

}  // namespace tolvaskern::host
