// The desktop modes on Windows. There is no window program of our own: without flags the
// interface is served on the loopback bridge and shown in Microsoft Edge's app mode (a window
// without the browser's tabs and address bar) whose closing ends the program; without Edge it
// opens in the user's default browser. Ctrl+C, Ctrl+Break and closing the console stop the bridge.
#include "host/desktop.h"
#include "platform/win32/win_text.h"

#include "host/http_bridge.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "runtime.h"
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
#include <optional>
#include <thread>
#include <vector>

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

// The file at `path` when it is one (not a folder).
bool is_file(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Edge's App Paths registration, the user's before the machine's (the shell's own order), in
// either registry view; then the folders its installers use.
std::optional<std::wstring> find_edge()
{
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) continue;
            wchar_t value[MAX_PATH * 2];
            DWORD size = sizeof value;
            // An expandable string is expanded and then counts as a plain one.
            LSTATUS read = RegGetValueW(opened, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
            RegCloseKey(opened);
            if (read != ERROR_SUCCESS) continue;
            std::wstring path = value;
            // Some installers write the path quoted.
            if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
            if (is_file(path)) return path;
        }
    }
    using platform::KnownFolder;
    for (auto folder : {KnownFolder::ProgramFilesX86, KnownFolder::ProgramFiles, KnownFolder::LocalAppData}) {
        auto base = platform::known_folder_path(folder);
        if (!base) continue;
        auto path = wide(*base + "\\Microsoft\\Edge\\Application\\msedge.exe");
        if (is_file(path)) return path;
    }
    return std::nullopt;
}

// Edge's profile is the web view's data folder: the portable folder's window subfolder, else the
// folder the web view runtime keeps for the application under the local application data.
std::optional<std::string> edge_profile_folder(const DesktopOptions& options)
{
    // The one window's label (the application context configures only "main").
    if (options.webview_data_folder) return *options.webview_data_folder + "\\main";
    auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    if (!local) return std::nullopt;
    return *local + "\\" + std::string(runtime::kAppIdentifier) + "\\EBWebView";
}

BOOL CALLBACK close_window_of_process(HWND window, LPARAM process_id)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process_id) && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// The bridge stopped first (an exit call): the window would show a dead page, so it is closed,
// gently at first so that Edge writes its profile, then for good.
void close_edge(HANDLE process, DWORD process_id)
{
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return;
    EnumWindows(close_window_of_process, static_cast<LPARAM>(process_id));
    if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) TerminateProcess(process, 0);
}

//! How the interface reaches the user once the bridge serves it.
enum class Presentation {
    AddressOnly,  //!< --serve: the address is printed, nothing is opened
    AppWindow,    //!< no flags: Edge's app window, else the default browser
};

// Starts Edge's app window on the address; none when Edge is missing or does not start.
std::optional<PROCESS_INFORMATION> open_edge_window(const std::string& url, const DesktopOptions& options)
{
    auto edge = find_edge();
    if (!edge) return std::nullopt;
    std::vector<std::string> arguments{"--app=" + url};
    if (auto profile = edge_profile_folder(options)) arguments.push_back("--user-data-dir=" + *profile);
    arguments.push_back("--no-first-run");
    arguments.push_back("--no-default-browser-check");
    std::wstring command_line = L"\"" + *edge + L"\"";
    for (const auto& argument : arguments) command_line += L" " + wide(platform::quote_windows_argument(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(edge->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        LOG_WARN(log_target, "Microsoft Edge could not be started (error {})", GetLastError());
        return std::nullopt;
    }
    CloseHandle(started.hThread);
    LOG_INFO(log_target, "showing the interface in Microsoft Edge (process {})", started.dwProcessId);
    return started;
}

int serve_bridge(std::uint16_t port, const DesktopOptions& options, Presentation presentation)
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
    std::optional<PROCESS_INFORMATION> edge;
    std::thread edge_waiter;
    if (presentation == Presentation::AppWindow) {
        edge = open_edge_window(bridge->url(), options);
        if (edge) {
            // Edge runs one browser process per profile, which ends when its last window closes.
            edge_waiter = std::thread([process = edge->hProcess, bridge] {
                WaitForSingleObject(process, INFINITE);
                bridge->stop();
            });
        } else {
            std::fputs("tolvaskern: Microsoft Edge was not found; opening the interface in the default browser\n",
                       stdout);
            std::fflush(stdout);
            open_in_default_browser(bridge->url());
        }
    }
    bridge->wait();
    if (edge) {
        close_edge(edge->hProcess, edge->dwProcessId);
        edge_waiter.join();
        CloseHandle(edge->hProcess);
    }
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
    return serve_bridge(port, options, Presentation::AddressOnly);
}

int serve_without_window(const DesktopOptions& options)
{
    return serve_bridge(default_bridge_port, options, Presentation::AppWindow);
}

}  // namespace tolvaskern::host
