// The desktop modes on Windows. There is no window program of our own: without flags the
// interface is served on the loopback bridge and shown in Microsoft Edge's app mode (a window
// without the browser's tabs and address bar) whose closing ends the program; without Edge it
// opens in the user's default browser, and the program ends a short while after the last page
// of it has gone. An elevated run hands its address to no browser that runs with the user's
// rights: without Edge it says so and offers the start with the user's rights instead. One such
// start runs per session: a second start has the first show its interface again and ends.
// Ctrl+C, Ctrl+Break and closing the console stop the bridge.
#include "host/desktop.h"
#include "platform/win32/win_text.h"

#include "host/elevated_advice.h"
#include "host/http_bridge.h"
#include "host/win32/edge_lookup.h"
#include "host/win32/edge_profile.h"
#include "host/port_advice.h"
#include "host/unreachable_advice.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "runtime.h"
#include "support/log.h"
#include "support/text.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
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

// In the default browser a page may take a while to come up (a browser that starts cold, a
// first-run page); once the last page has gone, a reload or a second start reopens one quickly.
constexpr auto first_page_wait = std::chrono::seconds(60);
constexpr auto unwatched_limit = std::chrono::seconds(10);

// A program without a console has only message boxes to say something.
void show_message(const std::string& text, UINT icon)
{
    MessageBoxW(nullptr, wide(text).c_str(), wide(WindowConfig{}.title).c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

// The program listening on the port, from the system's table of listening sockets; none when the
// table does not name one (a reserved port, or a system that does not tell, as Wine).
std::optional<PortHolder> find_port_holder(std::uint16_t port)
{
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD read = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the size query and the read.
    for (int round = 0; round < 3 && read == ERROR_INSUFFICIENT_BUFFER; ++round) {
        buffer.resize(size);
        read = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (read != NO_ERROR) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port || row.dwOwningPid == 0) continue;
        PortHolder holder{row.dwOwningPid, {}};
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid)) {
            wchar_t path[MAX_PATH * 2];
            DWORD length = MAX_PATH * 2;
            if (QueryFullProcessImageNameW(process, 0, path, &length)) {
                const std::string full = platform::win::narrow(std::wstring_view(path, length));
                holder.program = full.substr(full.find_last_of('\\') + 1);
            }
            CloseHandle(process);
        }
        return holder;
    }
    return std::nullopt;
}

// The tokenised address in the default browser; a failure leaves the address to the user. The
// shell layer hands it to the user's own shell when this run is elevated: the default browser is
// the user's choice, which the user's programs can change.
void open_in_default_browser(const std::string& url)
{
    auto opened = platform::open_with_default(url);
    if (opened) return;
    LOG_WARN(log_target, "the default browser could not be opened (error {})", opened.error());
    std::fputs("tolvaskern: the default browser could not be opened; open the address above yourself\n", stdout);
    std::fflush(stdout);
    show_message("无法打开默认浏览器。请在浏览器中打开以下地址：\n\n" + url, MB_ICONINFORMATION);
}

// The running desktop instance of the session holds the request event for its life; a second
// start sets it and waits for the answer event, set once the interface has been shown again.
HANDLE show_requests = nullptr;

// The session's namespace holds one user's programs, save a program started as another user
// ("Run as"): the user's SID in the name keeps that one from handing over to a copy it could not
// use, and it takes a port of its own instead (interface_port.h).
std::wstring instance_object_name(std::wstring_view what)
{
    std::wstring name = L"Local\\" + wide(runtime::kAppIdentifier) + L".";
    if (const auto user = platform::current_user_sid(); !user.empty()) name += wide(user) + L".";
    return name + std::wstring(what);
}

//! How the interface reaches the user once the bridge serves it.
enum class Presentation {
    AddressOnly,  //!< --serve: the address is printed, nothing is opened
    AppWindow,    //!< no flags: Edge's app window, else the default browser
};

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


