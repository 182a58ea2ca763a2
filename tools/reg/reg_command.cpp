/*
 * Runs the export and import commands against the registry store that machine_registry supplies,
 * and reaches files through the callbacks in Files. The entry point lowers the verb and passes the
 * remaining arguments on; both commands sort these into switches and positionals before touching
 * the store or a file. Export goes from key to text to encoded bytes, import from bytes to text to
 * parsed sections to the store. Failures handled here return 1 after a message on standard error,
 * except a declined overwrite, which reports on standard output.
 */
#include "reg_command.h"

#include "platform/reg_file.h"
#include "platform/registry.h"
#include "support/log.h"

#include <iostream>

namespace tolvaskern::reg_command {
namespace {

using namespace tolvaskern::platform;

constexpr std::string_view kSuccess = "The operation completed successfully.";

struct Options {
    std::vector<std::string> positional;
    bool overwrite = false;
    std::optional<View> view;
    // Callers must test this first, since parsing carries on after a bad switch and still fills
    // the other fields.
    bool bad = false;  //!< an unknown or repeated switch
};

// Changes only ASCII letters, so 'A' (65) becomes 'a' (97) whatever the locale, and the bytes of
// UTF-8 text stay as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

Options read_options(const std::vector<std::string>& args, bool allow_overwrite)
{
    Options options;
    for (const auto& arg : args) {
        auto word = lower(arg);
        // A second /y, or one where overwriting isn't allowed, fails this test and falls through
        // to the bad-switch branch. A second /reg: switch does the same.
        if (word == "/y" && allow_overwrite && !options.overwrite) options.overwrite = true;
        else if ((word == "/reg:32" || word == "/reg:64") && !options.view)
            options.view = word == "/reg:32" ? View::Bit32 : View::Bit64;
        // A host path ("/tmp/x.reg", which the Linux machine's callers may pass) is no switch.
        else if (arg.starts_with("/") && arg.find('/', 1) == std::string::npos) options.bad = true;
        else options.positional.push_back(arg);
    }
    return options;
}

// The verb carries its own trailing space: "EXPORT " yields "REG EXPORT /?", while an empty verb
// yields "REG /?".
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

int run_export(const std::vector<std::string>& args, const Files& files)
{
    auto options = read_options(args, true);
    if (options.bad || options.positional.size() != 2) return syntax_error("EXPORT ");
    const std::string& key_text = options.positional[0];
    // HKLM\Software\App splits into HKLM and Software\App. With no backslash, substr takes the
    // whole text as the hive and the path stays empty, meaning the hive's root.
    auto slash = key_text.find('\\');
    auto hive = parse_hive(key_text.substr(0, slash));
    if (!hive) {
        std::cerr << "ERROR: Invalid key name.\r\nType \"REG EXPORT /?\" for usage.\r\n";
        return 1;
    }
    std::string path = slash == std::string::npos ? std::string() : key_text.substr(slash + 1);

    auto store = machine_registry();
    if (!store) return registry_error(store.error());
    View view = options.view.value_or(View::Bit64);
    AccessMask flags = access::kKeyRead | (view == View::Bit32 ? access::kKeyWow64_32Key : access::kKeyWow64_64Key);
    auto key = (*store)->open_key(*hive, path, flags);
    if (!key) return registry_error(key.error());
    // The key is rendered to text before the prompt and the write, so a missing or unreadable key
    // leaves an existing file untouched.
    auto text = export_reg_text(*key);
    if (!text) return registry_error(text.error());

    const std::string& file = options.positional[1];
    if (!options.overwrite && files.exists(file)) {
        std::cout << "File " << file << " already exists. Overwrite (Yes/No)?" << std::flush;
        std::string answer;
        // At end of input the answer stays empty, which counts as a refusal.
        std::getline(std::cin, answer);
        auto word = lower(answer);
        if (word != "y" && word != "yes") {
            std::cout << "\r\nThe operation was canceled by the user.\r\n";
            return 1;
        }
        std::cout << "\r\n";
    }
    // The write callback has already reported its failure, so only the code is passed on.
    if (int code = files.write(file, encode_reg_bytes(*text)); code != 0) return code;
    std::cout << kSuccess << "\r\n";
    return 0;
}

int run_import(const std::vector<std::string>& args, const Files& files)
{
    auto options = read_options(args, false);
    if (options.bad || options.positional.size() != 1) return syntax_error("IMPORT ");
    auto bytes = files.read(options.positional[0]);
    if (!bytes) return fail("Error opening the file. There may be a disk or file system error.");
    auto text = decode_reg_bytes(*bytes);
    if (!text) return fail("Error accessing the registry.");
    // Parsing the whole text before opening the store means a malformed file changes no keys.
    auto sections = parse_reg_text(*text);
    if (!sections) {
        LOG_WARN("tolvaskern_lib::tools::reg", "无法解析注册表文件 {}: {}", options.positional[0], sections.error());
        return fail("Error accessing the registry.");
    }
    auto store = machine_registry();
    if (!store) return fail("Error accessing the registry.");
    if (!import_reg_sections(**store, *sections, options.view.value_or(View::Bit64)))
        return fail("Error accessing the registry.");
    // As on Windows, import reports its success on standard error.
    std::cerr << kSuccess << "\r\n";
    return 0;
}

}  // namespace

int fail(std::string_view message)
{
    std::cerr << "ERROR: " << message << "\r\n";
    return 1;
}

int run(const std::vector<std::string>& args, const Files& files)
{
    if (args.empty()) return syntax_error("");
    auto verb = lower(args[0]);
    // The empty check above makes begin() + 1 valid; a lone verb gives an empty list, which the
    // command rejects as a syntax error.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "export") return run_export(rest, files);
    if (verb == "import") return run_import(rest, files);
    return syntax_error("");
}

}  // namespace tolvaskern::reg_command
