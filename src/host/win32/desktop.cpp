// The desktop modes on Windows. There is no window program of our own: without flags the
// interface is served on the loopback bridge and opened in the user's default browser.
// Ctrl+C, Ctrl+Break and closing the console stop the bridge.
#include "host/desktop.h"
#include "platform/win32/win_text.h"

#include "host/http_bridge.h"
#include "support/log.h"
#include "support/text.h"

#include <windows.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::desktop";

// The bridge the console handler stops; the handler runs on a thread the system makes.
std::mutex bridge_mutex;
std::weak_ptr<HttpBridge> running_bridge;

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        std::shared_ptr<HttpBridge> bridge;
        {
            std::lock_guard lock(bridge_mutex);
            bridge = running_bridge.lock();
        }
        if (!bridge) return FALSE;
        LOG_INFO(log_target, "console event {} received, stopping", event);
        bridge->stop();
        return TRUE;
    }
    default:
        return FALSE;
    }
}

unsigned __stdcall build_context_thread(void* out)
{
    *static_cast<AppContext*>(out) = build_app_context();
    return 0;
}

using platform::win::wide;

// The tokenised address in the default browser; a failure leaves the printed address to the user.
void open_in_default_browser(const std::string& url)
{
    // The shell may hand the address to a handler that needs COM on this thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (result > 32) return;
    LOG_WARN(log_target, "the default browser could not be opened (error {})", result);
    std::fputs("tolvaskern: the default browser could not be opened; open the address above yourself\n", stdout);
    std::fflush(stdout);
}

int serve_bridge(std::uint16_t port, const DesktopOptions& options, bool open_in_browser)
{
    auto bridge = std::make_shared<HttpBridge>(BridgeOptions{port, {}});
    if (auto started = bridge->start(); !started) {
        std::fprintf(stderr, "tolvaskern: %s\n", started.error().c_str());
        return 1;
    }
    {
        std::lock_guard lock(bridge_mutex);
        running_bridge = bridge;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    if (options.setup)
        options.setup();
    std::printf("tolvaskern: open %s\n", bridge->url().c_str());
    std::fflush(stdout);
    if (open_in_browser)
        open_in_default_browser(bridge->url());
    bridge->wait();
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(bridge_mutex);
    running_bridge.reset();
    return 0;
}

}  // namespace

void exec_window_program(char**)
{
    // The browser is the window on Windows: there is no program to hand over to.
}

AppContext build_app_context_on_large_stack()
{
    AppContext context;
    auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 8 * 1024 * 1024, build_context_thread, &context,
                                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: error %lu\n", GetLastError());
        std::exit(101);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return context;
}

int serve(std::uint16_t port, const DesktopOptions& options)
{
    return serve_bridge(port, options, false);
}

int serve_without_window(const DesktopOptions& options)
{
    return serve_bridge(default_bridge_port, options, true);
}

}  // namespace tolvaskern::host
