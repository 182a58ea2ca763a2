// The desktop mode both platforms share: the window when one has registered and a display
// exists, else each platform's way of serving without one.
#include "host/desktop.h"

#include <mutex>

namespace tolvaskern::host {

namespace {

// Function-local, because the window registers itself during static initialisation.
std::mutex& runner_mutex()
{
    static std::mutex mutex;
    return mutex;
}

WindowRunner& window_runner()
{
    static WindowRunner runner;
    return runner;
}

}  // namespace

void set_window_runner(WindowRunner runner)
{
    std::lock_guard lock(runner_mutex());
    window_runner() = std::move(runner);
}

bool window_linked()
{
    std::lock_guard lock(runner_mutex());
    return static_cast<bool>(window_runner().run);
}

int run_desktop(const DesktopOptions& options)
{
    if (show_running_instance()) return 0;
    // Once this start ends, a new one runs on its own instead of asking it.
    struct Release {
        ~Release() { release_running_instance(); }
    } release;
    AppContext context = build_app_context_on_large_stack();
    WindowRunner runner;
    {
        std::lock_guard lock(runner_mutex());
        runner = window_runner();
    }
    if (runner.run && runner.display_available && runner.display_available()) {
        WindowConfig config = context.windows.front();
        if (options.webview_data_folder) {
            // Start-up creates the window itself, with its data below the portable folder.
            config.create = false;
            config.data_directory = *options.webview_data_folder + "/" + config.label;
        }
        if (options.setup)
            options.setup();
        return runner.run(config);
    }
    return serve_without_window(options);
}

}  // namespace tolvaskern::host
