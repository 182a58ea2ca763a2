// reg.exe stand-in over the simulated machine's registry store (the profile's `registry`).
//
//   reg.exe export <key> <file> [/y] [/reg:32 | /reg:64]
//   reg.exe import <file> [/reg:32 | /reg:64]
//
// Exit codes and messages are those of the Windows tool: 0 and "The operation completed
// successfully." on success, 1 and an "ERROR: ..." line on standard error otherwise. As on
// Windows, import reports its success on standard error too.
#include "platform/drive_map.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "support/log.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>  // for stat: does the export file exist
#include <vector>

namespace {

using namespace tolvaskern;
using namespace tolvaskern::platform;

constexpr std::string_view kSuccess = "The operation completed successfully.";

struct Options {
    std::vector<std::string> positional;
    bool overwrite = false;
    std::optional<View> view;
    bool bad = false;  //!< an unknown or repeated switch
};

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
        if (word == "/y" && allow_overwrite && !options.overwrite) options.overwrite = true;
        else if ((word == "/reg:32" || word == "/reg:64") && !options.view)
            options.view = word == "/reg:32" ? View::Bit32 : View::Bit64;
        // A host path ("/tmp/x.reg", which this machine's callers may pass) is no switch.
        else if (arg.starts_with("/") && arg.find('/', 1) == std::string::npos) options.bad = true;
        else options.positional.push_back(arg);
    }
    return options;
}

int fail(std::string_view message)
{
    std::cerr << "ERROR: " << message << "\r\n";
    return 1;
}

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

int file_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return fail("The system cannot find the path specified.");
    case EACCES:
    case EPERM:
    case EROFS: return fail("Access is denied.");
    default: return fail("The system cannot write to the specified device.");
    }
}

// The file argument as a host path: drive-letter and rooted paths through the drive map,
// relative paths against the current folder as Windows resolves them.
std::optional<std::string> host_file(const std::string& path)
{
    if (path.starts_with("/")) return path;  // already a host path (a test's own folder)
    bool absolute = path.size() >= 2 && path[1] == ':';
    if (absolute || path.starts_with("\\")) {
        auto host = to_host_path(path);
        if (!host) return std::nullopt;
        return *host;
    }
    std::string host = path;
    for (auto& c : host)
        if (c == '\\') c = '/';
    return host;
}

int run_export(const std::vector<std::string>& args)
{
    auto options = read_options(args, true);
    if (options.bad || options.positional.size() != 2) return syntax_error("EXPORT ");
    const std::string& key_text = options.positional[0];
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
    auto text = export_reg_text(*key);
    if (!text) return registry_error(text.error());

    auto host = host_file(options.positional[1]);
    if (!host) return fail("The system cannot find the path specified.");
    struct stat info {};
    if (!options.overwrite && ::stat(host->c_str(), &info) == 0) {
        std::cout << "File " << options.positional[1] << " already exists. Overwrite (Yes/No)?" << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        auto word = lower(answer);
        if (word != "y" && word != "yes") {
            std::cout << "\r\nThe operation was canceled by the user.\r\n";
            return 1;
        }
        std::cout << "\r\n";
    }
    std::ofstream file(*host, std::ios::binary | std::ios::trunc);
    if (!file) return file_error(errno);
    auto bytes = encode_reg_bytes(*text);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (!file) return file_error(errno);
    std::cout << kSuccess << "\r\n";
    return 0;
}

int run_import(const std::vector<std::string>& args)
{
    auto options = read_options(args, false);
    if (options.bad || options.positional.size() != 1) return syntax_error("IMPORT ");
    auto host = host_file(options.positional[0]);
    std::ifstream file(host.value_or(std::string()), std::ios::binary);
    if (!host || !file) return fail("Error opening the file. There may be a disk or file system error.");
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto text = decode_reg_bytes(bytes);
    if (!text) return fail("Error accessing the registry.");
    auto sections = parse_reg_text(*text);
    if (!sections) {
        LOG_WARN("tolvaskern_lib::tools::reg", "无法解析注册表文件 {}: {}", options.positional[0], sections.error());
        return fail("Error accessing the registry.");
    }
    auto store = machine_registry();
    if (!store) return fail("Error accessing the registry.");
    auto imported = import_reg_sections(**store, *sections, options.view.value_or(View::Bit64));
    if (!imported) return fail("Error accessing the registry.");
    std::cerr << kSuccess << "\r\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tolvaskern::log::init_from_env();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return syntax_error("");
    auto verb = lower(args[0]);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "export") return run_export(rest);
    if (verb == "import") return run_import(rest);
    return syntax_error("");
}
