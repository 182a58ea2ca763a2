// The desktop modes on Linux: the window program beside the executable, and the loopback
// bridge stopped by SIGINT or SIGTERM.
#include "host/desktop.h"

#include "host/http_bridge.h"
#include "host/linux/running_copy.h"
#include "platform/current_process.h"
#include "support/log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

namespace {

// Signals are taken by one thread, which stops the bridge; every other thread keeps them
// blocked. Before the bridge's threads start, so that they inherit the mask.
sigset_t block_stop_signals()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

// Serves on a started bridge until a stop signal or an exit call. The bridge is shared with the
// signal thread, which may outlive this call when an exit call ends it.
int serve_started(const std::shared_ptr<HttpBridge>& bridge_owner, const sigset_t& stop_signals,
                  const DesktopOptions& options)
{
    HttpBridge& bridge = *bridge_owner;
    // No address is printed before the bridge answers on it; the question spends no token.
    if (auto answering = bridge.check_answering(bridge_answer_wait); !answering) {
        bridge.stop();
        std::fprintf(stderr, "tolvaskern: %s\n", answering.error().c_str());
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
    // Nobody stopped it: the address printed leads nowhere any more, which is no success.
    if (auto fault = bridge.fault()) {
        std::fprintf(stderr, "tolvaskern: %s\n", fault->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int serve(std::uint16_t port, const DesktopOptions& options)
{
    const sigset_t stop_signals = block_stop_signals();
    BridgeOptions bridge_options{port, {}};
    bridge_options.address_use = address_use_for_this_run();
    auto bridge = std::make_shared<HttpBridge>(std::move(bridge_options));
    if (auto started = bridge->start(); !started) {
        std::fprintf(stderr, "tolvaskern: %s\n", started.error().c_str());
        return 1;
    }
    return serve_started(bridge, stop_signals, options);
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
    // The window program keeps its own rules; a start without a display hands over to this
    // user's copy that serves already (serve_without_window).
    return false;
}

void release_running_instance() {}

int serve_without_window(const DesktopOptions& options)
{
    // This user's copy that already serves gives its address, which is all this start would do.
    RunningCopy running_copy(running_copy_name(::getuid()));
    if (auto claim = running_copy.claim(); claim.running_url) {
        std::printf("tolvaskern: the interface is already served; open %s\n", claim.running_url->c_str());
        std::fflush(stdout);
        return 0;
    }
    std::fputs("tolvaskern: no display available; serving the interface on loopback instead\n", stdout);
    const sigset_t stop_signals = block_stop_signals();
    auto [bridge, choice, failure] = start_bridge_on_interface_port(options.port_memory);
    if (!bridge) {
        if (choice.result == BindResult::Taken)
            std::fprintf(stderr, "tolvaskern: %s\n", no_port_text(choice.port).c_str());
        else
            std::fprintf(stderr, "tolvaskern: %s\n", failure.c_str());
        return 1;
    }
    // Each later start gets an address of its own, which an elevated run lets buy the session once.
    running_copy.answer_with([owner = bridge] { return owner->new_url(); });
    return serve_started(bridge, stop_signals, options);
}

}  // namespace tolvaskern::host
