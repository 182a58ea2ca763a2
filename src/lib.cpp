#include "lib.h"

#include <cstdio>
#include <cstdlib>

#include "ai/config.h"
#include "commands/dispatcher.h"
#include "host/desktop.h"
#include "host/http_bridge.h"
#include "host/services.h"
#include "host/stdio.h"
#include "runtime.h"
#include "support/log.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

namespace tolvaskern {
namespace {

//! How the process talks to its caller. A new transport adds a value, a flag in
//! parse_mode() and a case in run().
enum class Mode {
    Default,  //!< no flag: the window when a display exists, else the loopback bridge
    Stdio,    //!< --stdio: JSON lines on standard input and output
    Serve,    //!< --serve [--port N]: the interface over HTTP on 127.0.0.1
    Help,     //!< --help: print the usage and exit
};

struct Options {
    Mode mode = Mode::Default;
    std::uint16_t port = host::default_bridge_port;
};

std::expected<std::uint16_t, std::string> parse_port(std::string_view text)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::unexpected("invalid port: " + std::string(text));
    return static_cast<std::uint16_t>(value);  // 0: any free port
}

std::expected<Options, std::string> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--stdio") options.mode = Mode::Stdio;
        else if (arg == "--serve") options.mode = Mode::Serve;
        else if (arg == "--help") return Options{Mode::Help};
        else if (arg == "--port" && i + 1 < argc) {
            auto port = parse_port(argv[++i]);
            if (!port) return std::unexpected(port.error());
            options.port = *port;
        }
        else return std::unexpected("unknown argument: " + std::string(arg));
    }
    return options;
}

constexpr const char* kUsage = "usage: tolvaskern [--stdio | --serve [--port N] | --help]\n";

void print_help()
{
    std::fputs(kUsage, stdout);
    std::fputs("\nModes:\n", stdout);
    std::fwrite(host::desktop_usage().data(), 1, host::desktop_usage().size(), stdout);
    std::fputs("  --stdio             JSON-line calls on standard input; answers and events on standard output\n",
               stdout);
    std::fprintf(stdout,
                 "  --serve [--port N]  the interface over HTTP on 127.0.0.1, port N (default %u, 0: any free port);\n"
                 "                      the printed URL carries the token every call needs\n",
                 unsigned{host::default_bridge_port});
    std::fputs("  --help              this text\n"
               "\n"
               "Environment:\n",
               stdout);
    std::fwrite(host::platform_environment_usage().data(), 1, host::platform_environment_usage().size(), stdout);
    std::fputs("  TOLVASKERN_LOG      log filter, a default level and per-target levels, for example\n"
               "                      \"warn,tolvaskern_lib::data_dir=debug\"; unset: errors only\n",
               stdout);
    std::fflush(stdout);
}

// What saves of a killed run left behind goes before any call: the AI settings' staging files
// carry a sealed key. The set-up step has resolved the data directory already; a --stdio run,
// which must answer its first call at once, leaves it to the first use of the AI settings.
void sweep_after_killed_runs() { ai::sweep_stale_ai_settings_staging(); }

// The host's set-up at start, then the sweep.
host::DesktopOptions start_up_options(const std::optional<std::string>& webview_data_folder)
{
    auto options = host::desktop_options(webview_data_folder);
    options.setup = [setup = std::move(options.setup)] {
        if (setup) setup();
        sweep_after_killed_runs();
    };
    return options;
}

}  // namespace

int run(int argc, char** argv)
{
    log::init_from_env();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "tolvaskern: %s\n%s", options.error().c_str(), kUsage);
        return 2;
    }
    if (options->mode == Mode::Help) {
        print_help();
        return 0;
    }
    // The window lives in its own program, so that the other modes never load its libraries.
    if (options->mode == Mode::Default && !host::window_linked()) host::exec_window_program(argv);

    // Portable marker files and the web view's own data folder, before anything else starts.
    const auto webview_data_folder = runtime::prepare_webview_data_dir();
    commands::register_all_commands();

    switch (options->mode) {
    case Mode::Stdio:
        host::install_host_services();  // the wallpaper commands admit files to the asset scope
        std::ios::sync_with_stdio(false);
        {
            int code = host::run_stdio(std::cin, std::cout);
            // Work spawned by the calls (log rotation) may still run on the detached pool workers;
            // static destructors would pull the machine profile and the pool out from under it.
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(code);
        }
    case Mode::Serve:
        host::install_host_services();
        return host::serve(options->port, start_up_options(webview_data_folder));
    case Mode::Default:
        host::install_host_services();
        return host::run_desktop(start_up_options(webview_data_folder));
    case Mode::Help:
        break;  // answered before start-up
    }
    return 0;
}

}  // namespace tolvaskern
