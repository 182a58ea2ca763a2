// reg.exe for the Windows test run: export and import as the Linux stand-in (tools/reg) does
// them, on the registry the starting test sees. A fixture's scratch registry is a redirect of
// the test process alone; the profile it shares with children names the scratch key, and this
// tool redirects its own roots to it first.
//
//   reg.exe export <key> <file> [/y] [/reg:32 | /reg:64]
//   reg.exe import <file> [/reg:32 | /reg:64]
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/win32/win_text.h"
#include "support/log.h"
#include "support/win32/scratch_registry.h"

#include <windows.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolvaskern;
using namespace tolvaskern::platform;

// Export prints this to standard output, import to standard error.
constexpr std::string_view kSuccess = "The operation completed successfully.";

// What read_options found. An empty view means no /reg switch was given, and both commands then
// use the 64-bit view. When bad is set, the commands stop with a syntax error before touching a
// file or the registry.
struct Options {
    std::vector<std::string> positional;
    bool overwrite = false;
    std::optional<View> view;
    bool bad = false;
};

// Lowers ASCII letters only, whatever the locale: 'Y' (89) becomes 'y' (121), and the bytes of
// other characters stay as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// Switches may stand anywhere among the arguments, in either case, but each at most once. A
// repeated one falls through to the "/" test and sets bad, as "/reg:32 /reg:64" does. Positional
// arguments keep their case, and none can begin with "/".
Options read_options(const std::vector<std::string>& args, bool allow_overwrite)
{
    Options options;
    for (const auto& arg : args) {
        auto word = lower(arg);
        if (word == "/y" && allow_overwrite && !options.overwrite) options.overwrite = true;
        else if ((word == "/reg:32" || word == "/reg:64") && !options.view)
            options.view = word == "/reg:32" ? View::Bit32 : View::Bit64;
        else if (arg.starts_with("/")) options.bad = true;
        else options.positional.push_back(arg);
    }
    return options;
}

// Returns the exit code 1, so that callers can report and leave in one statement.
int fail(std::string_view message)
{
    std::cerr << "ERROR: " << message << "\r\n";
    return 1;
}

// The verb brings its own trailing space: "EXPORT " gives "REG EXPORT /?", and an empty verb gives
// "REG /?".
int syntax_error(std::string_view verb)
{
    std::cerr << "ERROR: Invalid syntax.\r\nType \"REG " << verb << "/?\" for usage.\r\n";
    return 1;
}

int registry_error(Win32Error code)
{
    switch (code) {
    case win32::kFileNotFound:
    case win32::kPathNotFound: return fail("The system was unable to find the specified registry key or value.");
    case win32::kAccessDenied: return fail("Access is denied.");
    default: return fail("Error accessing the registry.");
    }
}

// Handles the same codes as registry_error, but words them for the output file rather than a key.
int file_error(Win32Error code)
{
    switch (code) {
    case win32::kFileNotFound:
    case win32::kPathNotFound: return fail("The system cannot find the path specified.");
    case win32::kAccessDenied: return fail("Access is denied.");
    default: return fail("The system cannot write to the specified device.");
    }
}

int run_export(const std::vector<std::string>& args)
{
    auto options = read_options(args, true);
    if (options.bad || options.positional.size() != 2) return syntax_error("EXPORT ");
    const std::string& key_text = options.positional[0];
    auto slash = key_text.find('\\');
    // Without a backslash, slash is npos and substr takes the whole text as the hive; the path
    // below is then empty and the hive's root is exported. "HKLM\Software\X" splits into "HKLM"
    // and "Software\X".
    auto hive = parse_hive(key_text.substr(0, slash));
    if (!hive) {
        std::cerr << "ERROR: Invalid key name.\r\nType \"REG EXPORT /?\" for usage.\r\n";
        return 1;
    }
    std::string path = slash == std::string::npos ? std::string() : key_text.substr(slash + 1);
    auto store = machine_registry();
    if (!store) return registry_error(store.error());
    View view = options.view.value_or(View::Bit64);
    // The view is always stated explicitly, so the result does not depend on whether this tool was
    // built for 32 or 64 bits.
    AccessMask flags = access::kKeyRead | (view == View::Bit32 ? access::kKeyWow64_32Key : access::kKeyWow64_64Key);
    auto key = (*store)->open_key(*hive, path, flags);
    if (!key) return registry_error(key.error());
    // The whole text is produced before the file is looked at, so a missing or unreadable key
    // neither prompts nor overwrites an existing file.
    auto text = export_reg_text(*key);
    if (!text) return registry_error(text.error());

    const std::string& file = options.positional[1];
    if (!options.overwrite && path_exists(file)) {
        std::cout << "File " << file << " already exists. Overwrite (Yes/No)?" << std::flush;
        std::string answer;
        // At the end of input the answer stays empty, which counts as a refusal, so a run without
        // input and without /y does not overwrite the file.
        std::getline(std::cin, answer);
        auto word = lower(answer);
        if (word != "y" && word != "yes") {
            std::cout << "\r\nThe operation was canceled by the user.\r\n";
            return 1;
        }
        std::cout << "\r\n";
    }
    if (auto written = write_file(file, encode_reg_bytes(*text)); !written) return file_error(written.error());
    std::cout << kSuccess << "\r\n";
    return 0;
}

// Takes no /y: passing false to read_options makes that switch a syntax error here.
int run_import(const std::vector<std::string>& args)
{
    auto options = read_options(args, false);
    if (options.bad || options.positional.size() != 1) return syntax_error("IMPORT ");
    auto bytes = read_file(options.positional[0]);
    if (!bytes) return fail("Error opening the file. There may be a disk or file system error.");
    auto text = decode_reg_bytes(*bytes);
    if (!text) return fail("Error accessing the registry.");
    // The file is decoded and parsed completely before the registry is opened, so text that does
    // not parse changes no key.
    auto sections = parse_reg_text(*text);
    if (!sections) return fail("Error accessing the registry.");
    auto store = machine_registry();
    if (!store) return fail("Error accessing the registry.");
    if (!import_reg_sections(**store, *sections, options.view.value_or(View::Bit64)))
        return fail("Error accessing the registry.");
    std::cerr << kSuccess << "\r\n";
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    log::init_from_env();
    std::vector<HKEY> scratch;
    const auto profile = machine();
    const auto& document = profile->document;
    // The redirect has to be in place before a command runs, because both commands open the
    // registry through machine_registry(). Without a string in this field nothing is redirected,
    // and the command works on the registry as this process finds it.
    if (auto field = document.find(test_support::kScratchRegistryField);
        field != document.end() && field->is_string()) {
        if (test_support::redirect_to_scratch(win::wide(field->get<std::string>()), scratch) != ERROR_SUCCESS)
            return fail("Error accessing the registry.");
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::narrow(argv[i]));
    int code = syntax_error("");
    if (!args.empty()) {
        // The verb is compared in lower case, so "EXPORT" works as well; the arguments after it
        // are passed on unchanged.
        auto verb = lower(args[0]);
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (verb == "export") code = run_export(rest);
        else if (verb == "import") code = run_import(rest);
    }
    // Runs after the command has returned, since the keys it opened depend on the redirected
    // roots.
    test_support::end_scratch_redirect(scratch);
    return code;
}
