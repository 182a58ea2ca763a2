// The desktop modes of start-up: the window when a display exists, and the loopback bridge
// (`--serve [--port N]`, or the fallback without a display).
#pragma once

#include "host/app_context.h"
#include "host/interface_port.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::host {

//! The window, which only the executable links; it registers itself here.
struct WindowRunner {
    std::function<bool()> display_available;
    std::function<int(const WindowConfig&)> run;
};
void set_window_runner(WindowRunner runner);
//! Whether a window has registered itself in this process.
bool window_linked();

//! The window's libraries are heavy to load, so the main executable leaves them to a window
//! program beside it ("tolvaskern-window"): this replaces the process with that program,
//! same arguments. Returns only when there is none or it cannot start.
void exec_window_program(char** argv);

//! Builds the context on a thread of its own with an 8 MiB stack and waits for it; ends the
//! process with status 101 when that thread cannot be made.
AppContext build_app_context_on_large_stack();

struct DesktopOptions {
    //! The portable web-view data folder as a host path; the window's data goes to <folder>/<label>.
    std::optional<std::string> webview_data_folder;
    std::function<void()> setup;                     //!< runs once the host is up (wallpaper scope, ...)
    //! Where a start without flags keeps the user's own port for the interface.
    PortMemory port_memory;
};

//! Serves the interface on 127.0.0.1:`port` until SIGINT, SIGTERM or an exit call; prints the
//! URL with its token on standard output. Returns the exit code.
int serve(std::uint16_t port, const DesktopOptions& options);

//! The usage's lines that differ by platform: the start without flags, and the environment
//! variables only this platform reads (may be empty). Each line ends in a line feed.
std::string_view desktop_usage();
std::string_view platform_environment_usage();

//! A start without flags while another one runs in this session: asks that one to show its
//! interface and answers true, and this start then ends. False when this start is the one that
//! runs (from then on it answers such requests); always false on Linux.
bool show_running_instance();
//! This start no longer answers second starts (it is ending); nothing when it did not.
void release_running_instance();

//! No flags: the window when a display is available; otherwise serve_without_window().
int run_desktop(const DesktopOptions& options);
//! Each platform's desktop mode without a window: on Linux it says so and serves, or prints the
//! address of this user's copy that serves already; on Windows it serves and opens the interface
//! in the default browser. Both serve on the port the user's starts keep (interface_port.h).
int serve_without_window(const DesktopOptions& options);

}  // namespace tolvaskern::host
