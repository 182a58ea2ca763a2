// reg.exe for the Windows test run: export and import as the Linux stand-in (tools/reg) does
// them, on the registry the starting test sees. A fixture's scratch registry is a redirect of
// the test process alone; the profile it shares with children names the scratch key, and this
// tool redirects its own roots to it first.
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/win32/win_text.h"
#include "support/log.h"
#include "support/win32/scratch_registry.h"
#include "reg/reg_command.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolvaskern;
using namespace tolvaskern::platform;
using reg_command::fail;

int file_error(Win32Error code)
{
    switch (code) {
    case win32::kFileNotFound:
    case win32::kPathNotFound: return fail("The system cannot find the path specified.");
    case win32::kAccessDenied: return fail("Access is denied.");
    default: return fail("The system cannot write to the specified device.");
    }
}

const reg_command::Files kFiles{
    .exists = [](const std::string& path) { return path_exists(path); },
    .read = [](const std::string& path) -> std::optional<std::string> {
        auto bytes = read_file(path);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    },
    .write = [](const std::string& path, const std::string& bytes) {
        auto written = write_file(path, bytes);
        return written ? 0 : file_error(written.error());
    },
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    log::init_from_env();
    std::vector<HKEY> scratch;
    const auto profile = machine();
    const auto& document = profile->document;
    if (auto field = document.find(test_support::kScratchRegistryField);
        field != document.end() && field->is_string()) {
        if (test_support::redirect_to_scratch(win::wide(field->get<std::string>()), scratch) != ERROR_SUCCESS)
            return fail("Error accessing the registry.");
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::narrow(argv[i]));
    int code = reg_command::run(args, kFiles);
    test_support::end_scratch_redirect(scratch);
    return code;
}
