#include "lib.h"

#include "commands/dispatcher.h"
#include "host/stdio.h"
#include "runtime.h"
#include "support/log.h"

#include <cstdio>
#include <iostream>
#include <string_view>

namespace tolvaskern {
namespace {

//! How the process talks to its caller. A new transport adds a value, a flag in
//! parse_mode() and a case in run().
enum class Mode {
    Default,  //!< no flag: the window when a display exists (not built yet)
    Stdio,    //!< --stdio: JSON lines on standard input and output
};

struct Options {
    Mode mode = Mode::Default;
};

std::expected<Options, std::string> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--stdio") options.mode = Mode::Stdio;
        else return std::unexpected("unknown argument: " + std::string(arg));
    }
    return options;
}

}  // namespace

int run(int argc, char** argv)
{
    log::init_from_env();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "tolvaskern: %s\nusage: tolvaskern [--stdio]\n", options.error().c_str());
        return 2;
    }
    // Portable marker files and the web view's own data folder, before anything else starts.
    [[maybe_unused]] const auto webview_data_folder = runtime::prepare_webview_data_dir();
    commands::register_all_commands();

    switch (options->mode) {
    case Mode::Stdio:
        std::ios::sync_with_stdio(false);
        return host::run_stdio(std::cin, std::cout);
    case Mode::Default:
        std::fputs("tolvaskern: no window transport yet; use --stdio\n", stderr);
        return 2;
    }
    return 0;
}

}  // namespace tolvaskern
