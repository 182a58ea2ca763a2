// The application context: the program's identity, its one window and the framework settings,
// fixed when the program is built. The window and the bridge read it; nothing changes it
// except start-up, which may take window creation into its own hands.
#pragma once

#include "host/plugins.h"
#include "support/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::host {

struct WindowConfig {
    std::string label = "main";
    bool create = true;           //!< false: start-up creates the window itself
    std::string url = "index.html";
    std::string title = "柯岚舟";
    int width = 820;               //!< logical pixels, inner size
    int height = 690;
    int min_width = 820;
    int min_height = 690;
    bool center = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = false;      //!< the interface draws its own title bar
    bool transparent = false;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    std::optional<std::string> data_directory;  //!< the web view's data folder, when start-up sets one
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    json plugins;                  //!< per-plugin configuration
};

//! The context as built; pure constants.
AppContext build_app_context();

}  // namespace tolvaskern::host
