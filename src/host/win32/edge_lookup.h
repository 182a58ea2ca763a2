// Where Microsoft Edge is installed, for the app window the desktop start opens.
#pragma once

#include <optional>
#include <string>

namespace tolvaskern::host {

//! Edge's program file: its App Paths registration, then the folders its installers use.
//! Unelevated, the user's registration comes before the machine's (the shell's own order) and a
//! per-user install in the local application data counts. Elevated, the program would start it
//! with an administrator's rights, so only what administrators alone can write counts: the
//! machine's registration, taken as written (no variables: the user's environment is the
//! user's), and the Program Files folders.
std::optional<std::wstring> find_edge();

}  // namespace tolvaskern::host
