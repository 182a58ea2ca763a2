// The desktop modes on Linux: the window program beside the executable, and the loopback
// bridge stopped by SIGINT or SIGTERM.
#include "host/desktop.h"

#include "host/http_bridge.h"
#include "platform/current_process.h"
#include "support/log.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::desktop";

void* build_context_thread(void* out)
{
    *static_cast<AppContext*>(out) = build_app_context();
    return nullptr;
}

}  // namespace

void exec_window_program(char** argv)
{
    platform::exec_sibling_program("tolvaskern-window", argv);
}

AppContext build_app_context_on_large_stack()
{
    AppContext context;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, build_context_thread, &context);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failed));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    return context;
}

int serve(std::uint16_t port, const DesktopOptions& options)
{
    // Signals are taken by one thread, which stops the bridge; every other thread keeps them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Shared with the signal thread, which may outlive this call when an exit call ends it.
    auto bridge_owner = std::make_shared<HttpBridge>(BridgeOptions{port, {}});
    HttpBridge& bridge = *bridge_owner;
    if (auto started = bridge.start(); !started) {
        std::fprintf(stderr, "tolvaskern: %s\n", started.error().c_str());
        return 1;
    }
    if (options.setup)
        options.setup();
    std::printf("tolvaskern: open %s\n", bridge.url().c_str());
    std::fflush(stdout);

    std::thread([bridge_owner, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        LOG_INFO(log_target, "signal {} received, stopping", received);
        bridge_owner->stop();
    }).detach();
    bridge.wait();
    return 0;
}

std::string_view desktop_usage()
{
    return "  (no argument)       the window when a display exists, else the --serve bridge\n";
}

std::string_view platform_environment_usage()
{
    return "  TOLVASKERN_MACHINE  path of a machine profile (JSON) describing the Windows machine to run on;\n"
           "                      unset: this machine itself\n";
}

bool show_running_instance()
{
    // The window program and the --serve fallback keep their own rules: a second bridge on the
    // same port is refused with a sentence on standard error.
    return false;
}

void release_running_instance() {}

int serve_without_window(const DesktopOptions& options)
{
    std::fputs("tolvaskern: no display available; serving the interface on loopback instead\n", stdout);
    return serve(default_bridge_port, options);
}

}  // namespace tolvaskern::host