// Starts Edge's app window on the address with the run's profile; none when Edge is missing or
// does not start.
std::optional<PROCESS_INFORMATION> open_edge_window(const std::string& url, const std::optional<EdgeProfile>& profile)
{
    auto edge = find_edge();
    if (!edge) return std::nullopt;
    std::vector<std::string> arguments{"--app=" + url};
    if (profile) arguments.push_back("--user-data-dir=" + profile->path);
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

// The elevated run could not open Edge's window: the box says so and asks whether the program is
// to start with the user's rights instead. True for Yes.
bool offer_unelevated_start()
{
    const auto question = elevated_without_edge_question(advice_language_for(GetUserDefaultUILanguage()));
    std::fputs("tolvaskern: an elevated run shows its interface only in a Microsoft Edge app window, which could not "
               "be opened\n",
               stderr);
    return MessageBoxW(nullptr, wide(question).c_str(), wide(WindowConfig{}.title).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

// The start without flags with the signed-in user's rights: Explorer starts the program file for
// the user's own shell. Called once this run has let go of the port and of second starts.
void start_unelevated()
{
    auto exe = platform::current_exe_path();
    auto started = exe ? platform::open_with_default(*exe) : std::expected<void, Win32Error>(std::unexpected(exe.error()));
    if (!started) LOG_WARN(log_target, "the program could not be started without elevation (error {})", started.error());
}

// How this run shows its interface: an elevated run only in Edge's app window with a profile of
// its own (none to be had: nothing is shown); an unelevated one also with the default browser.
struct Showing {
    bool elevated = false;
    std::optional<EdgeProfile> profile;
    bool in_browser = false;  //!< the default browser has been said to stand in for Edge
    bool in_edge = false;     //!< an app window has opened
    std::atomic<bool> start_unelevated = false;  //!< the user chose the start with their rights
};

// The interface on screen at `url`: Edge's app window when Edge starts, else unelevated a page in
// the default browser and elevated the box. Edge's own process is returned, which the caller may
// wait for; none when no window opened (the elevated run then stops once the user answered).
std::optional<PROCESS_INFORMATION> show_interface(HttpBridge& bridge, const std::string& url, Showing& showing)
{
    if (!showing.elevated || showing.profile) {
        if (auto edge = open_edge_window(url, showing.profile)) {
            showing.in_edge = true;
            return edge;
        }
    }
    if (showing.elevated) {
        showing.start_unelevated = offer_unelevated_start();
        // Declined, a window opened before stays; the run ends with it.
        if (showing.start_unelevated || !showing.in_edge) bridge.stop();
        return std::nullopt;
    }
    if (!showing.in_browser) {
        std::fputs("tolvaskern: Microsoft Edge was not found; opening the interface in the default browser\n", stdout);
        std::fflush(stdout);
        showing.in_browser = true;
    }
    bridge.expect_page();
    open_in_default_browser(url);
    return std::nullopt;
}

// The interface's server does not answer (or no longer): the line, and for a start from a
// shortcut the box, say so; the run then ends with 1.
void say_unreachable(const std::string& why, std::uint16_t port, Presentation presentation, UnreachableWhen when)
{
    std::fprintf(stderr, "tolvaskern: %s\n", why.c_str());
    std::fflush(stderr);
    if (presentation == Presentation::AppWindow)
        show_message(interface_unreachable_advice(advice_language_for(GetUserDefaultUILanguage()), port, when),
                     MB_ICONERROR);
}

// The bridge of a start without flags, on the port the user's starts keep (interface_port.h);
// none after the user has been told why there is none.
std::shared_ptr<HttpBridge> start_interface_bridge(const DesktopOptions& options)
{
    auto [bridge, choice, failure] = start_bridge_on_interface_port(options.port_memory);
    if (bridge) return bridge;
    // A start from a shortcut: no --port to pass, so the user learns what holds the port and
    // what to do, in the language of the Windows interface. The line names the port the box
    // names, not the last one tried.
    std::fprintf(stderr, "tolvaskern: %s\n",
                 choice.result == BindResult::Taken ? no_port_text(choice.port).c_str() : failure.c_str());
    if (choice.result == BindResult::Taken)
        show_message(port_taken_advice(advice_language_for(GetUserDefaultUILanguage()), choice.port,
                                       find_port_holder(choice.port)),
                     MB_ICONERROR);
    else
        show_message("无法启动界面服务：\n\n" + failure, MB_ICONERROR);
    return nullptr;
}

int serve_bridge(std::uint16_t port, const DesktopOptions& options, Presentation presentation)
{
    std::shared_ptr<HttpBridge> bridge;
    if (presentation == Presentation::AppWindow) {
        bridge = start_interface_bridge(options);
        if (!bridge) return 1;
    } else {
        BridgeOptions bridge_options{port, {}};
        bridge_options.address_use = address_use_for_this_run();
        bridge = std::make_shared<HttpBridge>(std::move(bridge_options));
        if (auto started = bridge->start(); !started) {
            std::fprintf(stderr, "tolvaskern: %s\n", started.error().c_str());
            return 1;
        }
    }
    // No address is given out, to a window or printed, before the bridge answers on it. The
    // question spends no address's token, which an elevated run's window needs once.
    if (auto answering = bridge->check_answering(bridge_answer_wait); !answering) {
        bridge->stop();
        say_unreachable(answering.error(), bridge->port(), presentation, UnreachableWhen::BeforeTheWindow);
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
    std::vector<PROCESS_INFORMATION> later_windows;  // opened for second starts
    std::mutex later_mutex;
    std::thread edge_waiter;
    std::thread request_handler;
    HANDLE handler_done = nullptr;
    Showing showing;
    if (presentation == Presentation::AppWindow) {
        // A second start that came during start-up is answered by this first window.
        if (show_requests) ResetEvent(show_requests);
        showing.elevated = platform::is_process_elevated();
        if (auto profile = edge_profile_for_this_run(options.webview_data_folder)) showing.profile.emplace(std::move(*profile));
        edge = show_interface(*bridge, bridge->url(), showing);
        if (edge) {
            // Edge runs one browser process per profile, which ends when its last window closes.
            edge_waiter = std::thread([process = edge->hProcess, bridge] {
                WaitForSingleObject(process, INFINITE);
                bridge->stop();
            });
        } else {
            // Nothing tells when the user is done with a browser tab but the page leaving.
            bridge->stop_when_unwatched(first_page_wait, unwatched_limit);
        }
        handler_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (show_requests && handler_done) {
            request_handler = std::thread([&] {
                HANDLE answers = CreateEventW(nullptr, FALSE, FALSE, instance_object_name(L"shown").c_str());
                const HANDLE waits[2] = {handler_done, show_requests};
                while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                    LOG_INFO(log_target, "a second start asks for the interface");
                    // A bridge that no longer answers (this run is ending) gets no window: the
                    // second start, unanswered, runs on its own once this one has let go.
                    if (auto answering = bridge->check_answering(bridge_answer_wait); !answering) {
                        LOG_WARN(log_target, "no window for the second start: {}", answering.error());
                        continue;
                    }
                    // Each window its own address: an elevated run's buys the session once.
                    if (auto window = show_interface(*bridge, bridge->new_url(), showing)) {
                        std::lock_guard lock(later_mutex);
                        later_windows.push_back(*window);
                    }
                    if (answers) SetEvent(answers);
                }
                if (answers) CloseHandle(answers);
            });
        }
    }
    bridge->wait();
    if (request_handler.joinable()) {
        SetEvent(handler_done);
        request_handler.join();
    }
    if (handler_done) CloseHandle(handler_done);
    // From here a new start runs on its own instead of asking this one.
    release_running_instance();
    if (edge) {
        close_edge(edge->hProcess, edge->dwProcessId);
        edge_waiter.join();
        CloseHandle(edge->hProcess);
    }
    // Edge hands a later window to the browser process of its profile and ends at once; one
    // that still runs serves no page any more.
    for (auto& window : later_windows) {
        close_edge(window.hProcess, window.dwProcessId);
        CloseHandle(window.hProcess);
    }
    SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        std::lock_guard lock(bridge_mutex);
        running_bridge.reset();
    }
    // Edge has ended: its profile folder can go.
    showing.profile.reset();
    // Nobody stopped the bridge: its window could reach it no more, which is no success.
    if (auto fault = bridge->fault()) {
        say_unreachable(*fault, bridge->port(), presentation, UnreachableWhen::WhileRunning);
        return 1;
    }
    if (showing.start_unelevated) {
        bridge.reset();  // the port is free for the start it hands over to
        start_unelevated();
        return 0;
    }
    // An elevated run that could show no window at all did not do what it was started for.
    return presentation == Presentation::AppWindow && showing.elevated && !edge ? 1 : 0;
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
    // The port is the one the user's starts keep (start_interface_bridge).
    return serve_bridge(0, options, Presentation::AppWindow);
}

std::string_view desktop_usage()
{
    return "  (no argument)       the interface in a Microsoft Edge app window, else in the default browser;\n"
           "                      while one runs, a second start shows its interface\n";
}

std::string_view platform_environment_usage()
{
    return {};
}

void release_running_instance()
{
    if (!show_requests) return;
    CloseHandle(show_requests);
    show_requests = nullptr;
}

bool show_running_instance()
{
    const auto requests_name = instance_object_name(L"show");
    // A few rounds: an instance that does not answer may have been ending, and this start then
    // becomes the instance.
    for (int round = 0; round < 3; ++round) {
        HANDLE requests = CreateEventW(nullptr, FALSE, FALSE, requests_name.c_str());
        if (!requests) return false;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            show_requests = requests;
            return false;
        }
        HANDLE answers = CreateEventW(nullptr, FALSE, FALSE, instance_object_name(L"shown").c_str());
        if (answers) ResetEvent(answers);
        // The running instance may then bring its window to the front, which Windows allows only
        // to a process the user's own start let do so.
        AllowSetForegroundWindow(ASFW_ANY);
        SetEvent(requests);
        const bool shown = answers && WaitForSingleObject(answers, 15000) == WAIT_OBJECT_0;
        if (answers) CloseHandle(answers);
        CloseHandle(requests);
        if (shown) return true;
        LOG_WARN(log_target, "the running instance did not answer");
    }
    return true;
}

}  // namespace tolvaskern::host
