// The built-in plugins of the host. Each registers its operations with the router.
#pragma once

namespace tolvaskern::host {

//! The product's name, version and identifier, as the window title and about box show them.
inline constexpr const char* kAppName = "tolvaskern";
inline constexpr const char* kAppVersion = "2.20.2";
inline constexpr const char* kAppIdentifier = "com.tolvaskern.tolvaskern";

//! "plugin:app|version", "plugin:app|name", "plugin:app|identifier".
void register_app_plugin();

}  // namespace tolvaskern::host
