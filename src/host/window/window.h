// The desktop window: GTK 3 and WebKitGTK, frameless, serving the embedded interface on one
// secure custom-scheme origin ("tolvaskern://localhost/"). Calls arrive through a script-message
// handler and are routed off the GTK main loop; answers and events go back by evaluating script.
// Only the executable links this (built with TOLVASKERN_HAVE_WINDOW).
#pragma once

#include "host/app_context.h"

namespace tolvaskern::host::window {

//! True when GTK can open the display.
bool display_available();

//! Opens the window from its configuration and runs the main loop until it closes or the
//! process is asked to exit; returns the exit code.
int run(const WindowConfig& config);

}  // namespace tolvaskern::host::window
